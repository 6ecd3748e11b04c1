#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace sonavox {

class Supertonic3ModelStore;

// Speaks text of any length in 32 languages with a Supertonic-3 voice style, as mono float
// samples at the configuration's sample rate (44.1 kHz unless "tts.json" says otherwise). The
// text is cut into chunks, each spoken on its own and joined with a silence. Thread-safe; no lock
// is held across a download, a load or a prediction, and a `cleanup()` during a synthesis fails
// its next model access with `notInitialized`.
class Supertonic3Manager {
public:
    using Result = Supertonic3Synthesizer::Result;

    // `directory` is the cache root (nil: the synthesis cache + "Models"). Loads nothing.
    Supertonic3Manager(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                       Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultEstimator());
    // With the store's model loader and the source of the starting noise given (tests, benchmarks).
    Supertonic3Manager(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                       Supertonic3VectorEstimator vectorEstimator, TtsModelFiles::ModelLoader loader,
                       Supertonic3LatentSampler::UniformSource uniform);
    ~Supertonic3Manager();

    // A manager with these values, initialised; its errors pass through.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory, platform::coreml::MLComputeUnits computeUnits,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultEstimator());

    bool isAvailable() const;

    // The rate of the samples `synthesize` returns: the loaded configuration's; `notInitialized`
    // before `initialize`.
    std::int64_t sampleRate() const;

    // Downloads what is missing, loads the models and the Unicode indexer. Nothing changes on an
    // error; does nothing when already initialised.
    void initialize(std::stop_token stop = {});

    // `language` is one of the available codes (else `unsupportedLanguage` at the first chunk);
    // `totalSteps` at least 0, `speed` divides the predicted durations, `silenceDuration` seconds
    // of silence go between chunks (a negative one counts as 0). A blank text is `emptyText`; a
    // chunk whose normalised text does not fit the encoder is cut again at words, and only a
    // single word too long is `textTooLong`. The first error of a chunk ends the call.
    Result synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                      std::int64_t totalSteps = Supertonic3Constants::defaultTotalSteps,
                      float speed = Supertonic3Constants::defaultSpeed,
                      float silenceDuration = Supertonic3Constants::defaultSilenceDuration) const;

    // Unloads the models; the manager can be initialised again.
    void cleanup();

private:
    AppLogger logger_{"Supertonic3Manager"};
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;
    const TtsModelFiles::ModelLoader loader_;
    const Supertonic3LatentSampler::UniformSource uniform_;

    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace sonavox
