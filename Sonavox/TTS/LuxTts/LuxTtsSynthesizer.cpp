/*
 * Generates speech from prompt tokens, text tokens and prompt audio by running three models in
 * turn. The prompt becomes a log-mel condition, the encoder's token embeddings are spread over the
 * frames, and the decoder moves Gaussian noise to mel frames in a few solver steps. The frames
 * after the prompt then go to the vocoder. Token, length and level checks come before the first
 * model is fetched, and the store must already be loaded or its getters throw. Working buffers are
 * local to the call; only the store is shared.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "platform/Accelerate/VectorOperations.hpp"
#include "platform/Accelerate/VectorStatistics.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Inputs = std::map<std::string, platform::coreml::MLFeatureValue>;

constexpr std::int64_t bands = LuxTtsSynthesizer::melBands;
// The RMS level up to which quieter prompts are raised; the output is scaled back by the same
// ratio.
constexpr double minimumLevel = 0.1;
// Mel values are shrunk by this for the decoder, and the factor 10 ahead of the vocoder undoes it,
// so the two must change together.
constexpr float featScale = 0.1F;
constexpr float guidanceScale = 3.0F;
constexpr int decoderSteps = 4;
constexpr double timeShift = 0.5;
// In ascending order, because the search takes the first that fits and the error message names the
// second as the largest.
constexpr std::int64_t buckets[] = {282, 555};

std::shared_ptr<MLMultiArray> makeArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    try {
        return std::make_shared<MLMultiArray>(std::move(shape), dataType);
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed("allocation", error.what());
    }
}

std::shared_ptr<platform::coreml::MLFeatureProvider> predict(const std::string& stage,
                                                             const platform::coreml::MLModel& model, Inputs inputs) {
    try {
        // The inputs are moved into the provider, but arrays held by shared pointer elsewhere,
        // such as the conditions, can be passed again at the next step.
        return model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed(stage, error.what());
    }
}

std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Rows 0 … rowCount − 1 of the output's innermost dimension, rowLength floats each, honouring the
// stride between rows.
void copyRows(const MLMultiArray& array, std::span<float> destination, std::int64_t rowCount, std::int64_t rowLength,
              const std::string& stage) {
    // A destination that is too small is the caller's mistake and so a precondition, while an
    // unexpected layout comes from the model and is thrown as an error with the stage name.
    platform::foundation::precondition(static_cast<std::int64_t>(destination.size()) >= rowCount * rowLength,
                                       "row copy destination too small");
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const auto rank = shape.size();
    // Rows are copied as contiguous floats, so the innermost stride must be 1. Larger dimensions
    // are accepted, and only the leading part of them is read.
    if (array.dataType() != MLMultiArrayDataType::float32 || rank < 2 || strides[rank - 1] != 1 ||
        shape[rank - 1] < rowLength || shape[rank - 2] < rowCount) {
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + listText(shape) + " strides " + listText(strides) + " dtype " +
                       std::to_string(static_cast<int>(array.dataType())) + " for " + std::to_string(rowCount) +
                       "×" + std::to_string(rowLength) + " read");
    }
    const auto* source = array.data<float>();
    const auto rowStride = strides[rank - 2];
    for (std::int64_t r = 0; r < rowCount; ++r) {
        // Rows can be padded in the source but are packed in the destination: with a row stride of
        // 128 and 100 values per row, row 2 is read from offset 256 and written at 200. Outer
        // dimensions are read at index 0.
        std::copy_n(source + r * rowStride, rowLength, destination.begin() + r * rowLength);
    }
}

std::shared_ptr<MLMultiArray> output(const platform::coreml::MLFeatureProvider& outputs, const std::string& name,
                                     const std::string& stage, const std::string& missing) {
    auto array = outputs.multiArray(name);
    // An output that is absent by name becomes an inference error here, so callers can dereference
    // the result.
    if (!array) throw LuxTtsError::inferenceFailed(stage, missing);
    return array;
}

// A mask of 0 before `from` and 1.0 from there to the end.
std::shared_ptr<MLMultiArray> mask(std::int64_t slots, std::int64_t from) {
    auto array = makeArray({1, slots}, MLMultiArrayDataType::float32);
    // Only the ones are written; the slots before them rely on a new array starting at zero. The
    // ones mark padding, so `from` is the number of slots in use.
    std::fill(array->data<float>() + from, array->data<float>() + slots, 1.0F);
    return array;
}

std::shared_ptr<MLMultiArray> scalar(float value) {
    auto array = makeArray({1}, MLMultiArrayDataType::float32);
    array->data<float>()[0] = value;
    return array;
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store) : store_(std::move(store)) {}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
    if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    // Written as a negation so that NaN is refused along with zero and negative speeds.
    if (!(speed > 0)) {
        throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + platform::foundation::description(speed) + ")");
    }

    // A copy, since the level may be changed below; audio past maxPromptSamples is ignored.
    std::vector<float> prompt(promptAudio24k.begin(),
                              promptAudio24k.begin() + std::min<std::ptrdiff_t>(promptAudio24k.size(), maxPromptSamples));
    const double level = std::sqrt(platform::accelerate::meanSquare(prompt));
    // This also protects the division by the level below.
    if (!(level > 0)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    if (level < minimumLevel) {
        // A prompt with level 0.05 is doubled here, and the finished samples are halved at the
        // end. Louder prompts pass unchanged.
        platform::accelerate::multiplyScalar(prompt, static_cast<float>(minimumLevel / level), prompt);
    }

    // A new extractor for each call, because one can't serve two callers at once and this method
    // is const.
    const auto promptMel = LuxTtsMelExtractor().extract(prompt);
    const auto m = static_cast<std::int64_t>(promptMel.size());
    if (m == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    const auto p = static_cast<std::int64_t>(promptTokenIds.size());
    const auto n = p + static_cast<std::int64_t>(textTokenIds.size());
    // One slot past the tokens has to stay free: its embedding is read below for the leftover
    // frames, so n may be at most tokenSlots - 1.
    if (n >= tokenSlots) {
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(n) + " + pad slot > " +
                                        std::to_string(tokenSlots));
    }
    const auto features = LuxTtsSolver::featuresLength(m, p, static_cast<std::int64_t>(textTokenIds.size()), speed);
    // Also stops the saturated count that featuresLength returns for extreme input, before
    // anything is sized by it.
    if (features > frameSlots) {
        throw LuxTtsError::inputTooLong("features length " + std::to_string(features) + " > " +
                                        std::to_string(frameSlots) +
                                        " frames (shorter text or shorter prompt required)");
    }
    // The prompt's frames are part of the total. With m = 200, 50 prompt tokens, 70 text tokens
    // and speed 1, features is 480 and g is 280.
    const auto g = features - m;
    // The sample count below is based on g - 1, so a single frame would yield no audio.
    if (g <= 1) {
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(g) +
                                           " generated frames \u2014 text too short");
    }
    // The smallest bucket that holds g: 280 takes 282, 283 takes 555, and 556 is refused.
    const auto bucket = std::ranges::find_if(buckets, [&](std::int64_t size) { return size >= g; });
    if (bucket == std::end(buckets)) {
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(g) +
                                        " exceed the largest vocoder bucket (" + std::to_string(buckets[1]) + ")");
    }
    const std::int64_t b = *bucket;

    // Text encoder: the ids in their slots, the slots from n on masked.
    auto tokens = makeArray({1, tokenSlots}, MLMultiArrayDataType::int32);
    // The slot runs on across both lists, so the text follows the prompt without a gap: 3 prompt
    // and 5 text ids fill slots 0 to 2 and 3 to 7.
    std::int64_t slot = 0;
    for (const auto& ids : {std::cref(promptTokenIds), std::cref(textTokenIds)}) {
        for (const auto id : ids.get()) {
            // Checked before the cast, which would otherwise silently turn a large id into a
            // different token.
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
                throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " outside the 32-bit range");
            }
            tokens->data<std::int32_t>()[slot++] = static_cast<std::int32_t>(id);
        }
    }
    // The shared pointer keeps the model alive for this call even if the store is unloaded
    // meanwhile.
    const auto textEncoder = store_->textEncoder();
    const auto encoded = predict("TextEncoder", *textEncoder, {{"tokens", tokens}, {"padding_mask", mask(tokenSlots, n)}});
    std::vector<float> embeddings(static_cast<std::size_t>((n + 1) * bands));
    // n + 1 rows, the last being the pad slot that tokensIndex assigns to leftover frames. The
    // array returned by output lives until the end of this statement, long enough for the copy.
    copyRows(*output(*encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings, n + 1, bands, "TextEncoder");

    // Decoder conditions: each frame's token embedding, the prompt's mel below m.
    const auto index = LuxTtsSolver::tokensIndex(n, features);
    const std::vector<std::int64_t> frameShape{1, frameSlots, bands};
    auto textCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
    auto speechCondition = makeArray(frameShape, MLMultiArrayDataType::float32);
    auto* text = textCondition->data<float>();
    auto* speech = speechCondition->data<float>();
    for (std::int64_t f = 0; f < features; ++f) {
        // Copies one embedding row per frame, so neighbouring frames of one token get the same
        // values. Frames from features on are not written.
        std::copy_n(embeddings.begin() + index[static_cast<std::size_t>(f)] * bands, bands, text + f * bands);
    }
    for (std::int64_t f = 0; f < m; ++f) {
        // Only the prompt's frames get a speech condition; those to be generated keep the array's
        // initial values.
        platform::accelerate::multiplyScalar(promptMel[static_cast<std::size_t>(f)], featScale,
                                             std::span<float>(speech + f * bands, static_cast<std::size_t>(bands)));
    }
    const auto frameMask = mask(frameSlots, features);
    const auto guidance = scalar(guidanceScale);

    const auto count = static_cast<std::size_t>(features * bands);
    // The noise covers the prompt's frames as well, since the decoder works on the whole sequence;
    // they are dropped before the vocoder. The source is made anew from the seed, so no random
    // state carries over between calls.
    auto state = StyleTTS2NoiseSource(seed).nextGaussianArray(features * bands);
    std::vector<float> velocity(count);
    std::vector<float> x0(count);
    const auto grid = LuxTtsSolver::timeSteps(decoderSteps, timeShift);
    const auto fmDecoder = store_->fmDecoder();
    // Counting from 1 lets step k run from grid[k - 1] to grid[k]; the stage name in errors counts
    // from 0.
    for (int k = 1; k <= decoderSteps; ++k) {
        const auto tCur = static_cast<float>(grid[static_cast<std::size_t>(k - 1)]);
        const auto tNext = static_cast<float>(grid[static_cast<std::size_t>(k)]);
        // Each step gets a new array of the full frame size, of which only the first `features`
        // rows are filled from the state.
        auto x = makeArray(frameShape, MLMultiArrayDataType::float32);
        std::copy(state.begin(), state.end(), x->data<float>());
        const std::string stage = "FmDecoder step " + std::to_string(k - 1);
        const auto decoded = predict(stage, *fmDecoder,
                                     {{"t", scalar(tCur)},
                                      {"x", x},
                                      {"text_condition", textCondition},
                                      {"speech_condition", speechCondition},
                                      {"guidance_scale", guidance},
                                      {"padding_mask", frameMask}});
        copyRows(*output(*decoded, "v", stage, "no v output"), velocity, features, bands, stage);
        // x1 = x + (1 − tCur)·v; before the last step (1 − tNext)·(x − tCur·v) + tNext·x1.
        platform::accelerate::multiplyScalarAdd(velocity, -tCur, state, x0);
        platform::accelerate::multiplyScalarAdd(velocity, 1 - tCur, state, state);
        // The last step ends at time 1, where the blend would be x1 itself, so the state is left
        // as it is.
        if (k < decoderSteps) {
            platform::accelerate::multiplyScalar(state, tNext, state);
            // The state now holds tNext·x1, and this adds the x0 share. In the first step tNext is
            // about 0.143, so x0 weighs about 0.857.
            platform::accelerate::multiplyScalarAdd(x0, 1 - tNext, state, state);
        }
    }

    // Vocoder: the generated frames band by band on the log-mel scale, the log floor after them.
    auto mel = makeArray({1, bands, b}, MLMultiArrayDataType::float32);
    auto* melValues = mel->data<float>();
    // The floor is the one the mel extractor applies, about -16.1 as a logarithm, so frames g to b
    // - 1 hold the lowest value a prompt frame can have.
    std::fill(melValues, melValues + bands * b, std::log(1e-7F));
    for (std::int64_t i = 0; i < bands; ++i) {
        for (std::int64_t j = 0; j < g; ++j) {
            // Swaps the layout from frame by frame to band by band and skips the m prompt frames.
            // With b = 282, band 2 of generated frame 5 goes from state[(m + 5) · 100 + 2] to
            // index 569.
            melValues[i * b + j] = 10 * state[static_cast<std::size_t>((m + j) * bands + i)];
        }
    }
    // May load the model, so the first synthesis to need a bucket can take longer.
    const auto vocoder = store_->vocoder(static_cast<int>(b));
    const std::string vocoderStage = "Vocoder" + std::to_string(b);
    const auto audio = output(*predict(vocoderStage, *vocoder, {{"mel", mel}}), "audio", vocoderStage, "no audio output");
    const auto available = audio->shape().empty() ? audio->count() : audio->shape().back();
    // Cuts off the audio made from the filler frames, and never reads more than the model
    // returned.
    const auto sampleCount = std::min(available, (g - 1) * samplesPerFrame);
    std::vector<float> samples(static_cast<std::size_t>(sampleCount));
    copyRows(*audio, samples, 1, sampleCount, vocoderStage);

    // Clamped before the level is restored, so the limit applies at the raised level and the
    // scaling below, by a factor under 1, keeps samples in range.
    for (auto& sample : samples) sample = std::clamp(sample, -1.0F, 1.0F);
    if (level < minimumLevel) {
        platform::accelerate::multiplyScalar(samples, static_cast<float>(level / minimumLevel), samples);
    }
    logger_.info("LuxTTS synth: prompt " + std::to_string(m) + " frames, generated " + std::to_string(g) +
                 " frames (bucket " + std::to_string(b) + "), " + std::to_string(sampleCount) + " samples @48kHz");
    return {std::move(samples), 48000, m, g, features, 0, 0};
}

}  // namespace sonavox
