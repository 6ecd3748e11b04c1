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
#include "Sonavox/TTS/Inflect/InflectVariant.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

// A variant's loaded Inflect models: the encoder, loaded up front, and one synthesizer per frame
// bucket, loaded on first need. Thread-safe: the state lock is never held across a download or a
// load; each bucket loads once however many callers ask for it at the same time.
class InflectModelStore {
public:
    using ModelLoader = TtsModelFiles::ModelLoader;

    struct Synthesizer {
        std::shared_ptr<platform::coreml::MLModel> model;
        std::int64_t bucket = 0;
    };

    // `directory` is the cache root (nil: the default). `loader` defaults to `MLModel::load`.
    InflectModelStore(InflectVariant variant, std::optional<std::filesystem::path> directory,
                      platform::coreml::MLComputeUnits computeUnits, ModelLoader loader = {});

    // Downloads when needed and loads the encoder; nothing once it is loaded.
    void loadIfNeeded(std::stop_token stop = {});
    // `notInitialized` when not loaded.
    std::shared_ptr<platform::coreml::MLModel> encoder() const;
    // The model of the smallest bucket holding `frames`: `durationOverflow` beyond 2048 (before
    // anything loads), `notInitialized` before the first load, `modelFileNotFound` or
    // `corruptedModel` for its file. A failed load keeps nothing.
    Synthesizer synthesizer(std::int64_t frames);
    // Drops the encoder and every synthesizer; the repository folder stays known.
    void unload();

private:
    struct Bucket {
        std::mutex loading;
        std::shared_ptr<platform::coreml::MLModel> model;
    };

    std::shared_ptr<platform::coreml::MLModel> loadModel(const std::filesystem::path& repository,
                                                         const std::string& file) const;

    AppLogger logger_{"InflectModelStore"};
    const InflectVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    std::shared_ptr<platform::coreml::MLModel> encoder_;
    std::map<std::int64_t, std::shared_ptr<Bucket>> buckets_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace sonavox
