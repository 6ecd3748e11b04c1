#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzVocab.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzComputeUnits.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzStage.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"

namespace platform::coreml {
class MLModel;
struct MLModelConfiguration;
}  // namespace platform::coreml

namespace sonavox {

// Everything one Kokoro engine instance loads for its variant, on demand: the seven stage models
// (each with its stage's compute units), the vocabulary and the voice packs. Thread-safe: the
// state lock is never held across downloads or model loads; first loads run one at a time (a
// second caller waits and finds the work done), and so do the loads of each voice.
class DozidiZuzModelStore {
public:
    using ModelLoader = std::function<std::shared_ptr<platform::coreml::MLModel>(
        const std::filesystem::path& compiledModel, const platform::coreml::MLModelConfiguration& configuration)>;

    // `directory` is the models folder given to the downloader (nil: its default). `loader`
    // loads a compiled model (default: `MLModel::load`); tests stand in their own, and one that
    // gives no model leaves that stage unloaded.
    DozidiZuzModelStore(std::optional<std::filesystem::path> directory, DozidiZuzComputeUnits computeUnits,
                        DozidiZuzVariant variant, ModelLoader loader = {});

    // Downloads what is missing, then loads the seven stages in order and the vocabulary, storing
    // them together; then the variant's default voice (whose failure keeps the models loaded).
    // Does nothing once models are loaded.
    void loadIfNeeded(std::stop_token stop = {});

    // `modelNotLoaded` with the stage's bundle name when not loaded.
    std::shared_ptr<platform::coreml::MLModel> model(DozidiZuzStage stage) const;
    // `modelNotLoaded("vocab.json")` when not loaded.
    std::shared_ptr<const DozidiZuzVocab> vocabulary() const;
    // Loaded once per voice and kept; `modelNotLoaded("voice pack (repo not initialized)")` before
    // the models are loaded; a failed pack is not kept.
    std::shared_ptr<const DozidiZuzVoicePack> voicePack(const std::string& voice, std::stop_token stop = {});
    bool isLoaded() const;
    // Drops everything loaded; the folder, compute units and variant stay.
    void cleanup();

    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const DozidiZuzComputeUnits& computeUnits() const { return computeUnits_; }
    DozidiZuzVariant variant() const { return variant_; }
    // The repository folder the models were loaded from, once loaded.
    std::optional<std::filesystem::path> repoDirectory() const;

private:
    std::shared_ptr<std::mutex> voiceLock(const std::string& voice);

    AppLogger logger_{"DozidiZuzModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const DozidiZuzComputeUnits computeUnits_;
    const DozidiZuzVariant variant_;
    const ModelLoader loader_;

    std::mutex loadMutex_;
    mutable std::mutex stateMutex_;
    std::map<DozidiZuzStage, std::shared_ptr<platform::coreml::MLModel>> models_;
    std::shared_ptr<const DozidiZuzVocab> vocab_;
    std::map<std::string, std::shared_ptr<const DozidiZuzVoicePack>> voicePacks_;
    std::map<std::string, std::shared_ptr<std::mutex>> voiceLocks_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace sonavox
