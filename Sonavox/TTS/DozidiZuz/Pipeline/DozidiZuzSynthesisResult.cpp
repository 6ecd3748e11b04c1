/*
 * Joins the results of several synthesis runs into one, in the order given and with no gap or
 * crossfade between their samples.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesisResult.hpp"

#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"

namespace sonavox {

DozidiZuzSynthesisResult DozidiZuzSynthesisResult::concatenating(const std::vector<DozidiZuzSynthesisResult>& results) {
    DozidiZuzSynthesisResult joined;
    // `front` may not be called on an empty vector, hence the constant. Later runs' rates are not
    // compared, so all runs must share one rate for the joined duration to be right.
    joined.sampleRate = results.empty() ? DozidiZuzConstants::sampleRate : results.front().sampleRate;
    std::size_t samples = 0;
    for (const auto& result : results) samples += result.samples.size();
    // Sized up front so the audio is allocated once: runs of 24000 and 12000 samples reserve
    // 36000.
    joined.samples.reserve(samples);
    for (const auto& result : results) {
        joined.samples.insert(joined.samples.end(), result.samples.begin(), result.samples.end());
        joined.inputIds.insert(joined.inputIds.end(), result.inputIds.begin(), result.inputIds.end());
        joined.predictedDurations.insert(joined.predictedDurations.end(), result.predictedDurations.begin(),
                                         result.predictedDurations.end());
        joined.encoderTokens += result.encoderTokens;
        joined.acousticFrames += result.acousticFrames;
        joined.timings.albert += result.timings.albert;
        joined.timings.postAlbert += result.timings.postAlbert;
        joined.timings.alignment += result.timings.alignment;
        joined.timings.prosody += result.timings.prosody;
        joined.timings.noise += result.timings.noise;
        joined.timings.vocoder += result.timings.vocoder;
        joined.timings.tail += result.timings.tail;
    }
    return joined;
}

}  // namespace sonavox
