/*
 * Runs the seven stage models in sequence, turning token ids, two style vectors and a speed into
 * audio samples. Each stage's outputs are checked for presence and mostly copied into fresh arrays
 * of the precision chosen for the next input. The durations from the second stage are turned into
 * whole frames on the CPU and capped before the alignment stage uses them. The store must already
 * be loaded, and cancellation is checked between stages, so a stop request takes effect at the
 * next check.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesizer.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <string>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzArrays.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox::DozidiZuzSynthesizer {
namespace {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using Array = DozidiZuzArrays::Array;
using Inputs = std::map<std::string, platform::coreml::MLFeatureValue>;
using platform::concurrency::checkCancellation;

// Both style vectors must have this length, because the arrays built from them have the fixed
// shape 1 by 128 and the builders treat a count mismatch as fatal.
constexpr std::size_t styleLength = 128;

// Times only the prediction call, not the building of its inputs, and writes `timing` only on
// success.
std::shared_ptr<MLFeatureProvider> predict(DozidiZuzStage stage, const platform::coreml::MLModel& model,
                                           Inputs inputs, double& timing) {
    const platform::coreml::MLDictionaryFeatureProvider provider(std::move(inputs));
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<MLFeatureProvider> outputs;
    try {
        outputs = model.prediction(provider);
    } catch (const platform::concurrency::CancellationError&) {
        // Passed on unwrapped so that callers can tell a cancelled run from a failed stage; the
        // catch-all below would otherwise report it as a prediction failure.
        throw;
    } catch (...) {
        // Keeps the original exception inside the error, next to the stage name.
        throw DozidiZuzError::predictionFailed(std::string(rawValue(stage)), std::current_exception());
    }
    timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return outputs;
}

// A missing feature and one that holds no array end in the same error, so the returned pointer is
// never null.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& outputs, const std::string& key,
                                          DozidiZuzStage stage) {
    const auto value = outputs.featureValue(key);
    auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) {
        throw DozidiZuzError::unexpectedOutputShape(std::string(rawValue(stage)), "MLMultiArray for '" + key + "'",
                                                    "nil");
    }
    return array;
}

// Copies the output into a dense float16 array of the same shape, whatever strides and data type
// the model returned.
Array rebuild16(const MLFeatureProvider& outputs, const std::string& key, DozidiZuzStage stage) {
    const auto array = outputArray(outputs, key, stage);
    return DozidiZuzArrays::float16Array(array->shape(), *array);
}

// The float32 counterpart of `rebuild16`, used for the tail's input.
Array rebuild32(const MLFeatureProvider& outputs, const std::string& key, DozidiZuzStage stage) {
    const auto array = outputArray(outputs, key, stage);
    return DozidiZuzArrays::float32Array(array->shape(), *array);
}

}  // namespace

// Gives one frame count per value, rounded and clamped to 1 through 2000. Halves round away from
// zero: 2.5 becomes 3, 0.2 and negative values become 1, and 3000 becomes 2000.
std::vector<std::int32_t> predictedDurations(std::span<const float> durations) {
    for (const float value : durations) {
        // Checked before any conversion: a NaN would fail both comparisons below and reach the
        // integer cast, which is undefined for it.
        if (!std::isfinite(value)) throw DozidiZuzError::nonFiniteModelOutput("postAlbert", "duration");
    }
    std::vector<std::int32_t> frames;
    frames.reserve(durations.size());
    for (const float value : durations) {
        const float rounded = std::round(value);
        // Clamping comes before the cast, as casting a float beyond the integer's range is
        // undefined.
        frames.push_back(rounded <= 1 ? 1 : rounded > 2000 ? 2000 : static_cast<std::int32_t>(rounded));
    }
    return frames;
}

DozidiZuzSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, float speed, const DozidiZuzModelStore& store,
                                    std::stop_token stop) {
    // Both lengths are verified before the first cancellation check, so a wrong voice vector is
    // reported even when a stop was already requested.
    if (styleS.size() != styleLength) {
        throw DozidiZuzError::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size()));
    }
    if (styleTimbre.size() != styleLength) {
        throw DozidiZuzError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    }
    checkCancellation(stop);

    const auto n = static_cast<std::int64_t>(inputIds.size());
    const auto ids = DozidiZuzArrays::int32Array({1, n}, inputIds);
    // The attention mask is all ones: the ids carry no padding, so each token counts.
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto mask = DozidiZuzArrays::int32Array({1, n}, ones);
    const auto style16 = DozidiZuzArrays::float16Array({1, 128}, styleS);
    // The timbre is built in two precisions, float32 for the noise stage and float16 for the
    // vocoder.
    const auto timbre32 = DozidiZuzArrays::float32Array({1, 128}, styleTimbre);
    const auto timbre16 = DozidiZuzArrays::float16Array({1, 128}, styleTimbre);
    const auto speed16 = DozidiZuzArrays::float16Array({1}, std::span<const float>(&speed, 1));

    DozidiZuzStageTimings timings;

    // The shared pointer from `store.model` lives until the statement ends, so the model survives
    // a concurrent `cleanup` during its prediction. The next stage's lookup would then throw
    // `modelNotLoaded`.
    auto outputs = predict(DozidiZuzStage::albert, *store.model(DozidiZuzStage::albert),
                           {{"input_ids", ids}, {"attention_mask", mask}}, timings.albert);
    const auto bertDur = rebuild16(*outputs, "bert_dur", DozidiZuzStage::albert);
    checkCancellation(stop);

    outputs = predict(DozidiZuzStage::postAlbert, *store.model(DozidiZuzStage::postAlbert),
                      {{"bert_dur", bertDur},
                       {"input_ids", ids},
                       {"style_s", style16},
                       {"speed", speed16},
                       {"attention_mask", mask}},
                      timings.postAlbert);
    const auto durations =
        predictedDurations(DozidiZuzArrays::readFloats(*outputArray(*outputs, "duration", DozidiZuzStage::postAlbert)));
    // The 64-bit start value makes the whole sum 64-bit. Two tokens with raw durations 2.5 and 0.2
    // give 3 + 1 = 4 frames.
    const auto frames = std::accumulate(durations.begin(), durations.end(), std::int64_t{0});
    // Stops an overlong utterance before the alignment and later stages run.
    if (frames > DozidiZuzConstants::maxAcousticFrames) {
        throw DozidiZuzError::acousticFramesExceedCap(static_cast<int>(frames), DozidiZuzConstants::maxAcousticFrames);
    }
    const auto predDur = DozidiZuzArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    // Both arrays must be taken before `outputs` is overwritten by the next prediction.
    const auto d = rebuild16(*outputs, "d", DozidiZuzStage::postAlbert);
    const auto tEn = rebuild16(*outputs, "t_en", DozidiZuzStage::postAlbert);
    checkCancellation(stop);

    outputs = predict(DozidiZuzStage::alignment, *store.model(DozidiZuzStage::alignment),
                      {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, timings.alignment);
    const auto en = rebuild16(*outputs, "en", DozidiZuzStage::alignment);
    const auto asr = rebuild16(*outputs, "asr", DozidiZuzStage::alignment);
    checkCancellation(stop);

    outputs = predict(DozidiZuzStage::prosody, *store.model(DozidiZuzStage::prosody),
                      {{"en", en}, {"style_s", style16}}, timings.prosody);
    // Kept as returned, since the pitch output is needed in two precisions; the shared pointers
    // hold the arrays after `outputs` is replaced.
    const auto f0 = outputArray(*outputs, "F0", DozidiZuzStage::prosody);
    const auto noiseInput = outputArray(*outputs, "N", DozidiZuzStage::prosody);
    checkCancellation(stop);
    const auto f0For32 = DozidiZuzArrays::float32Array(f0->shape(), *f0);

    outputs = predict(DozidiZuzStage::noise, *store.model(DozidiZuzStage::noise),
                      {{"F0_curve", f0For32}, {"style_timbre", timbre32}}, timings.noise);
    checkCancellation(stop);
    // Converted from the stage's own output, not from the float32 copy given to the noise stage.
    const auto f0For16 = DozidiZuzArrays::float16Array(f0->shape(), *f0);
    const auto n16 = DozidiZuzArrays::float16Array(noiseInput->shape(), *noiseInput);
    const auto source0 = rebuild16(*outputs, "x_source_0", DozidiZuzStage::noise);
    const auto source1 = rebuild16(*outputs, "x_source_1", DozidiZuzStage::noise);

    outputs = predict(DozidiZuzStage::vocoder, *store.model(DozidiZuzStage::vocoder),
                      {{"asr", asr},
                       {"F0_curve", f0For16},
                       {"N_pred", n16},
                       {"x_source_0", source0},
                       {"x_source_1", source1},
                       {"style_timbre", timbre16}},
                      timings.vocoder);
    checkCancellation(stop);
    // The tail takes float32, unlike the vocoder, whose inputs are all float16.
    const auto xPre = rebuild32(*outputs, "x_pre", DozidiZuzStage::vocoder);

    outputs = predict(DozidiZuzStage::tail, *store.model(DozidiZuzStage::tail), {{"x_pre", xPre}}, timings.tail);
    // Reads the audio in index order, so padding from the output's strides does not end up among
    // the samples.
    auto samples = DozidiZuzArrays::readFloats(*outputArray(*outputs, "audio", DozidiZuzStage::tail));

    DozidiZuzSynthesisResult result;
    result.samples = std::move(samples);
    result.sampleRate = DozidiZuzConstants::sampleRate;
    // The text and phoneme fields are left at their defaults for the caller to fill in.
    result.encoderTokens = static_cast<int>(n);
    result.acousticFrames = static_cast<int>(frames);
    result.inputIds.assign(inputIds.begin(), inputIds.end());
    result.predictedDurations = durations;
    result.timings = timings;
    return result;
}

}  // namespace sonavox::DozidiZuzSynthesizer
