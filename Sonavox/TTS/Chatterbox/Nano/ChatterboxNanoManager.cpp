/*
 * Connects callers to the Nano model set and synthesizer. The slot holds the loaded set;
 * synthesize fills it on first use, takes a shared pointer to it and runs a synthesizer built for
 * that one call.
 */
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

#include <string>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

namespace sonavox {

const AppLogger& ChatterboxNanoManager::logger() {
    static const AppLogger shared("ChatterboxNanoManager");
    return shared;
}

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity)
    : ChatterboxNanoManager(outputCapacity, [outputCapacity](const DownloadProgressHandler& progressHandler) {
          // The capacity is captured by value, since the loader is stored and runs later, after
          // the constructor's argument is gone.
          return ChatterboxNanoModels::load(std::nullopt, outputCapacity, progressHandler);
      }) {}

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader)
    : outputCapacity_(outputCapacity), models_(std::move(loader)) {}

ChatterboxNanoManager::~ChatterboxNanoManager() = default;

void ChatterboxNanoManager::initialize(const DownloadProgressHandler& progressHandler) {
    // load returns true just for the call that did the loading, so callers that waited or came
    // later do not log again.
    if (models_.load(progressHandler)) {
        logger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
    }
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(std::string_view text, float temperature, std::int64_t topK, float topP,
                                                               float repetitionPenalty, std::uint64_t seed) {
    if (!models_.current()) initialize();
    // This shared pointer keeps the set alive for the whole synthesis while no slot lock is held.
    const auto current = models_.current();
    if (!current) throw ChatterboxError::processingFailed("models unavailable");
    auto result = ChatterboxNanoSynthesizer(current).synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
    logger().info(result.summary());
    return {std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

}  // namespace sonavox
