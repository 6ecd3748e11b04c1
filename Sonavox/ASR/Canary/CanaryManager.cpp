/*
 * Turns 16 kHz samples into text by passing shared arrays between four models. For each window,
 * transcribeWindow chains runPreprocessor, runEncoder, makeDecoderContext and greedyDecode, and
 * gets token ids back. The public transcribe calls join the ids of successive windows and
 * detokenize once at the end. Model outputs are checked for presence, and those read through
 * strides also for extent, before any element is touched. The working arrays are created anew in
 * each call, so calls share only the loaded models, the prompt and the sequence length.
 */
#include "Sonavox/ASR/Canary/CanaryManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Sonavox/ASR/Canary/CanaryConfig.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Shared/TokenStreamMerge.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Precondition.hpp"
#include "platform/Foundation/RegularExpression.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;

// These two are the extents of axes 1 and 2 of the encoder output; the decoder takes the same data
// with the two axes swapped.
constexpr std::int64_t hiddenSize = CanaryConfig::encoderHidden;
constexpr std::int64_t frameCount = CanaryConfig::encoderFrames;

const AppLogger& logger() {
    static const AppLogger shared("CanaryManager");
    return shared;
}

// Reads elements by storage offset: half and single floats from the raw buffer, the other types
// through their own element type.
class FloatReader {
public:
    explicit FloatReader(const MLMultiArray& array) : array_(array) {}

    // There is no bounds check here: callers multiply indices by the array's own strides, and must
    // have passed requireExtents first.
    float operator()(std::int64_t offset) const {
        switch (array_.dataType()) {
            case MLMultiArrayDataType::float16:
                return platform::accelerate::floatFromFloat16(array_.data<platform::accelerate::Float16Bits>()[offset]);
            case MLMultiArrayDataType::float32: return array_.data<float>()[offset];
            case MLMultiArrayDataType::float64: return static_cast<float>(array_.data<double>()[offset]);
            case MLMultiArrayDataType::int32: return static_cast<float>(array_.data<std::int32_t>()[offset]);
        }
        return 0;
    }

private:
    // Held by reference, so a reader must not outlive the array it was made from.
    const MLMultiArray& array_;
};

// The first element of a length output as a count: non-finite values count as 0, huge ones are
// capped, so no conversion is undefined.
std::int64_t firstCount(const MLMultiArray& array) {
    if (array.count() == 0) return 0;
    const double value = array.get(0);
    if (!std::isfinite(value)) return 0;
    // Clamping to the int32 range before the cast also keeps the narrowing in runEncoder lossless:
    // 1e12 becomes 2147483647.
    return static_cast<std::int64_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

// Index of the largest element in logical order; the first of equal maxima wins, NaN never does,
// and nothing above the most negative finite float gives 0.
std::int32_t argmax(const MLMultiArray& logits) {
    float best = -std::numeric_limits<float>::max();
    std::int32_t bestIndex = 0;
    const auto search = [&](const float* values, std::int64_t count) {
        for (std::int64_t index = 0; index < count; ++index) {
            // The strict comparison gives both rules at once: an equal value does not replace the
            // first, and a comparison with NaN is false. For {NaN, 2, 5, 5} the result is 2.
            if (values[index] > best) {
                best = values[index];
                bestIndex = static_cast<std::int32_t>(index);
            }
        }
    };
    // Buffer order matches logical order only in a contiguous array, so the raw buffer is searched
    // just in that case; strided arrays and other element types go through floats() instead.
    if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float32) {
        search(logits.data<float>(), logits.count());
    } else if (logits.isContiguous() && logits.dataType() == MLMultiArrayDataType::float16) {
        std::vector<float> widened(static_cast<std::size_t>(logits.count()));
        platform::accelerate::convertFloat16ToFloat(
            std::span(logits.data<platform::accelerate::Float16Bits>(), widened.size()), widened);
        search(widened.data(), logits.count());
    } else {
        const auto values = logits.floats();
        search(values.data(), logits.count());
    }
    return bestIndex;
}

// Turns a missing output into an error that names both the model and the output, so callers can
// dereference the result without a test.
ArrayPointer requiredOutput(const platform::coreml::MLFeatureProvider& outputs, const std::string& name,
                            const std::string& model) {
    auto array = outputs.multiArray(name);
    if (!array) throw ASRError::processingFailed("Canary " + model + " produced no `" + name + "`");
    return array;
}

// Refuses an output of rank below 3 whose axes 1 and 2 are smaller than the reads need.
void requireExtents(const MLMultiArray& array, std::int64_t axis1, std::int64_t axis2, const std::string& what) {
    const auto& shape = array.shape();
    // The rank is tested first, so the three subscripts exist. Larger axes pass, since readers
    // step by the array's own strides and ignore the surplus.
    if (shape.size() < 3 || shape[0] < 1 || shape[1] < axis1 || shape[2] < axis2) {
        throw ASRError::processingFailed("Canary " + what + " has shape " + platform::coreml::shapeText(shape) +
                                         "; at least [1, " + std::to_string(axis1) + ", " + std::to_string(axis2) +
                                         "] is needed");
    }
}

// Takes the last axis of the shape declared for `input_ids`, so [1, L] gives L. A model that
// declares no such input, no array constraint or an empty shape falls back to the configured step
// limit.
std::int64_t declaredSequenceLength(const platform::coreml::MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName();
    const auto found = inputs.find("input_ids");
    if (found == inputs.end() || !found->second.multiArrayConstraint) return CanaryConfig::maxDecoderSteps;
    const auto& shape = found->second.multiArrayConstraint->shape;
    if (shape.empty()) return CanaryConfig::maxDecoderSteps;
    return shape.back();
}

}  // namespace

// The length is read through the member models_, because the parameter has been moved from by
// then. This relies on models_ being declared before sequenceLength_ in the class, and on a
// non-null decoder.
CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)), sequenceLength_(declaredSequenceLength(*models_.decoder)) {
    // greedyDecode starts by reading the decoder row at prompt length minus one, which would be -1
    // for an empty prompt.
    platform::foundation::precondition(!prompt_.empty(), "a Canary prompt needs at least one token");
}

CanaryManager CanaryManager::load(CanaryPrecision precision, const DownloadProgressHandler& progressHandler) {
    auto models = CanaryModels::load(CanaryModels::download(precision, false, progressHandler), precision);
    return CanaryManager(std::move(models), {CanaryConfig::promptEnTranscribePnc.begin(),
                                             CanaryConfig::promptEnTranscribePnc.end()});
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) const {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return transcribe(samples);
}

std::string CanaryManager::transcribe(std::span<const float> audio) const {
    constexpr std::size_t window = CanaryConfig::maxSamples;
    // Audio that fits one window, empty audio included, needs no merging.
    if (audio.size() <= window) return detokenize(transcribeWindow(audio));
    // With 15 s windows and a 3 s overlap the step is 192000 samples. Audio of 500000 samples
    // gives windows starting at 0, 192000 and 384000, the last one 116000 samples long.
    constexpr std::size_t step = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
    std::vector<std::int32_t> merged;
    for (std::size_t start = 0;; start += step) {
        const auto end = std::min(audio.size(), start + window);
        merged = mergeTokenStreams(merged, transcribeWindow(audio.subspan(start, end - start)), 32, 4);
        // Stops as soon as a window reaches the end of the audio. Testing only the next start
        // would add a window lying wholly in the overlap: at 420000 samples the second window
        // already ends the audio, yet a third would start at 384000.
        if (start + window >= audio.size()) break;
    }
    return detokenize(merged);
}

std::vector<std::int32_t> CanaryManager::transcribeWindow(std::span<const float> audio) const {
    const auto [mel, melLength] = runPreprocessor(audio);
    const auto encoded = runEncoder(mel, *melLength);
    return greedyDecode(makeDecoderContext(*encoded.encoder, encoded.length));
}

// The model input has a fixed size of one full window; shorter audio fills its front, and
// `audio_length` tells the model how many samples count.
std::pair<ArrayPointer, ArrayPointer> CanaryManager::runPreprocessor(std::span<const float> audio) const {
    constexpr std::size_t window = CanaryConfig::maxSamples;
    // transcribe cuts its windows to this size already; the guard keeps the copy below inside the
    // buffer for any other caller.
    if (audio.size() > window) {
        logger().warning("Audio " + std::to_string(audio.size()) + " samples > 15 s window; truncating to " +
                         std::to_string(window));
        audio = audio.first(window);
    }
    auto signal = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, static_cast<std::int64_t>(window)},
                                                 MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), signal->data<float>());
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    length->data<std::int32_t>()[0] = static_cast<std::int32_t>(audio.size());
    const auto outputs = models_.preprocessor->prediction(
        MLDictionaryFeatureProvider({{"audio_signal", signal}, {"audio_length", length}}));
    auto processed = outputs->multiArray("processed");
    auto processedLength = outputs->multiArray("processed_length");
    if (!processed || !processedLength) throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
    return {std::move(processed), std::move(processedLength)};
}

CanaryManager::EncoderOutput CanaryManager::runEncoder(const ArrayPointer& mel, const MLMultiArray& melLength) const {
    auto featuresLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
    // The count is rewritten into a fresh int32 array, so the encoder gets that type whatever
    // element type the preprocessor reported.
    featuresLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(firstCount(melLength));
    const auto outputs =
        models_.encoder->prediction(MLDictionaryFeatureProvider({{"features", mel}, {"features_length", featuresLength}}));
    auto encoder = requiredOutput(*outputs, "encoder", "encoder");
    const auto encoderLength = outputs->multiArray("encoder_length");
    // `encoder_length` is optional: without it every frame is taken as valid.
    return {std::move(encoder), encoderLength ? firstCount(*encoderLength) : frameCount};
}

// Transposes the encoder output from [1, hidden, frames] to the [1, frames, hidden] layout the
// decoder takes, and builds the mask of valid frames.
CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const MLMultiArray& encoder, std::int64_t encoderLength) {
    requireExtents(encoder, hiddenSize, frameCount, "encoder output `encoder`");
    auto embeddings = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, frameCount, hiddenSize},
                                                     MLMultiArrayDataType::float32);
    float* destination = embeddings->data<float>();
    const FloatReader read(encoder);
    const auto hiddenStride = encoder.strides()[1];
    const auto frameStride = encoder.strides()[2];
    for (std::int64_t t = 0; t < frameCount; ++t) {
        // Source offsets use the output's strides, as its axes may be padded, while the
        // destination is written densely: frame 2, feature 5 lands at 2 * hiddenSize + 5.
        for (std::int64_t h = 0; h < hiddenSize; ++h) destination[t * hiddenSize + h] = read(t * frameStride + h * hiddenStride);
    }
    auto mask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, frameCount}, MLMultiArrayDataType::float32);
    // The lower bound keeps at least one frame visible even when the reported length is 0 or
    // negative; the upper bound keeps the fill inside the mask. Frames past `valid` keep the new
    // array's initial value, which has to be zero to mask them.
    const auto valid = std::clamp<std::int64_t>(encoderLength, 1, frameCount);
    std::fill_n(mask->data<float>(), valid, 1.0f);
    return {std::move(embeddings), std::move(mask)};
}

// Runs the decoder over the whole sequence at each step, appends the likeliest token and repeats
// until the end token or a full sequence. With a prompt of 10 and a length of 12, at most two
// tokens come out.
std::vector<std::int32_t> CanaryManager::greedyDecode(const DecoderContext& context) const {
    const std::int64_t length = sequenceLength_;
    const auto promptLength = static_cast<std::int64_t>(prompt_.size());
    auto inputIds = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, length}, MLMultiArrayDataType::int32);
    auto decoderMask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, length}, MLMultiArrayDataType::float32);
    auto hidden = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, hiddenSize}, MLMultiArrayDataType::float32);
    auto* ids = inputIds->data<std::int32_t>();
    auto* mask = decoderMask->data<float>();
    const auto filled = std::min(length, promptLength);
    std::copy_n(prompt_.begin(), filled, ids);
    std::fill_n(mask, filled, 1.0f);
    std::vector<std::int32_t> tokens;
    // A prompt that fills the sequence leaves no position to predict, so the result is empty.
    if (promptLength >= length) return tokens;

    // Both providers are built once, outside the loop. The loop then changes `ids`, `mask` and
    // `state` in place, so the providers must refer to these very arrays and not to a snapshot.
    const MLDictionaryFeatureProvider decoderInputs({{"input_ids", inputIds},
                                                     {"decoder_mask", decoderMask},
                                                     {"encoder_embeddings", context.embeddings},
                                                     {"encoder_mask", context.encoderMask}});
    const MLDictionaryFeatureProvider projectionInputs({{"hidden", hidden}});
    float* state = hidden->data<float>();
    for (std::int64_t position = promptLength; position < length;) {
        const auto decoded = requiredOutput(*models_.decoder->prediction(decoderInputs), "decoder", "decoder");
        requireExtents(*decoded, length, hiddenSize, "decoder output `decoder`");
        const FloatReader read(*decoded);
        // The row of the last filled position predicts the next one: with a prompt of 10, the
        // first pass reads row 9 and writes ids[10].
        const auto base = (position - 1) * decoded->strides()[1];
        const auto hiddenStride = decoded->strides()[2];
        for (std::int64_t h = 0; h < hiddenSize; ++h) state[h] = read(base + h * hiddenStride);

        const auto logits = requiredOutput(*models_.projection->prediction(projectionInputs), "logits", "projection");
        const auto token = argmax(*logits);
        // The end token is tested before it is stored, so it never reaches the merge or the text.
        if (token == CanaryConfig::eosId) break;
        tokens.push_back(token);
        ids[position] = token;
        // Id and mask advance together; an unmasked id would be hidden from the next decoder pass.
        mask[position] = 1.0f;
        ++position;
    }
    return tokens;
}

std::string CanaryManager::detokenize(const std::vector<std::int32_t>& tokens) const {
    // Matches tags such as `<|en|>`, which are removed from the decoded text. Trimming comes
    // afterwards because a removed tag can leave a space at the edge: `<|en|> hello` becomes
    // `hello`.
    static const platform::foundation::RegularExpression specialToken(R"(<\|[^|]*\|>)");
    const auto text = models_.tokenizer.decode(std::vector<std::int64_t>(tokens.begin(), tokens.end()));
    return platform::foundation::trimmingWhitespace(specialToken.replacingMatches(text, ""));
}

}  // namespace sonavox
