/*
 * Turns audio windows and speaker weights into embeddings by running two Core ML models one after
 * the other. The constructor checks that both models expose the expected features and settles the
 * input shapes, sample count, frame count and batch limit that the const methods read afterwards.
 * Audio passes through prepareFbankInput and runFbankBatch, and the resulting features meet the
 * array from prepareWeightsInput in runEmbeddingModel; embedSpan walks that whole path for one
 * time span. Failures surface as OfflineDiarizationError: modelNotLoaded during construction,
 * processingFailed afterwards.
 */
#include "Sonavox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "Sonavox/Shared/AudioSampleSource.hpp"
#include "Sonavox/Shared/MLMultiArrayExtensions.hpp"
#include "Sonavox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "platform/CoreML/MLBatchProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {

namespace {

using platform::coreml::MLFeatureType;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayConstraint;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayShapeConstraint;
using Shape = std::vector<std::int64_t>;

constexpr const char* fbankInputName = "audio";
constexpr const char* fbankOutputName = "fbank_features";
// Same text as fbankOutputName but a different role: this one is the embedding model's input, the
// other the FBANK model's output. Renaming a feature in one model means changing one constant.
constexpr const char* fbankFeatureName = "fbank_features";
constexpr const char* weightInputName = "weights";
constexpr const char* embeddingOutputName = "embedding";
// Frame count assumed when the `weights` constraint has no usable size in its last two dimensions.
constexpr std::int64_t fallbackWeightFrames = 589;

// Takes the last dimension as the element count, and the one before it when the last is below 1,
// as a flexible size may be. {1, 1, 160000} gives 160000 and {1, 589, 0} gives 589; an absent or
// empty shape gives the fallback.
std::int64_t resolveElementCount(const std::optional<MLMultiArrayConstraint>& constraint, std::int64_t fallback) {
    if (!constraint || constraint->shape.empty()) return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() >= 1) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] >= 1) return shape[shape.size() - 2];
    return fallback;
}

// Rank of the model input, searched in the same order as the constraint overload of
// sanitizedShape, so the fallback built from it fits the shape picked there. It can be 0 when the
// constraint describes nothing, which is why the constructor raises it to a minimum.
std::int64_t dimensionHint(const MLMultiArrayConstraint& constraint) {
    const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return static_cast<std::int64_t>(enumerated.front().size());
    if (!constraint.shape.empty()) return static_cast<std::int64_t>(constraint.shape.size());
    return static_cast<std::int64_t>(constraint.shapeConstraint.sizeRangeForDimension.size());
}

// Past its end the fallback repeats its last value, so a shape of higher rank still gets a number
// for every dimension.
std::int64_t fallbackAt(const Shape& fallback, std::size_t index) {
    if (fallback.empty()) return 1;
    return index < fallback.size() ? fallback[index] : fallback.back();
}

// Keeps each dimension that is at least 1 and fills the others from the fallback at the same
// index. {1, 0, -1} with fallback {1, 1, 160000} becomes {1, 1, 160000}. The result has the rank
// of `values`, or of the fallback when `values` is empty.
Shape sanitizedShape(const Shape& values, const Shape& fallback) {
    Shape shape;
    if (values.empty()) {
        for (const auto value : fallback) shape.push_back(std::max<std::int64_t>(value, 1));
        return shape;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        shape.push_back(values[i] >= 1 ? values[i] : std::max<std::int64_t>(fallbackAt(fallback, i), 1));
    }
    return shape;
}

// Picks the first source that has content: the first enumerated shape, then the plain shape, then
// the size ranges, then the fallback alone. Every dimension returned is at least 1, so an array
// can be allocated from it.
Shape sanitizedShape(const MLMultiArrayConstraint& constraint, const Shape& fallback) {
    const auto& enumerated = constraint.shapeConstraint.enumeratedShapes;
    if (!enumerated.empty() && !enumerated.front().empty()) return sanitizedShape(enumerated.front(), fallback);
    if (!constraint.shape.empty()) return sanitizedShape(constraint.shape, fallback);
    const auto& ranges = constraint.shapeConstraint.sizeRangeForDimension;
    if (!ranges.empty()) {
        Shape shape;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // The lower bound is the smallest size the model accepts here; an unusable bound of 0
            // gives way to the fallback.
            const std::int64_t lower = ranges[i].first;
            shape.push_back(std::max<std::int64_t>(lower >= 1 ? lower : fallbackAt(fallback, i), 1));
        }
        return shape;
    }
    return sanitizedShape(Shape{}, fallback);
}

// Ones everywhere but the last dimension: rank 4 and last 100 give {1, 1, 1, 100}. The rank must
// be at least 1, because back() on an empty vector is undefined.
Shape fallbackShape(std::int64_t rank, std::int64_t last) {
    Shape shape(static_cast<std::size_t>(rank), 1);
    shape.back() = last;
    return shape;
}

std::string joined(const Shape& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "\u00d7" : "") + std::to_string(shape[i]);
    return text;
}

// emitProfileLog is static and so cannot reach logger_; this instance is built on first use.
const AppLogger& profilingLogger() {
    static const AppLogger instance("OfflineEmbedding");
    return instance;
}

}  // namespace

OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(Model fbankModel, Model embeddingModel, PLDATransform pldaTransform,
                                                     OfflineDiarizerConfig config)
    : fbankModel_(std::move(fbankModel)), embeddingModel_(std::move(embeddingModel)),
      pldaTransform_(std::move(pldaTransform)), config_(std::move(config)), logger_("OfflineEmbedding"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // Logs the reason and hands back the error, leaving the `throw` to each call site.
    const auto refuse = [this](const char* reason) {
        logger_.error(reason);
        return OfflineDiarizationError::modelNotLoaded(reason);
    };
    // Held in a local for the whole constructor, because the iterator and the constraint reference
    // below point into it.
    const auto fbankInputs = fbankModel_->modelDescription().inputDescriptionsByName();
    const auto audio = fbankInputs.find(fbankInputName);
    if (audio == fbankInputs.end() || !audio->second.multiArrayConstraint) {
        throw refuse("FBANK model is missing `audio` multiarray input; required for offline pipeline");
    }
    const std::int64_t windowSamples = config_.samplesPerWindow();
    const auto& audioConstraint = *audio->second.multiArrayConstraint;
    // The smaller of the model's size and the configured window, at least 1. With a window of
    // 160000, a model taking 80000 samples gives 80000, and one taking 480000 gives 160000, the
    // rest of its input staying zero.
    audioSampleCount_ = std::max<std::int64_t>(1, std::min(resolveElementCount(audioConstraint, windowSamples), windowSamples));
    // The fallback has at least three dimensions, so a constraint without any shape information
    // yields {1, 1, audioSampleCount_}.
    fbankInputShape_ = sanitizedShape(audioConstraint,
                                      fallbackShape(std::max<std::int64_t>(3, dimensionHint(audioConstraint)), audioSampleCount_));

    const auto fbankOutputs = fbankModel_->modelDescription().outputDescriptionsByName();
    const auto features = fbankOutputs.find(fbankOutputName);
    if (features == fbankOutputs.end() || features->second.type != MLFeatureType::multiArray) {
        throw refuse("FBANK model missing `fbank_features` multiarray output");
    }
    const auto embeddingInputs = embeddingModel_->modelDescription().inputDescriptionsByName();
    const auto fbankInput = embeddingInputs.find(fbankFeatureName);
    if (fbankInput == embeddingInputs.end() || fbankInput->second.type != MLFeatureType::multiArray) {
        throw refuse("Embedding model missing `fbank_features` multiarray input");
    }
    const auto weights = embeddingInputs.find(weightInputName);
    // The constraint itself is required here, not just the feature type, since the frame count and
    // the input shape are read from it.
    if (weights == embeddingInputs.end() || !weights->second.multiArrayConstraint) {
        throw refuse("Embedding model missing `weights` multiarray input");
    }
    const auto& weightConstraint = *weights->second.multiArrayConstraint;
    weightFrameCount_ = std::max<std::int64_t>(1, resolveElementCount(weightConstraint, fallbackWeightFrames));
    // Works like the audio shape but with a minimum rank of two: without shape information it is
    // {1, weightFrameCount_}.
    weightInputShape_ = sanitizedShape(
        weightConstraint, fallbackShape(std::max<std::int64_t>(2, dimensionHint(weightConstraint)), weightFrameCount_));
    // A configured batch size of 0 becomes 1 and one of 100 becomes 32.
    modelBatchLimit_ = std::clamp<std::int64_t>(config_.embedding.batchSize, 1, 32);
    if (!embeddingModel_->modelDescription().outputDescriptionsByName().contains(embeddingOutputName)) {
        throw refuse("Embedding model missing `embedding` multiarray output");
    }
    logger_.debug(std::string("Offline embedding configured with FBANK input ") + fbankInputName + "[" +
                  joined(fbankInputShape_) + "] \u2192 " + fbankOutputName + "; embedding consumes " + fbankFeatureName +
                  " + " + weightInputName + "[" + joined(weightInputShape_) + "] (frames=" +
                  std::to_string(weightFrameCount_) + "), maxBatch=" + std::to_string(modelBatchLimit_) +
                  ", output=" + embeddingOutputName);
}

OfflineEmbeddingExtractor::Array OfflineEmbeddingExtractor::alignedInput(const Shape& shape, std::span<const float> values,
                                                                         std::int64_t limit) const {
    auto array = memoryOptimizer_->createAlignedArray(shape, MLMultiArrayDataType::float32);
    // Cleared first because a short input overwrites just the front; the tail has to read as
    // silence or as zero weight.
    resetData(*array, 0);
    // Three bounds apply: the room in the array, the caller's limit and the values given. 48000
    // samples for an array and limit of 160000 write 48000 and leave 112000 zeros; an empty input
    // writes nothing.
    const auto count = std::min({array->count(), limit, static_cast<std::int64_t>(values.size())});
    if (count > 0) array->writeFloats(0, values.first(static_cast<std::size_t>(count)));
    return array;
}

OfflineEmbeddingExtractor::Array OfflineEmbeddingExtractor::prepareFbankInput(std::span<const float> samples) const {
    return alignedInput(fbankInputShape_, samples, audioSampleCount_);
}

OfflineEmbeddingExtractor::Array OfflineEmbeddingExtractor::prepareWeightsInput(std::span<const float> weights) const {
    return alignedInput(weightInputShape_, weights, weightFrameCount_);
}

std::vector<OfflineEmbeddingExtractor::Array> OfflineEmbeddingExtractor::runFbankBatch(
    const std::vector<Array>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<std::shared_ptr<platform::coreml::MLFeatureProvider>> providers;
    for (const auto& array : audioArrays) {
        providers.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
            ZeroCopyDiarizerFeatureProvider::Features{{fbankInputName, MLFeatureValue(array)}}));
        prefetchToNeuralEngine(*array);
    }
    const auto results = platform::coreml::predictions(*fbankModel_, platform::coreml::MLArrayBatchProvider(std::move(providers)));
    const auto count = static_cast<std::int64_t>(audioArrays.size());
    // Checked before the results are read by index, as outputs are matched to inputs purely by
    // position.
    if (results->count() != count) {
        throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results->count()) +
                                                        " outputs for " + std::to_string(count) + " inputs");
    }
    std::vector<Array> outputs;
    for (std::int64_t i = 0; i < count; ++i) {
        auto features = results->features(i)->multiArray(fbankOutputName);
        // One missing output fails the whole batch, so callers never receive a shorter list or a
        // null entry.
        if (!features) {
            throw OfflineDiarizationError::processingFailed(std::string("FBANK model missing ") + fbankOutputName +
                                                            " output at batch index " + std::to_string(i));
        }
        outputs.push_back(std::move(features));
    }
    return outputs;
}

// A batch of one, so single windows go through the same checks as batched ones.
OfflineEmbeddingExtractor::Array OfflineEmbeddingExtractor::runFbankModel(const Array& audioArray) const {
    auto outputs = runFbankBatch({audioArray});
    if (outputs.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
    return outputs.front();
}

std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const Array& fbankFeatures,
                                                                const Array& weightsArray) const {
    const ZeroCopyDiarizerFeatureProvider input(
        {{fbankFeatureName, MLFeatureValue(fbankFeatures)}, {weightInputName, MLFeatureValue(weightsArray)}});
    prefetchToNeuralEngine(*fbankFeatures);
    prefetchToNeuralEngine(*weightsArray);
    const auto output = embeddingModel_->prediction(input);
    // A null prediction and a prediction without the embedding array both end in the error below.
    const auto embedding = output ? output->multiArray(embeddingOutputName) : nullptr;
    if (!embedding) {
        throw OfflineDiarizationError::processingFailed(std::string("Embedding model missing ") + embeddingOutputName +
                                                        " output");
    }
    return embedding->floats();
}

std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    // Seconds become sample positions in double arithmetic, and the clamping is done there too, so
    // a very large end time is cut to the recording's length before any integer conversion.
    const auto rate = static_cast<double>(config_.segmentation.sampleRate);
    const double first = std::round(rate * startSeconds);
    const double last = std::round(rate * endSeconds);
    const std::int64_t window = config_.samplesPerWindow();
    const double start = std::max(0.0, first);
    const double end = std::min(static_cast<double>(audioSource.sampleCount()), last);
    const double length = std::min(end - start, static_cast<double>(window));
    // Rejects spans that round to nothing, lie outside the recording or run backwards. At 16000
    // Hz, 1.0 s to 1.00001 s rounds to 16000 on both sides and fails.
    if (!(length >= 1)) {
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" +
                                                        platform::foundation::description(startSeconds) + "s, " +
                                                        platform::foundation::description(endSeconds) + "s)");
    }
    // Converting is in range now: the length lies between 1 and the window, and the start lies
    // before the end of the recording.
    const auto n = static_cast<std::int64_t>(length);
    std::vector<float> samples(static_cast<std::size_t>(window), 0.0f);
    audioSource.copySamples(samples, static_cast<std::int64_t>(start), n);
    const auto features = runFbankModel(prepareFbankInput(std::span<const float>(samples).first(static_cast<std::size_t>(n))));
    // Scales the covered part of the window to weight frames: 40000 of 160000 samples with 589
    // frames is 147.25, rounded to 147. The lower bound of 1 keeps a very short span from
    // producing weights that are all zero.
    const auto active = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::round(static_cast<double>(n) / static_cast<double>(window) *
                                             static_cast<double>(weightFrameCount_))),
        1, weightFrameCount_);
    std::vector<float> weights(static_cast<std::size_t>(weightFrameCount_), 0.0f);
    std::fill(weights.begin(), weights.begin() + active, 1.0f);
    return runEmbeddingModel(features, prepareWeightsInput(weights));
}

void OfflineEmbeddingExtractor::emitProfileLog(const std::string& message) {
    const std::string line = "[Profiling] " + message + "\n";
    // The flush is checked as well, since buffered output can be accepted by fwrite and still fail
    // when it is written out.
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0) {
        profilingLogger().warning("Failed to write profiling log: could not write to standard error");
    }
}

}  // namespace sonavox
