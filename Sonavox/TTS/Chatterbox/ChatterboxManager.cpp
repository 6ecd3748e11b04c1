#include "Sonavox/TTS/Chatterbox/ChatterboxManager.hpp"

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

const AppLogger& ChatterboxManager::logger() {
    static const AppLogger shared("ChatterboxManager");
    return shared;
}

ChatterboxManager::ChatterboxManager()
    : ChatterboxManager([](const DownloadProgressHandler& progressHandler) { return ChatterboxModels::load(std::nullopt, progressHandler); }) {}

ChatterboxManager::ChatterboxManager(Loader loader) : loader_(std::move(loader)) {}

ChatterboxManager::~ChatterboxManager() = default;

std::shared_ptr<const ChatterboxModels> ChatterboxManager::models() const {
    std::lock_guard lock(stateMutex_);
    return models_;
}

void ChatterboxManager::initialize(const DownloadProgressHandler& progressHandler) {
    std::lock_guard load(loadMutex_);
    if (models()) return;
    auto loaded = std::make_shared<const ChatterboxModels>(loader_(progressHandler));
    {
        std::lock_guard lock(stateMutex_);
        models_ = std::move(loaded);
    }
    logger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(std::string_view text, std::string_view language, float cfgWeight,
                                                       float temperature, float repetitionPenalty, float minP, float topP,
                                                       std::uint64_t seed) {
    if (!models()) initialize();
    const auto current = models();
    if (!current) throw ChatterboxError::processingFailed("models unavailable");
    auto result = ChatterboxSynthesizer(current).synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
    using platform::foundation::formatFixed;
    logger().info("Synthesized " + formatFixed(static_cast<double>(result.samples.size()) / 24000.0, 2) + "s (" +
                  std::to_string(result.speechTokenCount) + " tokens): prefill " +
                  std::to_string(static_cast<std::int64_t>(result.prefillSeconds * 1000)) + "ms, decode " +
                  formatFixed(result.decodeSeconds * 1000 / static_cast<double>(std::max<std::int64_t>(result.decodeSteps, 1)), 1) +
                  "ms/token, flow " + std::to_string(static_cast<std::int64_t>(result.flowSeconds * 1000)) + "ms, vocoder " +
                  std::to_string(static_cast<std::int64_t>(result.vocoderSeconds * 1000)) + "ms");
    return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

}  // namespace sonavox
