/*
 * Holds one shared model set behind a mutex and gives each synthesis its own synthesizer over it.
 * The first synthesis loads the models if initialize has not done so. Stage times and token counts
 * come back with the samples and go into one log line.
 */
#include "Sonavox/TTS/NeuTts/NeuTtsManager.hpp"

#include <algorithm>

#include "Sonavox/TTS/NeuTts/NeuTtsModels.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

NeuTtsManager::NeuTtsManager(const platform::concurrency::UptimeClock& clock) : clock_(clock) {}

NeuTtsManager::~NeuTtsManager() = default;

const AppLogger& NeuTtsManager::logger() {
    static const AppLogger shared("NeuTtsManager");
    return shared;
}

std::shared_ptr<const NeuTtsModels> NeuTtsManager::loadedModels() const {
    // The lock covers only the copy of the pointer; the returned pointer keeps the set alive for
    // its holder.
    std::lock_guard lock(mutex_);
    return models_;
}

void NeuTtsManager::initialize(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    if (loadedModels()) return;
    // Loaded into a local first, so a throw leaves models_ empty and a later call tries again.
    auto loaded = std::make_shared<const NeuTtsModels>(NeuTtsModels::load(std::nullopt, progressHandler, stop));
    {
        std::lock_guard lock(mutex_);
        models_ = std::move(loaded);
    }
    logger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker, std::string_view emotion, float temperature,
                                               std::int64_t topK, std::uint64_t seed) {
    // A load started here has neither progress reports nor a way to stop it.
    if (!loadedModels()) initialize();
    auto result = NeuTtsSynthesizer(loadedModels(), clock_).synthesize(text, speaker, emotion, temperature, topK, seed);
    const double seconds = static_cast<double>(result.samples.size()) / static_cast<double>(NeuTtsConstants::sampleRate);
    // At least one token is assumed, so an empty result does not divide by zero. 1.5 s over 300
    // tokens gives 5.0 ms per token.
    const double decodePerToken = result.decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(result.generatedTokenCount, 1));
    logger().info("Synthesized " + platform::foundation::formatFixed(seconds, 2) + "s (" + std::to_string(result.codeCount) +
                  " codes): prefill " + std::to_string(static_cast<std::int64_t>(result.prefillSeconds * 1000.0)) + "ms, decode " +
                  platform::foundation::formatFixed(decodePerToken, 1) + "ms/token, codec " +
                  std::to_string(static_cast<std::int64_t>(result.codecSeconds * 1000.0)) + "ms");
    return {std::move(result.samples), NeuTtsConstants::sampleRate};
}

}  // namespace sonavox
