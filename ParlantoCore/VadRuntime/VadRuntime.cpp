/*
 * Loads a voice activity model once and runs one streaming prediction for each audio chunk. The
 * loaded manager is the only state the threads share: prepare stores it once under the mutex, and
 * detect takes a copy of the pointer and predicts with the lock released. What the model remembers
 * of a recording travels through the caller, in with a chunk and out with its result, so prepare
 * must have succeeded first but recordings may interleave.
 */
#include "ParlantoCore/VadRuntime/VadRuntime.hpp"

#include <vector>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "Sonavox/VAD/VadManager.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace parlanto::core {

using platform::concurrency::checkCancellation;

VadRuntime::VadRuntime(std::filesystem::path modelDirectory, double minSilenceDuration)
    : modelDirectory_(std::move(modelDirectory)), minSilenceDuration_(minSilenceDuration) {}

VadRuntime::~VadRuntime() = default;

std::shared_ptr<sonavox::VadManager> VadRuntime::currentManager() {
    std::lock_guard lock(mutex_);
    return manager_;
}

void VadRuntime::prepare(std::stop_token stop) {
    if (currentManager()) return;
    checkCancellation(stop);
    // The detector runs as loaded: optimising its graph saves about 0.04 ms on each 256 ms chunk, and
    // costs some 5 ms on the prediction after the warm-up's, the first chunk of the first dictation.
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
    const auto model = platform::coreml::MLModel::load(modelDirectory_, configuration);
    auto manager = std::make_shared<sonavox::VadManager>(
        sonavox::VadConfig{.defaultThreshold = 0.5f,
                           .debugMode = false,
                           .computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine},
        model);
    // The warm-up runs on one full chunk of silence from the initial state. Its returned state is
    // dropped, so no recording starts from it.
    const std::vector<float> silence(chunkSize, 0.0f);
    manager->processStreamingChunk(silence, sonavox::VadStreamState::initial(), sonavox::VadSegmentationConfig::default_(),
                                   false, 1);
    // A stop during loading or warm-up throws here, before anything is stored, so the next call
    // starts over.
    checkCancellation(stop);
    std::lock_guard lock(mutex_);
    // The lock is not held while loading, so two first calls may both load. The first to get here
    // wins and the other's manager is dropped.
    if (!manager_) manager_ = std::move(manager);
}

SpeechActivityResult VadRuntime::detect(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token stop) {
    const auto manager = currentManager();
    if (!manager) throw VoiceError::message("Sprachaktivitätserkennung ist nicht vorbereitet");
    if (samples.size() != chunkSize) {
        throw VoiceError::message("Sprachaktivität benötigt einen vollständigen Audioabschnitt");
    }
    checkCancellation(stop);
    sonavox::VadSegmentationConfig settings;
    // The settings are built anew for each chunk; only the silence that ends speech comes from the
    // constructor.
    settings.minSpeechDuration = 0.15;
    settings.minSilenceDuration = minSilenceDuration_;
    settings.maxSpeechDuration = 14;
    settings.speechPadding = 0.1;
    settings.silenceThresholdForSplit = 0.3f;
    settings.negativeThreshold = std::nullopt;
    settings.negativeThresholdOffset = 0.15f;
    settings.minSilenceAtMaxSpeech = 0.098;
    settings.useMaxPossibleSilenceAtMaxSpeech = true;
    const auto result = manager->processStreamingChunk(samples, state.modelState, settings, false, 1);
    checkCancellation(stop);
    // A chunk without an event and one whose event is not an end both give false.
    return SpeechActivityResult{.state = {result.state}, .speechEnded = result.event && result.event->isEnd()};
}

}  // namespace parlanto::core
