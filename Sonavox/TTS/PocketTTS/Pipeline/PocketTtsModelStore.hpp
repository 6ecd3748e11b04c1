#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsBundle.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLayerKeys.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsMimiKeys.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// Everything loaded for one PocketTTS language pack: the models of the precision and placement
// with their output keys, the constants, the built-in voices asked for, and for voice cloning the
// Mimi encoder and the speaker projection. Thread-safe. One load, one encoder load and one fetch
// per voice name run at a time (a caller that waited finds the work done); no lock guarding the
// loaded values is held across a download or a model load.
class PocketTtsModelStore {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;
    using ModelLoader = std::function<Model(const std::filesystem::path& compiledModel,
                                            const platform::coreml::MLModelConfiguration& configuration)>;

    // What a completed load set, read at once; absent items are not loaded. `repoDir` is the
    // language root, which a failed load may leave set.
    struct Contents {
        Model condStep;
        Model condPrefill;
        Model flowlmStep;
        Model flowDecoder;
        Model mimiDecoder;
        std::optional<PocketTtsStateModels> stateModels;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        std::optional<PocketTtsLayerKeys> condLayerKeys;
        std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
        std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
        std::optional<PocketTtsMimiKeys> mimiDecoderKeys;
        std::optional<std::filesystem::path> repoDir;
    };

    // `directory` is the cache root handed to the downloader (absent: the synthesis cache).
    // `loader` loads a compiled model (default `MLModel::load`); tests put their own in.
    explicit PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory = std::nullopt,
                                 PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                                 PocketTtsComputeUnits computeUnits = {}, ModelLoader loader = {});

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }

    // Downloads and loads the pack unless loaded. Models, keys and constants are kept together
    // only when every step succeeded; after a failure the next call loads again.
    void loadIfNeeded(std::stop_token stop = {});
    // A built-in voice, fetched when missing and kept under the name as given.
    PocketTtsVoiceData voiceData(const std::string& voice, std::stop_token stop = {});

    // The pack's own encoder (not for English), else the shared one, downloaded when missing.
    void loadMimiEncoderIfNeeded(std::stop_token stop = {});
    // Whether an encoder is on disk for this pack; nothing is fetched.
    bool isMimiEncoderAvailable() const;
    bool mimiEncoderIsPackLocal() const;
    // Voices cloned with the loaded encoder; they are not kept.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioURL);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);

    Contents contents() const;

    // The loaded values; each throws `PocketTTSError::modelNotFound` when absent.
    Model condStep() const;
    Model condPrefill() const;
    bool hasCondPrefill() const;
    Model flowlmStep() const;
    Model flowDecoder() const;
    Model mimiDecoder() const;
    Model mimiEncoder() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    std::filesystem::path repoDir() const;
    PocketTtsStateModels stateModels() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;

private:
    Model load(const std::filesystem::path& url, platform::coreml::MLComputeUnits units,
               const std::optional<std::string>& functionName = std::nullopt) const;
    void loadStatePipeline(const std::filesystem::path& languageRoot, Contents& loading) const;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& url, std::size_t expectedCount) const;
    PocketTtsVoiceData clone(const std::function<PocketTtsVoiceData(const platform::coreml::MLModel&,
                                                                     const std::optional<PocketTtsVoiceCloner::SpeakerProjection>&)>& cloner);
    std::shared_ptr<std::mutex> voiceOperation(const std::string& voice);

    AppLogger logger_{"com.sonavox.tts", "PocketTtsModelStore"};
    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    const ModelLoader loader_;

    // Held for a whole operation of its kind, never while taking `mutex_` for long.
    std::mutex loadOperation_;
    std::mutex encoderOperation_;

    mutable std::mutex mutex_;
    Contents loaded_;
    std::optional<std::filesystem::path> languageRootDirectory_;
    Model mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
    std::map<std::string, PocketTtsVoiceData> voiceCache_;
    std::map<std::string, std::shared_ptr<std::mutex>> voiceOperations_;
};

}  // namespace sonavox
