/*
 * Runs one audio chunk through the voice activity model and turns its probability into at most one
 * start or end event. Two thresholds give hysteresis: reaching the upper one starts speech, while
 * an end needs a probability below the lower one and enough elapsed silence. The input state is
 * left unchanged, so the caller must pass the returned state with the next chunk, in stream order.
 */
#include <algorithm>
#include <cmath>

#include "Sonavox/VAD/VadManager.hpp"

namespace sonavox {

float VadManager::speechThreshold(const VadSegmentationConfig& config) const {
    // An explicit silence threshold also sets the speech threshold: 0.35 with an offset of 0.15
    // gives 0.5. The cap keeps the sum within reach of a probability.
    if (config.negativeThreshold) return std::min(*config.negativeThreshold + config.negativeThresholdOffset, 1.0f);
    return config_.defaultThreshold;
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    auto step = processChunk(chunk, state.modelState);

    const auto chunkLength = static_cast<std::int64_t>(chunk.size());
    const float probability = step.probability;
    const float speech = speechThreshold(config);
    const float silence = config.effectiveNegativeThreshold(speech);
    const auto padding = static_cast<std::int64_t>(config.speechPadding * sampleRate);
    const auto minSilence = static_cast<std::int64_t>(config.minSilenceDuration * sampleRate);

    VadStreamResult result{{std::move(step.outputState), state.triggered, state.tempEndSample,
                            state.processedSamples + chunkLength, state.silenceStartSample},
                           std::nullopt,
                           probability};
    auto& next = result.state;

    if (probability >= speech) {
        if (!state.triggered) {
            result.event = VadStreamEvent{VadStreamEvent::Kind::speechStart,
                                          std::max<std::int64_t>(state.processedSamples - padding, 0), std::nullopt};
            next.triggered = true;
        }
        next.tempEndSample.reset();
        next.silenceStartSample.reset();
    } else if (probability < silence && state.triggered) {
        // Time counts from the end of the first silent chunk, so with 4096-sample chunks and a
        // minimum of 12000 samples the event comes on the fourth silent chunk. A chunk between the
        // thresholds leaves the pending end in place but cannot emit the event.
        if (!next.tempEndSample) {
            next.tempEndSample = next.processedSamples;
            next.silenceStartSample = state.processedSamples;
        }
        if (next.processedSamples - *next.tempEndSample >= minSilence) {
            // The speech ended where the silence began, which may be several chunks back.
            const auto silenceStart =
                next.silenceStartSample.value_or(std::max<std::int64_t>(*next.tempEndSample - chunkLength, 0));
            result.event = VadStreamEvent{VadStreamEvent::Kind::speechEnd, silenceStart + padding, std::nullopt};
            next.triggered = false;
            next.tempEndSample.reset();
            next.silenceStartSample.reset();
        }
    }

    if (result.event && returnSeconds) {
        // timeResolution is the number of decimals: with 1, sample 12345 at 16 kHz becomes 0.8.
        const double scale = std::pow(10.0, timeResolution);
        result.event->time = std::round(static_cast<double>(result.event->sampleIndex) / sampleRate * scale) / scale;
    }
    return result;
}

}  // namespace sonavox
