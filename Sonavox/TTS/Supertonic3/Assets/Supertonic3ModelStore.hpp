#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The loaded Supertonic-3 models and configuration of one manager: text encoder, duration
// predictor and vocoder on the caller's compute units, and the vector estimator of the chosen
// kind (a flexible model loaded up front, or fixed-length bucket models loaded on first need).
// Thread-safe; no lock is held across a download or a load, so two callers may both load a
// missing bucket (the later model is kept).
class Supertonic3ModelStore {
public:
    using ModelLoader = TtsModelFiles::ModelLoader;

    // The vector estimator for a latent, and the length the latent is padded to.
    struct VectorEstimatorChoice {
        std::shared_ptr<platform::coreml::MLModel> model;
        std::int64_t paddedLength = 0;
    };

    // `directory` is the cache root (nil: the downloader's default). `loader` loads a compiled
    // model (default `MLModel::load`); tests put their own in.
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator, ModelLoader loader = {});

    // The configuration in force: the built-in one until a load has read a decodable "tts.json".
    Supertonic3Config config() const;

    // Downloads what the vector-estimator kind needs, reads "tts.json" (a bad one is a warning)
    // and loads the models. All or nothing: a load that fails part way keeps none of this call's
    // models. Does nothing once loaded.
    void loadIfNeeded(std::stop_token stop = {});

    // The loaded model, or `notInitialized`.
    std::shared_ptr<platform::coreml::MLModel> textEncoder() const;
    std::shared_ptr<platform::coreml::MLModel> durationPredictor() const;
    std::shared_ptr<platform::coreml::MLModel> vocoder() const;

    // The flexible estimator with the length itself, or the model of the first bucket of 128, 256
    // and 512 that holds the length (loaded on first need) with the bucket. A length past 512 with
    // buckets is `inferenceFailed` at stage "vector_estimator"; nothing loaded is `notInitialized`.
    VectorEstimatorChoice vectorEstimator(std::int64_t latentLength);

    // The repository folder and its "unicode_indexer.json"; `notInitialized` before a load.
    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;

    // Drops every model; the folder and the configuration stay.
    void unload();

private:
    std::shared_ptr<platform::coreml::MLModel> loaded(const std::shared_ptr<platform::coreml::MLModel>& model) const;
    std::shared_ptr<platform::coreml::MLModel> load(const std::filesystem::path& repository, const std::string& file,
                                                    platform::coreml::MLComputeUnits units) const;
    Supertonic3Config readConfig(const std::filesystem::path& repository) const;

    AppLogger logger_{"Supertonic3ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<platform::coreml::MLModel> textEncoderModel_;
    std::shared_ptr<platform::coreml::MLModel> durationPredictorModel_;
    std::shared_ptr<platform::coreml::MLModel> vocoderModel_;
    std::shared_ptr<platform::coreml::MLModel> vectorEstimatorModel_;
    std::map<std::int64_t, std::shared_ptr<platform::coreml::MLModel>> bucketModels_;
    Supertonic3Config config_ = Supertonic3Config::defaults;
};

}  // namespace sonavox
