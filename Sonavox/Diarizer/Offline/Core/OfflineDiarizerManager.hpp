#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "Sonavox/Diarizer/Core/DiarizationResult.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Sonavox/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

// Whole-recording speaker diarization with the clustering pipeline: segmentation and embedding
// extraction side by side (`prepare`), then clustering and reconstruction into speaker segments
// (`cluster`). One manager serves one caller at a time.
class OfflineDiarizerManager {
public:
    // Windows delivered so far and windows expected; called on the segmentation's thread, in
    // window order, before each window goes to the embedding extraction.
    using ProgressCallback = std::function<void(std::int64_t delivered, std::int64_t expected)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = OfflineDiarizerConfig::default_());

    // Installs an already loaded model set in place of any earlier one.
    void initialize(OfflineDiarizerModels models);

    // Loads the model set below `directory` (the models root; the default one when absent) unless
    // one is installed and no reload is forced; a forced reload deletes the repository folder
    // first. A failed load that a fresh download may mend deletes the folder and loads once
    // more; one that must keep the cache (offline mode, cancellation, a transient network error,
    // a model format this platform cannot run) is thrown at once. Then one silent prediction
    // through every model, whose failures are only logged. A failure leaves the models as they were.
    void prepareModels(const std::optional<std::filesystem::path>& directory = std::nullopt,
                       const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                       bool forceRedownload = false, std::stop_token stop = {});

    // Samples at the configured rate, mono.
    DiarizationResult process(std::vector<float> audio, const ProgressCallback& progressCallback = {},
                              std::stop_token stop = {});
    DiarizationResult process(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                              const ProgressCallback& progressCallback = {}, std::stop_token stop = {});
    // An audio file of any format the converter reads, converted into a temporary file at the
    // configured rate that is removed when the call ends, whatever its outcome.
    DiarizationResult process(const std::filesystem::path& file, const ProgressCallback& progressCallback = {},
                              std::stop_token stop = {});

    // The first phase: the configuration validated, the models loaded when none are installed,
    // then segmentation and embedding extraction side by side. The first failure of either stops
    // the other and is thrown once both have ended; so is a stop requested through `stop`.
    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback& progressCallback = {},
                                std::stop_token stop = {});
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback& progressCallback = {}, std::stop_token stop = {});

    // Clusters a finished preparation into speaker segments "S1", "S2" ..., with the speaker
    // database, the chunk embeddings when the configuration exposes them, and the timings.
    // OfflineDiarizationError::modelNotLoaded without models, noSpeechDetected without embeddings.
    // Can run any number of times on one preparation.
    DiarizationResult cluster(const PreparedDiarization& prepared) const;

private:
    void install(OfflineDiarizerModels models);
    void prewarmModelsIfNeeded(const OfflineDiarizerModels& models) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels& models) const;
    static void purgeDiarizerRepo(const std::filesystem::path& root);

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace sonavox
