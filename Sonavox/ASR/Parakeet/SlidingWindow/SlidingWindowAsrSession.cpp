/*
 * Keeps one table of streams and one of engines, keyed by audio source, and fills them on demand.
 * A creation first claims its kind and source through `Creation`, then looks in the table, and
 * only on a miss builds, loads and stores a new object. Streams receive a copy of the shared model
 * set, which `createStream` loads if it is absent. `mutex_` guards the tables, the claims and the
 * model set, while `loadMutex_` covers a whole load and is taken before `mutex_`, never after it.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

#include <string>

#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"

namespace sonavox {

// Marks a creation of one kind for one source for its lifetime, after waiting for the one in
// progress.
class SlidingWindowAsrSession::Creation {
public:
    Creation(SlidingWindowAsrSession& session, Kind kind, AudioSource source) : session_(session), key_(kind, source) {
        std::unique_lock lock(session_.mutex_);
        // The wait releases `mutex_`, so the creation in progress can store its result and remove
        // its key. The key is inserted under the same lock that saw it absent, so two waiters
        // cannot both claim it.
        session_.creationEnded_.wait(lock, [&] { return !session_.creating_.contains(key_); });
        session_.creating_.insert(key_);
    }
    // Runs on exceptions too: after a failed creation, a waiter finds nothing in the table and
    // makes its own attempt.
    ~Creation() {
        {
            std::lock_guard lock(session_.mutex_);
            session_.creating_.erase(key_);
        }
        // Waiters for different keys share one condition variable, so waking a single one could
        // pick a thread whose key is still taken.
        session_.creationEnded_.notify_all();
    }
    Creation(const Creation&) = delete;
    Creation& operator=(const Creation&) = delete;

private:
    SlidingWindowAsrSession& session_;
    // The kind is part of the key, so a stream and an engine for one source can be created at the
    // same time.
    std::pair<Kind, AudioSource> key_;
};

namespace {

std::string sourceName(AudioSource source) { return std::string(caseName(source)); }

// A missing source gives null, so `Value` must be a pointer type. The returned copy shares
// ownership and stays valid after the entry is removed.
template <typename Value>
Value lookUp(std::mutex& mutex, const std::map<AudioSource, Value>& table, AudioSource source) {
    std::lock_guard lock(mutex);
    const auto found = table.find(source);
    return found == table.end() ? nullptr : found->second;
}

}  // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

void SlidingWindowAsrSession::loadModels() {
    // Taken before the check below, so a caller that waited for another's load finds the set in
    // place and returns. If a load throws, nothing is stored and a later call tries again.
    std::lock_guard loading(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    auto models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, std::nullopt);
    {
        std::lock_guard lock(mutex_);
        loadedModels_ = std::move(models);
    }
    logger_.info("ASR models loaded successfully");
}

SlidingWindowAsrSession::Stream SlidingWindowAsrSession::createStream(AudioSource source,
                                                                      const SlidingWindowAsrConfig& config) {
    // Declared first and so destroyed last: the `lock_guard` further down has released `mutex_` by
    // the time the destructor locks it, and a waiter wakes to find the stream stored.
    const Creation creation(*this, Kind::stream, source);
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = streams_.find(source); found != streams_.end()) {
            logger_.warning("Stream already exists for source: " + sourceName(source) + ". Returning existing stream.");
            return found->second;
        }
        models = loadedModels_;
    }
    if (!models) {
        // Called without `mutex_`, which `loadModels` locks itself.
        loadModels();
        std::lock_guard lock(mutex_);
        models = loadedModels_;
    }
    // Reached with no models if `cleanup` releases the set between the load and the second read.
    if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + sourceName(source));
    auto stream = std::make_shared<SlidingWindowAsrManager>(config);
    stream->loadModels(*models);
    stream->startStreaming(source);
    // Stored only once started, so an exception from loading or starting leaves no entry behind.
    std::lock_guard lock(mutex_);
    streams_[source] = stream;
    return stream;
}

SlidingWindowAsrSession::Stream SlidingWindowAsrSession::getStream(AudioSource source) const {
    return lookUp(mutex_, streams_, source);
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + sourceName(source));
}

// Returns a snapshot: later additions and removals do not show in it, but the streams themselves
// are shared.
std::map<AudioSource, SlidingWindowAsrSession::Stream> SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

SlidingWindowAsrSession::Engine SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                      AudioSource source) {
    const Creation creation(*this, Kind::engine, source);
    // `getEngine` locks `mutex_` itself, so it must not be held here. The claim above keeps the
    // gap between this check and the store free of a second creation.
    if (auto existing = getEngine(source)) {
        logger_.warning("Engine already exists for source: " + sourceName(source) + ". Returning existing engine.");
        return existing;
    }
    logger_.info("Creating " + std::string(displayName(variant)) + " engine for source: " + sourceName(source));
    Engine engine = createManager(variant);
    engine->loadModels();
    // Until this point `getEngine` returns null for the source, so other callers do not get an
    // engine that is still loading.
    std::lock_guard lock(mutex_);
    engines_[source] = engine;
    return engine;
}

SlidingWindowAsrSession::Engine SlidingWindowAsrSession::getEngine(AudioSource source) const {
    return lookUp(mutex_, engines_, source);
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + sourceName(source));
}

void SlidingWindowAsrSession::cleanup() {
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    std::map<AudioSource, Stream> streams;
    std::map<AudioSource, Engine> engines;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the tables in one step, and the local maps keep the objects alive for
        // the loops below.
        streams.swap(streams_);
        engines.swap(engines_);
        loadedModels_.reset();
    }
    for (const auto& [source, stream] : streams) {
        // Returns without waiting for the recogniser thread. That wait falls to the stream's
        // destructor, which runs when the local map goes, if nobody else holds the stream.
        stream->cancel();
        logger_.info("Cancelled stream for source: " + sourceName(source));
    }
    for (const auto& [source, engine] : engines) {
        // Inside the loop, so one failing engine does not keep the others from being reset.
        try {
            engine->reset();
        } catch (...) {
            // A failed reset leaves an engine the session no longer holds.
        }
        logger_.info("Reset engine for source: " + sourceName(source));
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace sonavox
