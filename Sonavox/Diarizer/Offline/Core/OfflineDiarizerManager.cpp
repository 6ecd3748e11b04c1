/*
 * Runs an offline diarization in two phases: prepare() turns audio into segmentation and timed
 * embeddings, and cluster() turns those into the result. The process() overloads chain the two and
 * differ only in where the audio comes from. During preparation the segmentation runs on its own
 * thread and feeds chunks through a stream to the extraction on the calling thread, with one stop
 * source and one failure record shared between them. Models are kept in the manager: prepare()
 * loads them when there are none, while cluster() needs them to be there already.
 */
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Sonavox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "Sonavox/Shared/AudioSourceFactory.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/Concurrency/AsyncStream.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/ProcessInfo.hpp"

namespace sonavox {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::foundation::description;
using platform::foundation::formatFixed;
using ChunkStream = platform::concurrency::AsyncStream<SegmentationChunk>;

// Uses the steady clock, so a change of the system time cannot distort a measured duration.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The first failure of the two preparation workers; later ones are dropped.
class FirstFailure {
public:
    // Both workers may report at the same time; the lock makes the test and the store one step, so
    // the earlier error cannot be overwritten.
    void record(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::move(failure);
    }
    void rethrowIfAny() const {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    mutable std::mutex mutex_;
    std::exception_ptr failure_;
};

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

// Replaces any models installed before. On macOS 14 it only warns and still installs them.
void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    if (platform::foundation::ProcessInfo::operatingSystemVersion().majorVersion == 14) {
        logger_.warning(
            "macOS 14 has a known Apple BNNS bug that can crash offline diarization (EXC_BAD_ACCESS in libBNNS) when "
            "predictions run on the BNNS CPU path. Reproduced 1200/1200 with .cpuAndNeuralEngine on hosts without an "
            "ANE; serialization does not help. GPU-enabled routing (.all) is reported to stop reproduction but is "
            "unverified. Fixed in macOS 15.");
    }
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

// Tries the load at most twice. After a first failure that a fresh cache might mend, the cached
// repository is deleted and the load repeated; an error from the second attempt goes to the
// caller.
void OfflineDiarizerManager::prepareModels(const std::optional<fs::path>& directory,
                                           const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                                           bool forceRedownload, std::stop_token stop) {
    // With models in place the directory and the configuration are ignored; only a forced
    // redownload makes them take effect.
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const auto root = directory.value_or(OfflineDiarizerModels::defaultModelsDirectory()).lexically_normal();
    const auto purge = [&](const std::string& warning) {
        try {
            purgeDiarizerRepo(root);
        } catch (const std::exception& error) {
            // A failed purge is only logged, so the load that follows is still attempted with
            // whatever remains in the folder.
            logger_.warning(warning + error.what());
        }
    };
    // Has to precede the first load, which could otherwise find the cached files again.
    if (forceRedownload) purge("Failed to purge diarizer cache during forced reload: ");
    const auto load = [&] { return OfflineDiarizerModels::load(root, configuration, {}, stop); };
    try {
        install(load());
        logger_.info("Offline diarizer models loaded from " + root.string());
        return;
    } catch (...) {
        const auto failure = std::current_exception();
        logger_.error("Initial offline diarizer model load failed: " + localizedDescription(failure));
        // Deleting the folder would not mend these, and would lose good models or partial downloads.
        if (ModelHub::cacheKeepingFailure(failure)) throw;
    }
    logger_.info("Attempting fallback download and compilation");
    purge("Failed to remove cached diarizer repo before fallback: ");
    try {
        auto models = load();
        // Read before the models are moved into install(), for the log line below.
        const double compilation = models.compilationDuration;
        install(std::move(models));
        logger_.info("Fallback download + compile completed in " + formatFixed(compilation, 2) + "s at " +
                     root.string());
    } catch (...) {
        logger_.error("Fallback offline diarizer model load failed: " + localizedDescription(std::current_exception()));
        throw;
    }
}

// Prewarms the stored models, because the parameter has been moved from by then.
void OfflineDiarizerManager::install(OfflineDiarizerModels models) {
    initialize(std::move(models));
    prewarmModelsIfNeeded(*models_);
}

// Runs each model stack once ahead of the first real diarization. The two parts are timed and
// caught separately, so a failure in one is logged at debug level, does not prevent the other, and
// leaves the models installed.
void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const {
    const auto timed = [&](const std::string& done, const std::string& skipped, const auto& prewarm) {
        const auto start = Clock::now();
        try {
            prewarm();
            logger_.debug(done + formatFixed(secondsSince(start), 3) + "s");
        } catch (const std::exception& error) {
            logger_.debug(skipped + error.what());
        }
    };
    timed("Segmentation model prewarmed in ", "Segmentation prewarm skipped: ", [&] {
        config_.validate();  // the window must have a sample count
        if (!models.segmentationModel) throw OfflineDiarizationError::modelNotLoaded("segmentation");
        OfflineSegmentationProcessor().warmUp(*models.segmentationModel, config_.samplesPerWindow());
    });
    timed("Embedding stack prewarmed in ", "Embedding prewarm skipped: ", [&] { prewarmEmbeddingStack(models); });
}

// Sends one silent window through the whole extractor and discards the embeddings. The
// configuration is validated first because samplesPerWindow() is fatal for a window that does not
// fit.
void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& models) const {
    config_.validate();
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                              PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    // The smallest consistent segmentation: one chunk with one frame and one speaker at full
    // weight.
    SegmentationOutput silence;
    silence.logProbs = {{{0.0f}}};
    silence.speakerWeights = {{{1.0f}}};
    silence.numChunks = 1;
    silence.numFrames = 1;
    silence.numSpeakers = 1;
    silence.chunkOffsets = {0.0};
    // The single frame spans the whole window, 10 s by default; the floor keeps the duration at
    // 0.001 s or more for very short windows.
    silence.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    extractor.extractEmbeddings(std::vector<float>(static_cast<std::size_t>(config_.samplesPerWindow()), 0.0f),
                                silence);
}

void OfflineDiarizerManager::purgeDiarizerRepo(const fs::path& root) {
    const auto folder = root / std::string(folderName(Repo::diarizer));
    // The status is taken without following links, so a dangling link counts as existing and is
    // removed too. For a link, remove_all deletes the link and not its target.
    if (fs::exists(fs::symlink_status(folder))) fs::remove_all(folder);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audio), progressCallback, std::move(stop)));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, progressCallback, std::move(stop)));
}

DiarizationResult OfflineDiarizerManager::process(const fs::path& file, const ProgressCallback& progressCallback,
                                                  std::stop_token stop) {
    // Checked before the conversion, so that a bad configuration fails without the file being
    // decoded first.
    config_.validate();
    const auto sampleRate = config_.segmentation.sampleRate;
    // The converter takes an int; a larger rate would change its value in the cast below.
    if (sampleRate > std::numeric_limits<int>::max()) {
        throw OfflineDiarizationError::invalidConfiguration("sampleRate " + std::to_string(sampleRate) +
                                                            " Hz is beyond what files are converted to");
    }
    auto converted = AudioSourceFactory().makeDiskBackedSource(file, static_cast<int>(sampleRate));
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(std::move(converted.source));
    try {
        auto result = cluster(prepare(source, converted.loadDuration, progressCallback, std::move(stop)));
        // Cleanup waits until clustering is done, since the prepared data holds the same source;
        // the handler below does it when either phase throws.
        source->cleanup();
        return result;
    } catch (...) {
        source->cleanup();
        throw;
    }
}

// The samples are already in memory, so the loading time is given as 0.
PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, const ProgressCallback& progressCallback,
                                                    std::stop_token stop) {
    return prepare(std::make_shared<const ArrayAudioSampleSource>(std::move(audio)), 0, progressCallback,
                   std::move(stop));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    const ProgressCallback& progressCallback, std::stop_token stop) {
    // Comes first because samplesPerStep() relies on checked values, and so that a refused
    // configuration does not start a model load.
    config_.validate();
    if (!models_) prepareModels(std::nullopt, std::nullopt, false, stop);
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const auto models = *models_;
    // Started after the models are loaded, so the wall time leaves out any download or
    // compilation.
    const auto wallStart = Clock::now();
    const std::int64_t samples = audioSource->sampleCount();
    const std::int64_t step = config_.samplesPerStep();
    // Rounds the division up: 100000 samples at a step of 32000 give 3 + 1 = 4 windows, 96000 give
    // exactly 3. Empty audio still counts as 1, which keeps the progress total above zero.
    const std::int64_t expectedWindows = std::max<std::int64_t>(1, samples / step + (samples % step > 0 ? 1 : 0));

    // The segmentation produces on a thread of its own; the extraction consumes here. The first
    // failure stops both and ends the stream with that error, so that a waiting consumer wakes.
    auto channel = ChunkStream::makeStream();
    const auto& stream = channel.first;
    const auto& continuation = channel.second;
    // A stop source of its own lets a failing worker stop the other one, while a stop requested by
    // the caller is forwarded into it. The callback is declared after the source it refers to, so
    // it is destroyed first.
    std::stop_source group;
    const std::stop_callback forwardStop(stop, [&group] { group.request_stop(); });
    FirstFailure failure;
    // The error is recorded before the stop is requested. In the other order, the other worker
    // could react to the stop and have its own cancellation error recorded as the cause.
    const auto fail = [&](std::exception_ptr error) {
        failure.record(error);
        group.request_stop();
        continuation.finish(error);
    };
    // Each is written by one worker only and read after the join, so neither needs a lock.
    std::optional<std::pair<SegmentationOutput, double>> segmentation;
    std::optional<std::pair<std::vector<TimedEmbedding>, double>> embeddings;

    std::jthread producer([&] {
        try {
            const auto start = Clock::now();
            auto output = OfflineSegmentationProcessor().process(
                *audioSource, *models.segmentationModel, config_,
                [&](const SegmentationChunk& chunk) {
                    // The callback runs on the segmentation thread, not on the caller's, and holds
                    // up the segmentation while it runs.
                    if (progressCallback) progressCallback(chunk.chunkIndex + 1, expectedWindows);
                    // When the stream no longer accepts chunks, the segmentation is told to end
                    // early.
                    return continuation.yield(chunk) ? SegmentationChunkContinuation::proceed
                                                     : SegmentationChunkContinuation::stop;
                },
                group.get_token());
            // Ends the stream normally; without it the extraction would keep waiting for another
            // chunk.
            continuation.finish();
            segmentation.emplace(std::move(output), secondsSince(start));
        } catch (...) {
            fail(std::current_exception());
        }
    });
    try {
        const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                  PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
        // This time includes waiting for chunks from the segmentation, but not the construction of
        // the extractor.
        const auto start = Clock::now();
        auto list = extractor.extractEmbeddings(*audioSource, [&stream] { return stream.next(); }, group.get_token());
        embeddings.emplace(std::move(list), secondsSince(start));
    } catch (...) {
        // Caught here so that the segmentation is stopped at once; an error leaving the function
        // directly would join a producer that nobody had told to stop.
        fail(std::current_exception());
    }
    // The producer uses the audio source, the stream and the locals above by reference, so it must
    // have ended before they are read or moved from below.
    producer.join();
    failure.rethrowIfAny();
    // Both results are dereferenced below, so each must be present.
    if (!segmentation || !embeddings) {
        throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
    }

    logger_.debug("Segmentation completed in " + description(segmentation->second) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->first.size()) + " vectors in " +
                  description(embeddings->second) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(segmentation->first);
    prepared.timedEmbeddings = std::move(embeddings->first);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentation->second;
    prepared.embeddingExtractionSeconds = embeddings->second;
    // The two phases overlap, so their separate times can add up to more than this wall time.
    prepared.prepareWallSeconds = secondsSince(wallStart);
    return prepared;
}

// Does not load models by itself: a preparation made elsewhere can be clustered only after this
// manager has been given models.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared) const {
    if (!models_) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    return OfflineClusteringStage::cluster(prepared, config_, *models_, logger_);
}

}  // namespace sonavox
