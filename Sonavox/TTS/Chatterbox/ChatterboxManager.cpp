/*
 * Keeps a loaded model set and turns text into audio with it. Models arrive through `initialize`
 * or, failing that, on the first `synthesize` call that finds none; each synthesis then builds its
 * own `ChatterboxSynthesizer` over the current set.
 */
#include "Sonavox/TTS/Chatterbox/ChatterboxManager.hpp"

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

namespace sonavox {

const AppLogger& ChatterboxManager::logger() {
    static const AppLogger shared("ChatterboxManager");
    return shared;
}

ChatterboxManager::ChatterboxManager()
    : ChatterboxManager([](const DownloadProgressHandler& progressHandler) { return ChatterboxModels::load(std::nullopt, progressHandler); }) {}

ChatterboxManager::ChatterboxManager(Loader loader) : models_(std::move(loader)) {}

ChatterboxManager::~ChatterboxManager() = default;

void ChatterboxManager::initialize(const DownloadProgressHandler& progressHandler) {
    if (models_.load(progressHandler)) logger().info("Chatterbox Multilingual models ready");
}

ChatterboxManager::Audio ChatterboxManager::synthesize(std::string_view text, std::string_view language, float cfgWeight,
                                                       float temperature, float repetitionPenalty, float minP, float topP,
                                                       std::uint64_t seed) {
    // Loading from here passes no progress handler, so a caller who wants to show progress has to
    // call `initialize` first.
    if (!models_.current()) initialize();
    // Read once into a local, so the null check and the synthesis work on the same value.
    const auto current = models_.current();
    if (!current) throw ChatterboxError::processingFailed("models unavailable");
    auto result = ChatterboxSynthesizer(current).synthesize(text, language, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
    // Logged before the samples are moved out of `result` below, while it is still whole.
    logger().info(result.summary());
    return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

}  // namespace sonavox
