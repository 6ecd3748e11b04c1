/*
 * Takes one chunk of token ids through a chain of Core ML stages and returns its audio samples.
 * The BERT features and the blended style give a duration for each token; the durations then
 * stretch both the duration predictor's features and the text encoder's output to frames, and the
 * F0 stage and the two decoder stages work at that frame length. Stage outputs are picked by the
 * model's own description, mostly read into flat lists, and shaped again as inputs. Cancellation
 * is polled between stages, and a stage's failure is rethrown under its name.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include <map>
#include <string>

#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using Arrays = std::vector<std::shared_ptr<MLMultiArray>>;
namespace c = StyleTTS2Constants;

constexpr std::int64_t melBands = c::melNMels;
// Used both to check the first decoder part's output and to shape the second part's input, so one
// value has to fit both models.
constexpr std::int64_t decoderChannels = 512;

std::string valuesText(std::size_t count) { return std::to_string(count) + " values"; }

// The channel count of `values` holding `tokens` columns, or invalidTensorShape of `stage`.
std::int64_t channelsOf(const char* stage, std::size_t count, std::int64_t tokens) {
    const auto length = static_cast<std::int64_t>(count);
    // Zero needs its own test because it divides evenly and would pass as zero channels. For 10
    // tokens, 5120 values give 512 channels and 5125 are refused. `tokens` is the divisor and must
    // not be 0; synthesize rejects an empty chunk before it gets here.
    if (length == 0 || length % tokens != 0) {
        throw StyleTTS2Error::invalidTensorShape(stage, "a non-zero multiple of " + std::to_string(tokens) + " values",
                                                 valuesText(count));
    }
    return length / tokens;
}

// Stops a wrong-sized result under the name of the stage that made it, before later inputs are
// shaped from it.
void requireCount(const char* stage, std::size_t count, std::int64_t expected) {
    if (static_cast<std::int64_t>(count) != expected) {
        throw StyleTTS2Error::invalidTensorShape(stage, valuesText(static_cast<std::size_t>(expected)),
                                                 valuesText(count));
    }
}

// Runs one stage and turns its failure into an error that carries the stage name and the original
// message.
std::shared_ptr<platform::coreml::MLFeatureProvider> predict(const MLModel& model,
                                                             std::map<std::string, MLFeatureValue> inputs,
                                                             const std::string& stage) {
    try {
        return model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::concurrency::CancellationError&) {
        // Handlers are tried in order, so this one stands before the general one: a cancellation
        // keeps its type and is not reported as a failed inference.
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::inferenceFailed(stage, error.what());
    }
}

// The output the description lists.
std::shared_ptr<MLMultiArray> singleOutput(const MLModel& model, const platform::coreml::MLFeatureProvider& outputs,
                                           const std::string& stage) {
    // The name comes from the model's description, so no output name is fixed in the code. A model
    // that describes no output and a result that lacks the described one end in the same error.
    const auto& described = model.modelDescription().outputs;
    auto array = described.empty() ? nullptr : outputs.multiArray(described.front().name);
    if (!array) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return array;
}

// Exactly `count` outputs, in ascending order of their described names.
Arrays sortedOutputs(const MLModel& model, const platform::coreml::MLFeatureProvider& outputs, std::size_t count,
                     const std::string& stage) {
    // Callers tell the outputs apart by index, so the positions rest on the names alone. A model
    // whose output names sort differently would hand its arrays over in another order, and the
    // count check would not notice.
    const auto described = model.modelDescription().outputDescriptionsByName();
    if (described.size() != count) {
        throw StyleTTS2Error::inferenceFailed(
            stage, "expected " + std::to_string(count) + " outputs, got " + std::to_string(described.size()));
    }
    Arrays arrays;
    for (const auto& [name, description] : described) {
        auto array = outputs.multiArray(name);
        if (!array) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(std::move(array));
    }
    return arrays;
}

std::vector<float> floats(const MLMultiArray& array) { return StyleTTS2MultiArray::extractFloats(array); }

MLFeatureValue float32(std::span<const float> values, const std::vector<std::int64_t>& shape) {
    return StyleTTS2MultiArray::makeFloat32(values, shape);
}

MLFeatureValue int32(std::span<const std::int32_t> values, const std::vector<std::int64_t>& shape) {
    return StyleTTS2MultiArray::makeInt32(values, shape);
}

// A style half as the stages take it.
MLFeatureValue row(std::span<const float> values) {
    // Also used for the full reference style, f0 and nPred. The length is taken from the list, so
    // a wrong size is not caught here.
    return float32(values, {1, static_cast<std::int64_t>(values.size())});
}

}  // namespace

// The store is first used when synthesize runs, which needs it to be non-null.
StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : store_(std::move(store)) {}

// Three lengths run through the stages: n real tokens, t padded tokens for BERT and the sampler,
// and the frame count that the durations add up to. Three tokens with durations 2, 1 and 4 give 7
// frames, so `en` is h x 7, `asr` is w x 7 and xPre is 512 x 14.
std::vector<float> StyleTTS2Synthesizer::synthesize(std::span<const std::int32_t> tokenIds,
                                                    std::span<const float> referenceMel,
                                                    std::int64_t referenceMelFrames, float alpha, float beta,
                                                    std::uint64_t noiseSeed, std::stop_token stop) {
    using platform::concurrency::checkCancellation;
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    if (n == 0) throw StyleTTS2Error::invalidTensorShape("tokens", "at least 1 token", "0 tokens");
    // Dividing the size avoids multiplying the caller's frame count, which could overflow. The
    // remainder test is needed as well: with 80 bands, 165 values divide to 2 and would otherwise
    // pass as 2 frames.
    if (referenceMelFrames < 1 || static_cast<std::int64_t>(referenceMel.size()) / melBands != referenceMelFrames ||
        static_cast<std::int64_t>(referenceMel.size()) % melBands != 0) {
        throw StyleTTS2Error::invalidTensorShape("reference_mel", "80 x M values with M >= 1",
                                                 valuesText(referenceMel.size()) + " for M = " +
                                                     std::to_string(referenceMelFrames));
    }
    // The store picks the BERT and sampler models from n, so t has to be the length those same
    // models take. Short chunks share the default length; longer ones take the bucket the store
    // resolves.
    const std::int64_t t = n <= c::defaultBertTokens ? c::defaultBertTokens : StyleTTS2ModelStore::resolveBucket(n);

    // Text encoder: t_en, w x N.
    const auto textEncoder = store_->textEncoder();
    // One zero for each real token. The text encoder and the duration predictor both run on the
    // unpadded n tokens, so they share this list.
    const std::vector<float> zerosN(static_cast<std::size_t>(n), 0.0F);
    const std::int32_t length = static_cast<std::int32_t>(n);
    const auto tEn = floats(*singleOutput(*textEncoder,
                                          *predict(*textEncoder,
                                                   {{"tokens", int32(tokenIds, {1, n})},
                                                    {"input_lengths", int32(std::span(&length, 1), {1})},
                                                    {"text_mask", float32(zerosN, {1, n})}},
                                                   "text_encoder"),
                                          "text_encoder"));
    const std::int64_t w = channelsOf("text_encoder", tEn.size(), n);
    checkCancellation(stop);

    // BERT over the padded tokens: bertDur (T x Cb) and d_en [1, C, T], cut to N.
    const auto bert = store_->bertModel(n, stop);
    std::vector<std::int32_t> padded(tokenIds.begin(), tokenIds.end());
    padded.resize(static_cast<std::size_t>(t), 0);
    // Marks real tokens with 1 and padding with 0: 3 tokens padded to 5 give 1 1 1 0 0.
    std::vector<std::int32_t> attention(static_cast<std::size_t>(t), 0);
    std::fill_n(attention.begin(), n, 1);
    const auto bertOutputs = sortedOutputs(
        *bert, *predict(*bert, {{"tokens", int32(padded, {1, t})}, {"attention_mask", int32(attention, {1, t})}}, "bert"),
        2, "bert");
    // Stays at the padded length t, because the sampler takes it as its embedding in that shape;
    // only d_en is cut.
    const auto bertDur = floats(*bertOutputs[0]);
    const std::int64_t cb = channelsOf("bert", bertDur.size(), t);
    const auto& dEnShape = bertOutputs[1]->shape();
    // The cut below steps through the flat list in rows of t, which holds only for a single batch
    // entry whose last dimension is t.
    if (dEnShape.size() != 3 || dEnShape.back() != t || dEnShape[0] != 1) {
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(t) + "]",
                                                 platform::coreml::shapeText(dEnShape));
    }
    const std::int64_t channels = dEnShape[1];
    const auto dEnFull = floats(*bertOutputs[1]);
    std::vector<float> dEn(static_cast<std::size_t>(channels * n));
    for (std::int64_t channel = 0; channel < channels; ++channel) {
        // The padding sits at the end of every channel's row, so each row is cut on its own. With
        // t = 4 and n = 2, channel 1 is read from offset 4 and written to offset 2.
        std::copy_n(dEnFull.begin() + channel * t, n, dEn.begin() + channel * n);
    }
    checkCancellation(stop);

    // Reference encoder: refS, 256 values.
    const auto refEncoder = store_->refEncoder();
    const auto refS = floats(*singleOutput(
        *refEncoder, *predict(*refEncoder, {{"mel", float32(referenceMel, {1, 1, melBands, referenceMelFrames})}}, "ref_encoder"),
        "ref_encoder"));
    requireCount("ref_encoder", refS.size(), c::styleDim);
    checkCancellation(stop);

    // Fused diffusion sampler on seeded noise: sPred, 256 values.
    StyleTTS2NoiseSource noise(noiseSeed);
    // Both lists come from one generator, so their order is part of what a seed means. Swapping
    // the two draws would change the audio for every seed.
    const auto noiseInit = noise.nextGaussianArray(c::styleDim);
    // Four blocks of styleDim values; the 4 must match the first dimension of `noises_aux` below.
    const auto noisesAux = noise.nextGaussianArray(4 * c::styleDim);
    const auto sampler = store_->samplerModel(n, stop);
    const auto sPred = floats(*singleOutput(*sampler,
                                            *predict(*sampler,
                                                     {{"noise_init", float32(noiseInit, {1, 1, c::styleDim})},
                                                      {"noises_aux", float32(noisesAux, {4, 1, 1, c::styleDim})},
                                                      {"embedding", float32(bertDur, {1, t, cb})},
                                                      {"features", row(refS)}},
                                                     "fused_diffusion_sampler"),
                                            "fused_diffusion_sampler"));
    requireCount("fused_diffusion_sampler", sPred.size(), c::styleDim);
    // The s128 half goes to the duration predictor and the F0 stage, the ref128 half to both
    // decoder parts.
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);
    checkCancellation(stop);

    // Durations: d (N x h) and the logits.
    const auto durationPredictor = store_->durationPredictor();
    const auto durationOutputs = sortedOutputs(*durationPredictor,
                                               *predict(*durationPredictor,
                                                        {{"d_en", float32(dEn, {1, channels, n})},
                                                         {"s", row(style.s128)},
                                                         {"text_mask", float32(zerosN, {1, n})}},
                                                        "duration_predictor"),
                                               2, "duration_predictor");
    const auto d = floats(*durationOutputs[0]);
    const std::int64_t h = channelsOf("duration_predictor", d.size(), n);
    // The logits are passed on as an array, not a flat list, because roundDurations reads the
    // token and bin counts from the shape.
    const auto durations = StyleTTS2GlueOps::roundDurations(*durationOutputs[1]);
    // The number of durations sets the rows of the alignment, which must equal the n columns of
    // both feature sets multiplied with it.
    requireCount("duration_logits", durations.size(), n);
    const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(durations);
    // Each duration is at least 1, so there are at least n frames and the shift below always has a
    // first frame to repeat.
    const std::int64_t frames = alignment.totalFrames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(n) + " tokens \u2192 " + std::to_string(frames) + " frames");

    // Both feature sets to frames, one frame later.
    const auto en = StyleTTS2GlueOps::hifiganShift(
        StyleTTS2GlueOps::matmulAligned(StyleTTS2GlueOps::transposeLast2D(d, n, h), h, n, alignment.matrix, frames), h,
        frames);
    // tEn already has a row per channel, so it needs no transpose, unlike d, which has a row per
    // token.
    const auto asr = StyleTTS2GlueOps::hifiganShift(
        StyleTTS2GlueOps::matmulAligned(tEn, w, n, alignment.matrix, frames), w, frames);
    checkCancellation(stop);

    // F0, N and the harmonic source.
    const auto f0Model = store_->fusedF0nHarSource();
    const auto f0Outputs = sortedOutputs(
        *f0Model, *predict(*f0Model, {{"en", float32(en, {1, h, frames})}, {"s", row(style.s128)}}, "fused_f0n_har_source"),
        3, "fused_f0n_har_source");
    // The indices follow the sorted output names: f0 first, then nPred, then the harmonic source.
    const auto f0 = floats(*f0Outputs[0]);
    const auto nPred = floats(*f0Outputs[1]);
    const auto har = floats(*f0Outputs[2]);
    checkCancellation(stop);

    // Decoder: xPre (512 x 2F), then the waveform.
    const auto decoderPre = store_->decoderPre();
    const auto xPre = floats(*singleOutput(*decoderPre,
                                           *predict(*decoderPre,
                                                    {{"asr", float32(asr, {1, w, frames})},
                                                     {"f0_pred", row(f0)},
                                                     {"n_pred", row(nPred)},
                                                     {"ref", row(style.ref128)}},
                                                    "decoder_pre"),
                                           "decoder_pre"));
    // Two columns per frame: 10 frames need 512 * 2 * 10 = 10240 values. Both the check and the
    // x_pre shape below rest on that factor.
    requireCount("decoder_pre", xPre.size(), decoderChannels * 2 * frames);
    checkCancellation(stop);
    const auto decoderUpsample = store_->decoderUpsample();
    auto waveform = floats(*singleOutput(
        *decoderUpsample,
        *predict(*decoderUpsample,
                 {{"x_pre", float32(xPre, {1, decoderChannels, 2 * frames})},
                  {"ref", row(style.ref128)},
                  {"har_source", float32(har, {1, 1, static_cast<std::int64_t>(har.size())})}},
                 "decoder_upsample"),
        "decoder_upsample"));
    // The comparison comes before the subtraction because the sizes are unsigned and would wrap.
    // With a trim of 50, 24000 samples keep 23950, and 30 samples keep none.
    const auto keep = waveform.size() > static_cast<std::size_t>(c::tailTrimSamples)
                          ? waveform.size() - static_cast<std::size_t>(c::tailTrimSamples)
                          : 0;
    waveform.resize(keep);
    return waveform;
}

}  // namespace sonavox
