#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioSource.hpp"

namespace sonavox {

class SlidingWindowAsrManager;
class StreamingAsrManager;

// Live transcription of several audio sources at once: at most one sliding-window stream per
// source over one shared Parakeet v3 int8 model set, loaded once, and at most one streaming engine
// per source, which loads its own models. A source may have both.
//
// Every operation may be called from any thread. The tables are guarded by a short lock, never
// held while models load or a stream or engine is created, cancelled or reset. Creations of the
// same kind for the same source run one after the other: a second one waits for the first and then
// returns what it stored. The shared set is loaded by one caller at a time.
class SlidingWindowAsrSession {
public:
    using Stream = std::shared_ptr<SlidingWindowAsrManager>;
    using Engine = std::shared_ptr<StreamingAsrManager>;

    SlidingWindowAsrSession();
    SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
    SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

    // Downloads when needed and loads the shared set, unless it is loaded.
    void loadModels();

    // The source's stream, started over the shared set (loaded first when needed). A source that
    // has a stream gets it back, and `config` is not applied.
    Stream createStream(AudioSource source, const SlidingWindowAsrConfig& config);
    Stream getStream(AudioSource source) const;
    // Forgets the stream without finishing or cancelling it.
    void removeStream(AudioSource source);
    std::map<AudioSource, Stream> activeStreams() const;

    // The source's engine with its models loaded. A source that has an engine gets it back,
    // whatever its variant; an engine whose loading fails is not kept.
    Engine createEngine(StreamingModelVariant variant, AudioSource source);
    Engine getEngine(AudioSource source) const;
    // Forgets the engine without resetting it.
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine (errors ignored), forgets both and releases the
    // shared set. The session can be used again.
    void cleanup();

private:
    enum class Kind { stream, engine };
    class Creation;

    const AppLogger logger_{"SlidingWindowSession"};
    std::mutex loadMutex_;
    mutable std::mutex mutex_;
    std::condition_variable creationEnded_;
    std::set<std::pair<Kind, AudioSource>> creating_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, Stream> streams_;
    std::map<AudioSource, Engine> engines_;
};

}  // namespace sonavox
