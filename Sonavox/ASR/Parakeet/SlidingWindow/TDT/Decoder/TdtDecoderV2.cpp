/*
 * Adapts the shared search to a vocabulary whose blank id is 1024. The constructor fixes the blank
 * id once, and each decode call then drops the language and hands everything else to a temporary
 * `TdtDecoderV3`. Progress between windows lives in the caller's `decoderState`, so nothing is
 * lost when that decoder goes away.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

namespace sonavox {
namespace {

constexpr std::int64_t v2BlankId = 1024;

ASRConfig withV2BlankId(const ASRConfig& config) {
    // A matching configuration is returned whole, so only a differing blank id goes through the
    // field-by-field rebuild below.
    if (config.tdtConfig().blankId == v2BlankId) return config;
    auto tdtConfig = config.tdtConfig();
    tdtConfig.blankId = v2BlankId;
    return ASRConfig(config.sampleRate(), std::move(tdtConfig), config.encoderHiddenSize(),
                     config.parallelChunkConcurrency(), config.streamingEnabled(), config.streamingThreshold(),
                     config.melChunkContextOverride(), config.dualDecodeArbitration());
}

}  // namespace

TdtDecoderV2::TdtDecoderV2(const ASRConfig& config) : config_(withV2BlankId(config)) {}

TdtHypothesis TdtDecoderV2::decodeWithTimings(const std::shared_ptr<platform::coreml::MLMultiArray>& encoderOutput,
                                              std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                              const platform::coreml::MLModel& decoderModel,
                                              const platform::coreml::MLModel& jointModel,
                                              TdtDecoderState& decoderState, const TdtDecodingOptions& options,
                                              const std::optional<std::unordered_set<std::int64_t>>& punctuationTokenIds,
                                              std::stop_token stopToken) const {
    // The caller's options are const, so the language is cleared in a copy.
    TdtDecodingOptions withoutLanguage = options;
    withoutLanguage.language.reset();
    // Built for each call because this method is const while the one it calls is not.
    TdtDecoderV3 decoder(config_, TdtModelInference{});
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, decoderModel, jointModel,
                                     decoderState, withoutLanguage, std::nullopt, punctuationTokenIds,
                                     std::move(stopToken));
}

}  // namespace sonavox
