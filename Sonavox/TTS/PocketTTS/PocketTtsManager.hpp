#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStreaming.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/SynthesisResult.hpp"

namespace sonavox {

// The PocketTTS engine for one language pack and model placement: text spoken at once (WAV bytes
// or the detailed result), as a stream of frames, in incremental sessions or into a file, and
// voices cloned from a recording, saved and loaded. Every synthesis runs on this manager's own
// model store, so managers of different packs work side by side.
//
// Synthesis, streams and sessions need `initialize` first; before it and after `cleanup` they
// throw `PocketTTSError::modelNotFound("PocketTTS model not initialized")`. Cloning and the voice
// files work in either state. Thread-safe: the lock guards the manager's own fields only, so
// several calls (two syntheses included) run at once. One-shot and streaming synthesis are never
// seeded; sessions take the caller's seed. Streams and sessions already handed out keep what they
// were made with.
class PocketTtsManager {
public:
    using AudioFrameStream = PocketTtsSynthesizer::AudioFrameStream;
    using SynthesisResult = PocketTtsSynthesizer::SynthesisResult;

    // Nothing is read, downloaded or loaded here. `directory` is the models' base folder (absent:
    // the synthesis cache); `loader` loads each compiled model (default `MLModel::load`).
    explicit PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                              PocketTtsLanguage language = PocketTtsLanguage::english,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                              PocketTtsComputeUnits computeUnits = {}, PocketTtsModelStore::ModelLoader loader = {});

    PocketTtsLanguage language() const { return language_; }
    bool isAvailable() const;

    // Downloads and loads the pack unless the store holds it. The store's errors pass unchanged
    // and leave the manager as it was.
    void initialize(std::stop_token stop = {});

    // A voice given by name; without one, the default voice of the moment. The name is resolved
    // by the store, whose errors pass unchanged, as do the synthesizer's.
    std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stop = {});
    std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stop = {});
    SynthesisResult synthesizeDetailed(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                       float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                       std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                       std::stop_token stop = {});

    // Returned before the first frame; failures of generation end the stream.
    AudioFrameStream synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                         float temperature = PocketTtsConstants::temperature,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    AudioFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature = PocketTtsConstants::temperature,
                                         std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

    // A started session; without `seed`, one from the system's random source.
    std::shared_ptr<PocketTtsSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);

    // Synthesises first, then puts the WAV file at `outputURL` in one step (a fresh file beside it,
    // renamed over it): whatever fails, nothing at `outputURL` changes. Its folder is not created.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                          const std::optional<std::string>& voice = std::nullopt, float temperature = PocketTtsConstants::temperature,
                          bool deEss = true, std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                          std::stop_token stop = {});

    void setDefaultVoice(std::string voice);
    // Makes the manager unavailable; the store keeps its models for a later `initialize`.
    void cleanup();

    // Whether an encoder for cloning is on disk; false until the store has found its pack.
    bool isVoiceCloningAvailable() const;
    // Loads the Mimi encoder when needed, then clones (24 kHz mono samples, or any audio file).
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioURL, std::stop_token stop = {});
    PocketTtsVoiceData cloneVoice(std::span<const float> samples, std::stop_token stop = {});
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url) const;
    // The voice cloned from `audioURL` and saved at `outputURL`.
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioURL, const std::filesystem::path& outputURL,
                                        std::stop_token stop = {});
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& url) const;

private:
    // The voice to use, after the readiness check.
    std::string readyVoice(const std::optional<std::string>& voice) const;
    void requireInitialized() const;

    AppLogger logger_{"PocketTtsManager"};
    const std::shared_ptr<PocketTtsModelStore> modelStore_;
    const PocketTtsLanguage language_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

}  // namespace sonavox
