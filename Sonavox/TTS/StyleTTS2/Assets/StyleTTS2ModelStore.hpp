#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// The loaded StyleTTS2 stage models: the eight default ones, loaded together, and the BERT and
// sampler models of each token bucket, loaded on the first request that needs them. Each stage
// has fixed compute units; the store's units only choose between CPU only and those. Thread-safe;
// no lock is held across a download or a load, so two callers may both load a missing bucket
// (the later model is kept).
class StyleTTS2ModelStore {
public:
    using ModelLoader = TtsModelFiles::ModelLoader;

    // `directory` is the cache root (nil: the downloader's default). `loader` loads a compiled
    // model (default `MLModel::load`); tests put their own in.
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                        ModelLoader loader = {});

    // Downloads the default models when needed and loads the eight. All or nothing: a load that
    // fails part way keeps none of this call's models. Does nothing once loaded.
    void loadIfNeeded(std::stop_token stop = {});

    // The loaded model, or `notInitialized`.
    std::shared_ptr<platform::coreml::MLModel> textEncoder() const;
    std::shared_ptr<platform::coreml::MLModel> bert() const;
    std::shared_ptr<platform::coreml::MLModel> refEncoder() const;
    std::shared_ptr<platform::coreml::MLModel> fusedDiffusionSampler() const;
    std::shared_ptr<platform::coreml::MLModel> durationPredictor() const;
    std::shared_ptr<platform::coreml::MLModel> fusedF0nHarSource() const;
    std::shared_ptr<platform::coreml::MLModel> decoderPre() const;
    std::shared_ptr<platform::coreml::MLModel> decoderUpsample() const;

    // The base model for 57 tokens or fewer, else the model of the bucket that holds the count,
    // fetched and loaded on first use. `notInitialized` while the default models are not loaded;
    // a failed bucket load keeps nothing.
    std::shared_ptr<platform::coreml::MLModel> bertModel(std::int64_t tokenCount, std::stop_token stop = {});
    std::shared_ptr<platform::coreml::MLModel> samplerModel(std::int64_t tokenCount, std::stop_token stop = {});

    // The smallest bucket of 64, 128 and 256 that holds the count, or `noBucketAvailable`.
    static std::int64_t resolveBucket(std::int64_t tokenCount);

    // The repository folder, known from the first load on; `notInitialized` before.
    std::filesystem::path repoDir() const;

    // Drops every model; the folders and compute units stay.
    void unload();

private:
    enum class Kind { bert, sampler };

    std::shared_ptr<platform::coreml::MLModel> loaded(std::size_t stage) const;
    std::shared_ptr<platform::coreml::MLModel> bucketModel(Kind kind, std::int64_t tokenCount, std::stop_token stop);
    std::shared_ptr<platform::coreml::MLModel> load(const std::filesystem::path& repository, const std::string& file,
                                                    platform::coreml::MLComputeUnits units) const;

    AppLogger logger_{"StyleTTS2ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    // The eight default models in stage order; empty when not loaded.
    std::vector<std::shared_ptr<platform::coreml::MLModel>> models_;
    std::map<std::int64_t, std::shared_ptr<platform::coreml::MLModel>> bucketBertModels_;
    std::map<std::int64_t, std::shared_ptr<platform::coreml::MLModel>> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace sonavox
