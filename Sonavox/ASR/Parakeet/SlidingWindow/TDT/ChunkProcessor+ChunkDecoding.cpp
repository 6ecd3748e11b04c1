/*
 * Decodes one chunk of audio into tokens with their frame, confidence and duration. `decodeChunk`
 * turns sample positions into frame positions, and `decodeWindow` pads the audio, runs the models
 * with a new decoder state and zips the result arrays into tokens. Misaligned arrays travel back
 * as an empty optional, which `decodeChunk` turns into an exception.
 */
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+Pipeline.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"

namespace sonavox {
namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;

// Rounds up, so a partly filled last frame counts: 0 samples give 0 frames, exactly `frameSamples`
// give 1, and one sample more gives 2.
std::int64_t framesCovering(std::int64_t samples) { return (samples + frameSamples - 1) / frameSamples; }

}  // namespace

std::vector<ChunkProcessor::Token> ChunkProcessor::decodeChunk(AsrManager& worker, std::int64_t decoderLayers,
                                                               std::vector<float> samples, std::int64_t contextSamples,
                                                               std::int64_t timestampBase, bool isLastChunk,
                                                               std::int64_t maxModelSamples,
                                                               std::optional<Language> language,
                                                               std::optional<std::int64_t> emissionStartFrame,
                                                               std::stop_token stop) {
    if (samples.empty()) return {};
    // The decoder counts frames from the first sample it gets, mel context included: the window
    // sits on the recording where that sample does, and all of its frames hold audio.
    const auto count = static_cast<std::int64_t>(samples.size());
    // With two frames of context and a `timestampBase` at frame 10, the adjustment is 2 and the
    // offset 8, so window frame 2 is frame 10 of the recording. The divisions drop remainders, so
    // both sample positions should be whole frames.
    const WindowPlacement placement{
        .actualAudioFrames = framesCovering(count),
        .contextFrameAdjustment = contextSamples / frameSamples,
        .isLastChunk = isLastChunk,
        .globalFrameOffset = (timestampBase - contextSamples) / frameSamples,
        .emitTokensAfterGlobalFrame = emissionStartFrame,
    };
    auto tokens = decodeWindow(worker, decoderLayers, std::move(samples), maxModelSamples, placement, language,
                               std::move(stop));
    if (!tokens) throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    return std::move(*tokens);
}

// An empty list means that nothing was heard; no value means that the arrays do not line up.
std::optional<std::vector<ChunkProcessor::Token>> ChunkProcessor::decodeWindow(
    AsrManager& manager, std::int64_t decoderLayers, std::vector<float> samples, std::int64_t maxModelSamples,
    const WindowPlacement& placement, std::optional<Language> language, std::stop_token stop) {
    // Taken before the padding, because the models are told the real length as well as given the
    // padded buffer. Audio longer than `maxModelSamples` is not cut.
    const auto count = static_cast<std::int64_t>(samples.size());
    if (count < maxModelSamples) samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);
    // Made anew for each window and not handed back, so no decoder context passes from one window
    // to the next.
    auto state = TdtDecoderState::make(decoderLayers);
    const auto emitting = placement.emitTokensAfterGlobalFrame;
    const TdtDecodingOptions options{
        .contextFrameAdjustment = placement.contextFrameAdjustment,
        .isLastChunk = placement.isLastChunk,
        .globalFrameOffset = placement.globalFrameOffset,
        .language = language,
        .emitTokensAfterGlobalFrame = emitting,
        .initialTimeIndexOverride = emitting ? std::optional<std::int64_t>(0) : std::nullopt,
    };
    const auto [hypothesis, encoderSequenceLength] = AsrManager::Pipeline::executeMLInferenceWithTimings(
        manager, samples, {.originalLength = count, .actualAudioFrames = placement.actualAudioFrames}, state, options,
        std::move(stop));

    std::vector<Token> tokens;
    if (hypothesis.ySequence.empty() || encoderSequenceLength == 0) return tokens;
    const auto& ids = hypothesis.ySequence;
    if (hypothesis.timestamps.size() != ids.size() || hypothesis.tokenConfidences.size() != ids.size()) {
        return std::nullopt;
    }
    // Durations are optional, unlike timestamps and confidences: with 5 ids and 4 durations, all
    // five tokens get duration 0 instead of the window being refused.
    const bool withDurations = hypothesis.tokenDurations.size() == ids.size();
    tokens.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        tokens.push_back({ids[i], hypothesis.timestamps[i], hypothesis.tokenConfidences[i],
                          withDurations ? hypothesis.tokenDurations[i] : 0});
    }
    return tokens;
}

}  // namespace sonavox
