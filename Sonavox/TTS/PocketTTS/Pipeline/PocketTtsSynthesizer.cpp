/*
 * Collects a whole utterance by draining the frame stream into one sample buffer and then encoding
 * that buffer. The overload taking a voice name resolves it to voice data and hands over to the
 * other, which does all the work. Both depend on the model store bound to the calling thread, so
 * they must run inside a binding on that thread.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include <chrono>

#include "Sonavox/Shared/AudioWAV.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStreaming.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.hpp"
#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox::PocketTtsSynthesizer {

SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk, PocketTtsLanguage language,
                           std::stop_token stop) {
    logger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
    const auto start = std::chrono::steady_clock::now();
    const auto stream = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    SynthesisResult result;
    // An empty result ends the loop without saying why, so the token is checked afterwards to tell
    // a stop from the end of the text. A stop that arrives after the last frame therefore also
    // cancels.
    while (auto frame = stream.next(stop)) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    if (stop.stop_requested()) throw platform::concurrency::CancellationError();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + platform::foundation::formatFixed(seconds, 2) + "s");
    const auto rate = static_cast<double>(PocketTtsConstants::audioSampleRate);
    // Edits the samples in place before encoding, so the returned samples and the WAV carry the
    // same sound.
    if (deEss) AudioPostProcessor::applyTtsPostProcessing(result.samples, static_cast<float>(rate), -3.0F, false);
    result.audio = AudioWAV::data(result.samples, rate, true);
    logger().info("Audio duration: " + platform::foundation::formatFixed(static_cast<double>(result.samples.size()) / rate, 2) + "s");
    return result;
}

SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature, std::optional<std::uint64_t> seed,
                           bool deEss, std::int64_t maxTokensPerChunk, PocketTtsLanguage language, std::stop_token stop) {
    // The store serves only the voice lookup here; the streaming call reads the thread's binding
    // again for itself.
    const auto store = requireModelStore();
    return synthesize(text, store->voiceData(voice, stop), temperature, seed, deEss, maxTokensPerChunk, language, stop);
}

}  // namespace sonavox::PocketTtsSynthesizer
