/*
 * Puts a ready check and a default voice in front of the model store and the synthesizer. A
 * synthesis call first checks the flag under the lock and copies the voice it needs, then releases
 * the lock and runs inside withModelStore, which ties the synthesizer to this manager's store. The
 * flag is set only once the store has loaded and is cleared by cleanup. Cloning skips that check:
 * it has the store load its encoder and then clone, while saved voices go straight to the cloner's
 * file functions.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsManager.hpp"

#include <string_view>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "platform/Foundation/AtomicFile.hpp"

namespace sonavox {

using PocketTtsSynthesizer::withModelStore;

namespace {

PocketTTSError notInitialized() { return PocketTTSError::modelNotFound("PocketTTS model not initialized"); }

}  // namespace

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                   PocketTtsModelStore::ModelLoader loader)
    : modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement, std::move(computeUnits),
                                                        std::move(loader))),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

bool PocketTtsManager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return isInitialized_;
}

void PocketTtsManager::initialize(std::stop_token stop) {
    // Runs without the lock, so other calls are not held up during a long load. If it throws, the
    // flag below is not touched: a manager that was ready stays ready, and one that was not stays
    // unavailable.
    modelStore_->loadIfNeeded(stop);
    {
        // The inner scope ends the lock before the log call.
        const std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

// For the calls that bring their own voice data and so need no default voice. The answer holds for
// this moment only: a cleanup right after it does not stop the call that has passed.
void PocketTtsManager::requireInitialized() const {
    const std::lock_guard lock(mutex_);
    if (!isInitialized_) throw notInitialized();
}

// Checks readiness and picks the voice under one lock, so both belong to the same state. The
// result is a copy, which a later setDefaultVoice cannot change. Only an absent voice falls back
// to the default; an empty string is passed on as given.
std::string PocketTtsManager::readyVoice(const std::optional<std::string>& voice) const {
    const std::lock_guard lock(mutex_);
    if (!isInitialized_) throw notInitialized();
    return voice.value_or(defaultVoice_);
}

PocketTtsManager::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text, const std::optional<std::string>& voice,
                                                                       float temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                                                       std::stop_token stop) {
    // Resolved before withModelStore, so an uninitialized manager throws without entering the
    // synthesizer.
    const auto chosen = readyVoice(voice);
    return withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesize(text, chosen, temperature, std::nullopt, deEss, maxTokensPerChunk, language_, stop);
    });
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice, float temperature,
                                                       bool deEss, std::int64_t maxTokensPerChunk, std::stop_token stop) {
    // Readiness and voice choice happen in synthesizeDetailed; only the WAV bytes of its result
    // are kept.
    return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk, stop).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                                                       bool deEss, std::int64_t maxTokensPerChunk, std::stop_token stop) {
    requireInitialized();
    return withModelStore(modelStore_, [&] {
               return PocketTtsSynthesizer::synthesize(text, voiceData, temperature, std::nullopt, deEss, maxTokensPerChunk, language_, stop);
           })
        .audio;
}

PocketTtsManager::AudioFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const std::optional<std::string>& voice,
                                                                         float temperature, std::int64_t maxTokensPerChunk) {
    const auto chosen = readyVoice(voice);
    // The call returns the stream while frames may still be to come, so the readiness check above
    // covers the start only and is not repeated per frame.
    return withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, chosen, temperature, std::nullopt, maxTokensPerChunk, language_);
    });
}

PocketTtsManager::AudioFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                                         float temperature, std::int64_t maxTokensPerChunk) {
    requireInitialized();
    return withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk, language_);
    });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string>& voice, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    // The ready check runs first, as the argument, so the store is not asked for a voice before
    // initialization. Turning the name into voice data here lets both overloads end in the same
    // synthesizer call.
    const auto voiceData = modelStore_->voiceData(readyVoice(voice));
    return withModelStore(modelStore_, [&] { return PocketTtsSynthesizer::makeSession(voiceData, temperature, seed, language_); });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    requireInitialized();
    return withModelStore(modelStore_, [&] { return PocketTtsSynthesizer::makeSession(voiceData, temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        std::int64_t maxTokensPerChunk, std::stop_token stop) {
    // Completes before the file is touched, so a failed or stopped synthesis never reaches the
    // write.
    const auto audio = synthesize(text, voice, temperature, deEss, maxTokensPerChunk, stop);
    // The view only borrows the bytes, so audio has to outlive the write. Passing the size keeps
    // zero bytes inside the WAV data from ending it early. Mode 0644 lets the owner write and
    // everyone else read.
    platform::foundation::AtomicFile::write(outputURL, std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()), 0644);
    // Logs the file name without its folders.
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

// Affects calls that pick their voice from now on. The name is not checked here, so an unknown one
// shows up only when it is used.
void PocketTtsManager::setDefaultVoice(std::string voice) {
    const std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Clears the flag and nothing else: calls already past their ready check run on, and the default
// voice is kept.
void PocketTtsManager::cleanup() {
    const std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::filesystem::path& audioURL, std::stop_token stop) {
    // The encoder has to be loaded before the store can clone. The stop token goes to this load
    // only, not to the cloning after it.
    modelStore_->loadMimiEncoderIfNeeded(stop);
    return modelStore_->cloneVoice(audioURL);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples, std::stop_token stop) {
    modelStore_->loadMimiEncoderIfNeeded(stop);
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url) const {
    PocketTtsVoiceCloner::saveVoice(voice, url);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& audioURL, const std::filesystem::path& outputURL,
                                                      std::stop_token stop) {
    // Cloning comes first, so a failure there writes nothing. If saving fails, its error reaches
    // the caller in place of the voice.
    auto voice = cloneVoice(audioURL, stop);
    PocketTtsVoiceCloner::saveVoice(voice, outputURL);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const std::filesystem::path& url) const { return PocketTtsVoiceCloner::loadVoice(url); }

}  // namespace sonavox
