/*
 * Runs four Core ML models in sequence to turn one chunk of text into samples. The inputs shared
 * by several models are built once, each model is called through predict, and its result is
 * fetched by name through output. The durations predicted first set the latent's length, and that
 * length selects the estimator. The estimator may want a longer latent, so the noise is padded
 * with zeros before the step loop and cropped back after it, before the vocoder sees it.
 */
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::foundation::description;

// A tensor built from values, a maker error turned into the synthesizer's own.
template <typename T, typename Maker>
std::shared_ptr<MLMultiArray> tensor(Maker maker, const std::vector<T>& values, const std::vector<std::int64_t>& shape) {
    // The new error names the wanted shape and keeps the maker's message in parentheses after the
    // value count. Exceptions of other types pass through unchanged.
    try {
        return maker(values, shape);
    } catch (const Supertonic3Error& error) {
        throw Supertonic3Error::invalidTensorShape("tensor", platform::coreml::shapeText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

std::shared_ptr<MLMultiArray> floatTensor(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    return tensor(&Supertonic3MultiArray::makeFloat32, values, shape);
}

// [1] followed by the dims without their first entry.
std::vector<std::int64_t> batchOfOne(const std::vector<std::int64_t>& dims) {
    // The first entry is replaced whatever its value: {4, 8, 16} becomes {1, 8, 16}, and an empty
    // list gives {1}. The values are not looked at here, so a style with data for more than one
    // batch fails later, in the maker's count check.
    std::vector<std::int64_t> shape{1};
    if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

// Narrows the ids to the 32 bits of the text_ids tensor. An id out of range is pinned to the
// nearest limit, where a plain cast would wrap: 2^32 + 5 becomes 2147483647 and not 5.
std::vector<std::int32_t> saturated(const std::vector<std::int64_t>& ids) {
    std::vector<std::int32_t> values;
    values.reserve(ids.size());
    for (const std::int64_t id : ids) {
        values.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(
            id, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
    }
    return values;
}

// duration x sample rate in single precision, refused when it is not finite or does not fit 64 bits.
void checkSampleCount(float duration, std::int64_t sampleRate) {
    // Casting a NaN, infinite or too large float to an integer is undefined behaviour, so infer
    // runs this test on each duration before it casts one to a sample count.
    const float count = duration * static_cast<float>(sampleRate);
    // 2^63 is the first float past the largest 64-bit integer.
    if (!std::isfinite(count) || std::fabs(count) >= 0x1.0p63F) {
        throw Supertonic3Error::inferenceFailed("input", "duration " + description(duration) + " s at " +
                                                             std::to_string(sampleRate) +
                                                             " Hz gives no countable number of samples");
    }
}

std::shared_ptr<MLMultiArray> output(const platform::coreml::MLFeatureProvider& outputs, const std::string& stage,
                                     const std::string& name) {
    auto array = outputs.multiArray(name);
    // Turning a null array into an error here lets callers dereference the result without a test
    // of their own.
    if (!array) throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    return array;
}

}  // namespace

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::UniformSource uniform)
    : store_(std::move(store)), processor_(std::move(processor)), uniform_(std::move(uniform)) {}

// The manager calls this before it splits the text, and infer calls it again for its own callers.
// Zero steps pass, and so do zero and negative speeds, which infer raises to 0.05.
void Supertonic3Synthesizer::checkArguments(std::int64_t totalSteps, float speed) {
    if (totalSteps < 0) {
        throw Supertonic3Error::inferenceFailed("input", "totalSteps " + std::to_string(totalSteps) + " is negative");
    }
    if (!std::isfinite(speed)) throw Supertonic3Error::inferenceFailed("input", "speed " + description(speed) + " is not finite");
}

std::shared_ptr<platform::coreml::MLFeatureProvider> Supertonic3Synthesizer::predict(const std::string& stage,
                                                                                     const platform::coreml::MLModel& model,
                                                                                     Inputs inputs) {
    try {
        return model.prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(inputs)));
    } catch (const platform::concurrency::CancellationError&) {
        // Cancellation keeps its type, so a caller can tell a stopped run from a failed one.
        // Handlers are tried in order, so this one has to stand before the general one, which
        // relabels what it catches as inferenceFailed.
        throw;
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(stage, error.what());
    }
}

// Gives an estimator result the shape and type that the next step's input needs. Only the element
// count has to agree. A float32 array that already has the shape is returned itself, without a
// copy; otherwise the values are read out in row-major order and put into a new float32 array.
std::shared_ptr<MLMultiArray> Supertonic3Synthesizer::reshape(const std::shared_ptr<MLMultiArray>& array,
                                                              const std::vector<std::int64_t>& shape) {
    std::int64_t count = 1;
    for (const std::int64_t dim : shape) count *= dim;
    if (array->count() != count) {
        throw Supertonic3Error::invalidTensorShape("vector_estimator", platform::coreml::shapeText(shape),
                                                   "count=" + std::to_string(array->count()));
    }
    if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::float32) return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

Supertonic3Synthesizer::Result Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style,
                                                             std::int64_t totalSteps, float speed) const {
    checkArguments(totalSteps, speed);
    const auto encoded = processor_.encode({text}, {language});
    // Calling front() on an empty vector is undefined, so these levels are tested before the first
    // rows are taken below.
    if (encoded.ids.empty() || encoded.mask.empty() || encoded.mask.front().empty()) throw Supertonic3Error::emptyText();
    const auto& ids = encoded.ids.front();
    const auto tokens = static_cast<std::int64_t>(ids.size());
    // One text is encoded per call, so the batch is 1: 20 ids give text_ids {1, 20} and text_mask
    // {1, 1, 20}. The mask row must be as long as the ids, or floatTensor throws.
    const auto textIds = tensor(&Supertonic3MultiArray::makeInt32, saturated(ids), {1, tokens});
    const auto textMask = floatTensor(encoded.mask.front().front(), {1, 1, tokens});
    // The two style parts go to different models: style_dp to the duration predictor alone,
    // style_ttl to the text encoder and to each estimator step.
    const auto styleTtl = floatTensor(style.ttlValues, batchOfOne(style.ttlDims));
    const auto styleDp = floatTensor(style.dpValues, batchOfOne(style.dpDims));

    const auto predicted = predict("duration_predictor", *store_->durationPredictor(),
                                   {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}});
    const auto config = store_->config();
    const std::int64_t sampleRate = config.ae.sampleRate;
    // The floor keeps the division below from meeting zero or flipping the sign of a duration: a
    // speed of 0 or -2 counts as 0.05.
    const float speedFactor = std::max(speed, 0.05F);
    auto durations = Supertonic3MultiArray::extractFloats(*output(*predicted, "duration_predictor", "duration"));
    for (float& duration : durations) {
        // A predicted 2.1 s at speed 1.05 becomes 2 s, and 0.01 s is raised to 0.05 s. With NaN as
        // its first argument std::max returns NaN, so a NaN prediction is not hidden by the floor
        // and is refused by the check that follows.
        duration = std::max(duration / speedFactor, 0.05F);
        checkSampleCount(duration, sampleRate);
    }

    const auto encodedText = predict("text_encoder", *store_->textEncoder(),
                                     {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}});
    const auto textEmbedding = output(*encodedText, "text_encoder", "text_emb");

    // Needs the scaled durations, so it must come after the loop above; the speed thereby acts on
    // the size of the latent as well as on the final cut.
    auto noise = Supertonic3LatentSampler::sampleNoisyLatent(durations, sampleRate, config.ae.baseChunkSize,
                                                             config.ttl.chunkCompressFactor, config.ttl.latentDim,
                                                             uniform_);
    const std::int64_t batch = noise.batch;
    const std::int64_t channels = noise.channels;
    const std::int64_t length = noise.length;
    const auto [estimator, padded] = store_->vectorEstimator(length);
    if (padded > length) {
        const auto rows = static_cast<std::size_t>(batch * channels);
        std::vector<float> latent(rows * static_cast<std::size_t>(padded), 0.0F);
        // Rows lie back to back in the flat buffer, so widening them moves each row but the first.
        // With length 3 and padded 5, row 1 goes from offset 3 to offset 5, and offsets 3 and 4
        // stay zero as the tail of row 0.
        for (std::size_t row = 0; row < rows; ++row) {
            std::copy_n(noise.noisyLatent.begin() + static_cast<std::ptrdiff_t>(row * length), length,
                        latent.begin() + static_cast<std::ptrdiff_t>(row * padded));
        }
        noise.noisyLatent = std::move(latent);
        // Adding the zeros at the end is enough for a mask of one row; floatTensor below checks
        // the total against batch times padded.
        noise.latentMask.resize(noise.latentMask.size() + static_cast<std::size_t>(padded - length), 0.0F);
    }
    auto latent = floatTensor(noise.noisyLatent, {batch, channels, padded});
    const auto latentMask = floatTensor(noise.latentMask, {batch, 1, padded});
    const auto totalStep = floatTensor({static_cast<float>(totalSteps)}, {1});
    // Each step's output is the next step's noisy_latent, while the text, style and mask inputs
    // stay the same. current_step runs from 0 to totalSteps - 1. With zero steps the loop is
    // skipped and the starting noise goes on to the vocoder.
    for (std::int64_t step = 0; step < totalSteps; ++step) {
        const auto next = predict("vector_estimator", *estimator,
                                  {{"noisy_latent", latent},
                                   {"text_emb", textEmbedding},
                                   {"style_ttl", styleTtl},
                                   {"latent_mask", latentMask},
                                   {"text_mask", textMask},
                                   {"current_step", floatTensor({static_cast<float>(step)}, {1})},
                                   {"total_step", totalStep}});
        latent = reshape(output(*next, "vector_estimator", "denoised_latent"), {batch, channels, padded});
    }

    if (padded != length) {
        // The offsets below assume packed rows, so the values are first read out in row-major
        // order, whatever strides the array has. With padded 5 and length 3, row 1 is then read
        // from offset 5 and written at offset 3.
        const auto values = Supertonic3MultiArray::extractFloats(*latent);
        const auto rows = static_cast<std::size_t>(batch * channels);
        std::vector<float> cropped(rows * static_cast<std::size_t>(length));
        for (std::size_t row = 0; row < rows; ++row) {
            std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(row * padded), length,
                        cropped.begin() + static_cast<std::ptrdiff_t>(row * length));
        }
        latent = floatTensor(cropped, {batch, channels, length});
    }

    const auto rendered = predict("vocoder", *store_->vocoder(), {{"latent", latent}});
    Result result;
    result.samples = Supertonic3MultiArray::extractFloats(*output(*rendered, "vocoder", "wav"));
    result.duration = durations.empty() ? 0.0F : durations.front();
    // The cast drops the fraction of a sample; 2 s at 44100 Hz keeps the first 88200 samples. The
    // cut can only shorten: when it is 0 or not below the number of samples, they are all kept,
    // and duration still reports the predicted value.
    const auto cut = static_cast<std::int64_t>(result.duration * static_cast<float>(sampleRate));
    if (cut >= 1 && cut < static_cast<std::int64_t>(result.samples.size())) result.samples.resize(static_cast<std::size_t>(cut));
    return result;
}

}  // namespace sonavox
