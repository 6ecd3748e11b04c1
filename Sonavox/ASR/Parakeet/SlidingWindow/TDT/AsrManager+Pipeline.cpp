/*
 * Turns one window of samples into a decoded hypothesis: the samples become a named model input,
 * the front-end predictions turn that into encoder frames, and the decoder for the installed
 * version reads those frames. The models travel as one set through the private overloads, so the
 * passes of a window agree with each other. The decoder state is the mutable thread through it
 * all: a pass advances it, which is why a retry of an empty window has to start from a copy taken
 * before the first pass. The audio buffer comes from a shared cache and is held until its pass is
 * over.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+Pipeline.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "Sonavox/Shared/MLArrayCache.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Pipeline = AsrManager::Pipeline;
using Policy = Pipeline::InferenceLengthPolicy;

constexpr std::int64_t samplesPerFrame = ASRConstants::samplesPerEncoderFrame;
// 0.2 s at 16 kHz.
constexpr std::int64_t tailTrimSamples = 3200;
// Equal to the shortest window that is retried, so in a retry the trimmed length never exceeds the
// declared length. Lowering `minimumRecoverySamples` alone would break that: a declared 20,000
// samples would be "trimmed" up to the floor.
constexpr std::int64_t trimmedLengthFloor = 32000;
constexpr std::int64_t minimumRecoverySamples = 32000;
constexpr float minimumRecoveryRms = 0.003f;
// Compared with the mean over a retry's tokens, not with each token.
constexpr float minimumCredibleConfidence = 0.7f;
// Frame alignment stays within one 240,000-sample window: 187 frames at most.
constexpr std::int64_t maxAlignedFrames = 187;

// Squares taken in single precision, summed in double. Independent partial sums let the loop
// run in vector lanes; the total differs from a running sum in the last bits at most.
double sumOfSquares(std::span<const float> values) {
    constexpr std::size_t lanes = 32;
    std::array<double, lanes> partial{};
    std::size_t i = 0;
    // Whole blocks of 32 only: for 70 values `i` stops at 64 and the last loop adds the remaining
    // 6. Writing the bound as `i + lanes` also keeps spans shorter than a block from wrapping the
    // unsigned size.
    for (; i + lanes <= values.size(); i += lanes) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const float value = values[i + lane];
            partial[lane] += static_cast<double>(value * value);
        }
    }
    double sum = 0;
    for (const double part : partial) sum += part;
    for (; i < values.size(); ++i) sum += static_cast<double>(values[i] * values[i]);
    return sum;
}

// Rounds up, so a partly filled frame counts as a whole one; 0 samples give 0 frames. With frames
// of 1,280 samples, for example, 1,281 samples need 2.
std::int64_t framesCovering(std::int64_t samples) { return (samples + samplesPerFrame - 1) / samplesPerFrame; }

// Where a trimmed tail cuts a window of `actualLength` samples.
std::int64_t trimmedLength(std::int64_t actualLength) {
    // The floor is applied before rounding down to whole frames. With 1,280-sample frames, 50,000
    // samples lose 3,200, leaving 46,800, which rounds down to 36 frames or 46,080 samples. A
    // length below the floor comes out longer than it went in, which callers have to allow for.
    return std::max(actualLength - tailTrimSamples, trimmedLengthFloor) / samplesPerFrame * samplesPerFrame;
}

// The configuration with the installed version's blank id and encoder width.
ASRConfig decoderConfig(const ASRConfig& config, AsrModelVersion version) {
    auto tdtConfig = config.tdtConfig();
    tdtConfig.blankId = blankId(version);
    // The other settings are handed on by position and unchanged. The decoders see only this
    // rebuilt object, so a setting added to `ASRConfig` has to be passed here as well to reach
    // them.
    return ASRConfig(config.sampleRate(), std::move(tdtConfig), encoderHiddenSize(version),
                     config.parallelChunkConcurrency(), config.streamingEnabled(), config.streamingThreshold(),
                     config.melChunkContextOverride(), config.dualDecodeArbitration(), config.seamGapRepair(),
                     config.seamGapRepairMinGapSeconds());
}

// Copies a provider's features into a map that can be edited and wrapped again. Names without a
// value are left out.
std::map<std::string, MLFeatureValue> features(const MLFeatureProvider& provider) {
    std::map<std::string, MLFeatureValue> values;
    for (const auto& name : provider.featureNames()) {
        if (auto value = provider.featureValue(name)) values.emplace(name, std::move(*value));
    }
    return values;
}

std::string joinedSorted(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Gives the borrowed audio input back to the shared cache however the pass ends.
class BorrowedAudio {
public:
    // Takes over the duty to return the array. Copying is deleted because two owners would return
    // the same array twice, and the cache could then lend it to two passes at once.
    explicit BorrowedAudio(std::shared_ptr<MLMultiArray> array) : array_(std::move(array)) {}
    ~BorrowedAudio() { sharedMLArrayCache().returnArray(std::move(array_)); }
    BorrowedAudio(const BorrowedAudio&) = delete;
    BorrowedAudio& operator=(const BorrowedAudio&) = delete;

    float* samples() const { return array_->data<float>(); }

private:
    std::shared_ptr<MLMultiArray> array_;
};

}  // namespace

// Single changes come before combinations, and the order matters because the first credible result
// ends the search.
const std::array<Policy, 5> Pipeline::emptyDecodeRecoveryPolicies{
    Policy::encoderFull, Policy::preprocessorFull, Policy::trimmedTail, Policy::encoderFull | Policy::trimmedTail,
    Policy::preprocessorFull | Policy::trimmedTail};

std::string Pipeline::InferenceLengthPolicy::description() const {
    std::string text;
    // The names follow this list, not the order in which options were combined: a raw value of 5
    // (1 | 4) reads "encoderFull+trimmedTail".
    for (const auto& [option, name] : {std::pair{encoderFull, "encoderFull"}, std::pair{preprocessorFull, "preprocessorFull"},
                                       std::pair{trimmedTail, "trimmedTail"}}) {
        if (contains(option)) text += (text.empty() ? "" : "+") + std::string(name);
    }
    return text.empty() ? "actual" : text;
}

Pipeline::InferenceResult Pipeline::executeMLInferenceWithTimings(const AsrManager& manager,
                                                                 std::span<const float> samples, WindowLength length,
                                                                 TdtDecoderState& decoderState,
                                                                 const TdtDecodingOptions& options, std::stop_token stop) {
    const auto effectiveLength = length.originalLength.value_or(static_cast<std::int64_t>(samples.size()));
    // One set for every pass of the window, whatever is installed meanwhile.
    const auto models = manager.installed();
    // The snapshot is cheap; whether the window holds enough signal to recover is asked only of
    // an empty decode.
    std::optional<TdtDecoderState> snapshot;
    // Has to be taken before the first pass, which changes `decoderState` in place. Other model
    // versions get no snapshot, and that alone keeps them out of the recovery below.
    if (models.models && isV3Family(models.models->version())) snapshot = TdtDecoderState::from(decoderState);
    const auto pass = [&](InferenceLengthPolicy policy, TdtDecoderState& state) {
        return runInference(manager, models, samples, length, policy, state, options, stop);
    };

    auto first = pass({}, decoderState);
    // The cheap tests come first; the signal level, which reads the whole window, is computed only
    // when the other three leave recovery open.
    if (!first.hypothesis.ySequence.empty() || !first.hypothesis.suppressedTokens.empty() || !snapshot ||
        !shouldRecoverEmptyDecode(samples, effectiveLength)) {
        return first;
    }
    for (const auto policy : emptyDecodeRecoveryPolicies) {
        // Each policy gets a fresh copy, so what a rejected attempt did to its state cannot leak
        // into the next one.
        auto trial = TdtDecoderState::from(*snapshot);
        auto attempt = pass(policy, trial);
        // An attempt that decodes to nothing fails this test too. Exceptions are not caught here,
        // so a cancellation or model error during a retry ends the whole call.
        if (!recoveryIsCredible(attempt.hypothesis)) continue;
        manager.logger_.info("Empty decode of " +
                             platform::foundation::formatFixed(static_cast<double>(effectiveLength) / 16000.0, 1) +
                             " s of speech recovered with the " + policy.description() + " length policy (#909): " +
                             std::to_string(attempt.hypothesis.ySequence.size()) + " tokens");
        // Result and state must be replaced together, as the next window continues from the state
        // that belongs to the returned tokens.
        decoderState = std::move(trial);
        return attempt;
    }
    // No attempt was credible: the empty result stands, and `decoderState` stays as the first pass
    // left it.
    return first;
}

Pipeline::InferenceResult Pipeline::runInference(const AsrManager& manager, std::span<const float> samples,
                                                 WindowLength length, InferenceLengthPolicy lengthPolicy,
                                                 TdtDecoderState& decoderState, const TdtDecodingOptions& options,
                                                 std::stop_token stop) {
    // Reads the installed models anew on every call. Callers that need several passes over the
    // same set use the private overload, as `executeMLInferenceWithTimings` does.
    return runInference(manager, manager.installed(), samples, length, lengthPolicy, decoderState, options,
                        std::move(stop));
}

Pipeline::InferenceResult Pipeline::runInference(const AsrManager& manager, const Installed& models,
                                                 std::span<const float> samples, WindowLength length,
                                                 InferenceLengthPolicy lengthPolicy, TdtDecoderState& decoderState,
                                                 const TdtDecodingOptions& options, std::stop_token stop) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const auto original = length.originalLength.value_or(count);
    const bool trimsTail = lengthPolicy.contains(InferenceLengthPolicy::trimmedTail);
    const auto actualLength = trimsTail ? trimmedLength(original) : original;

    // `preprocessorFull` changes only the declared length. Combined with `trimmedTail`, the
    // preprocessor is told the whole array is valid, but the tail it reads has been zeroed below.
    const auto input = preparePreprocessorInput(
        samples, lengthPolicy.contains(InferenceLengthPolicy::preprocessorFull) ? std::nullopt
                                                                               : std::optional(actualLength));
    // Declared right after the input is built so that the throws and cancellation checks below
    // still return the array. It lives until the decode is done.
    const BorrowedAudio audio(input.multiArray("audio_signal"));
    if (trimsTail && actualLength < count) {
        // Zeroes from the cut to the end of the real audio; anything after `original` is left
        // alone. The outer `max` keeps the range from running backwards when the length floor has
        // put the cut beyond `original`, and the `min` keeps it inside the array when `original`
        // exceeds the sample count.
        std::fill(audio.samples() + actualLength, audio.samples() + std::max(actualLength, std::min(original, count)), 0.0f);
    }

    if (!models.preprocessor) throw ASRError::notInitialized();
    platform::concurrency::checkCancellation(stop);
    std::shared_ptr<MLFeatureProvider> output = models.preprocessor->prediction(input, models.predictionOptions);
    // Without a separate encoder the preprocessor's own output must already hold "encoder" and
    // "encoder_length". `encoderFull` then has no effect, since there is no mel length to
    // override.
    if (models.encoder) {
        auto encoderInput = prepareEncoderInput(*models.encoder, std::move(output), input);
        if (lengthPolicy.contains(InferenceLengthPolicy::encoderFull)) {
            encoderInput = declaringFullMelLength(std::move(encoderInput));
        }
        platform::concurrency::checkCancellation(stop);
        output = models.encoder->prediction(*encoderInput, models.predictionOptions);
    }

    const auto encoderOutput = extractFeatureValue(*output, "encoder", "Invalid encoder output");
    const auto lengths = extractFeatureValue(*output, "encoder_length", "Invalid encoder output length");
    // Checked before element 0 is read, as an empty array has none.
    if (lengths->count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
    const auto encoderSequenceLength = static_cast<std::int64_t>(lengths->get(0));
    // The caller's frame count describes the untrimmed audio, so a trimmed pass ignores it and
    // counts from the cut. The cut lies on a frame boundary, so the rounding up adds nothing
    // there.
    const auto actualFrames =
        trimsTail ? framesCovering(actualLength) : length.actualAudioFrames.value_or(framesCovering(actualLength));

    auto hypothesis = tdtDecodeWithTimings(manager, models, encoderOutput, encoderSequenceLength, actualFrames,
                                           decoderState, options, std::move(stop));
    return {std::move(hypothesis), encoderSequenceLength};
}

TdtHypothesis Pipeline::tdtDecodeWithTimings(const AsrManager& manager, const std::shared_ptr<MLMultiArray>& encoderOutput,
                                             std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                             TdtDecoderState& decoderState, const TdtDecodingOptions& options,
                                             std::stop_token stop) {
    // Like the public `runInference`, this takes whatever set is installed at the time of the
    // call.
    return tdtDecodeWithTimings(manager, manager.installed(), encoderOutput, encoderSequenceLength, actualAudioFrames,
                                decoderState, options, std::move(stop));
}

TdtHypothesis Pipeline::tdtDecodeWithTimings(const AsrManager& manager, const Installed& models,
                                             const std::shared_ptr<MLMultiArray>& encoderOutput,
                                             std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                             TdtDecoderState& decoderState, const TdtDecodingOptions& options,
                                             std::stop_token stop) {
    // The vocabulary is not part of this check; it is dereferenced only on the v3 path below.
    if (!models.models || !models.decoder || !models.joint) throw ASRError::notInitialized();
    const auto version = models.models->version();
    const auto config = decoderConfig(manager.config_, version);
    const std::optional<std::unordered_set<std::int64_t>> punctuation(models.punctuationTokenIds);

    // The Japanese version shares the v3 decoder but passes it neither a vocabulary nor a language
    // hint.
    if (isV3Family(version) || version == AsrModelVersion::tdtJa) {
        std::optional<std::reference_wrapper<const Vocabulary>> vocabulary;
        // A copy, because the hint may have to be cleared and the caller's options are const.
        auto decoding = options;
        if (version == AsrModelVersion::tdtJa) {
            if (decoding.language) {
                manager.logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                                      "Latin/Cyrillic only; Japanese output is always kept.");
            }
            decoding.language.reset();
        } else {
            // Holds a reference, not a copy, so `models` must stay alive until the decode returns.
            vocabulary = *models.vocabulary;
        }
        TdtDecoderV3 decoder(config, TdtModelInference{});
        return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, *models.decoder,
                                         *models.joint, decoderState, decoding, vocabulary, punctuation,
                                         std::move(stop));
    }
    // The hint is only logged here; the options go on to the decoder unchanged.
    if (options.language) {
        manager.logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                              std::string(name(version)) + ".");
    }
    const TdtDecoderV2 decoder(config);
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, *models.decoder,
                                     *models.joint, decoderState, options, punctuation, std::move(stop));
}

// Builds what the encoder declares as its inputs. When the preprocessor's output covers all of
// them it is passed on as it is; otherwise a new provider is put together, with gaps filled from
// the preprocessor's own input.
std::shared_ptr<MLFeatureProvider> Pipeline::prepareEncoderInput(const platform::coreml::MLModel& encoder,
                                                                   std::shared_ptr<MLFeatureProvider> preprocessorOutput,
                                                                   const MLFeatureProvider& originalInput) {
    const auto& inputs = encoder.modelDescription().inputs;
    const bool complete = std::ranges::all_of(
        inputs, [&](const auto& input) { return preprocessorOutput->featureValue(input.name).has_value(); });
    if (complete) return preprocessorOutput;

    std::map<std::string, MLFeatureValue> values;
    for (const auto& input : inputs) {
        // The preprocessor's output wins when both providers have a feature of this name.
        auto value = preprocessorOutput->featureValue(input.name);
        if (!value) value = originalInput.featureValue(input.name);
        if (!value) {
            // Lists what both sources offered; the names come from ordered sets, so the text is
            // the same for the same providers.
            throw ASRError::processingFailed("Missing required encoder input: " + input.name + ". Available inputs: " +
                                             joinedSorted(preprocessorOutput->featureNames()) + ", " +
                                             "fallback inputs: " + joinedSorted(originalInput.featureNames()));
        }
        values.emplace(input.name, std::move(*value));
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

std::shared_ptr<MLFeatureProvider> Pipeline::declaringFullMelLength(std::shared_ptr<MLFeatureProvider> provider) {
    const auto mel = provider->multiArray("mel");
    const auto melLength = provider->multiArray("mel_length");
    if (!mel || !melLength || mel->shape().size() != 3) return provider;
    auto values = features(*provider);
    // The last mel dimension is the frame count: a mel of shape [1, 80, 1000] declares 1000. Shape
    // and data type are taken from the old "mel_length" so that the replacement still fits the
    // encoder's input. The provider passed in is not modified.
    values.insert_or_assign("mel_length", MLFeatureValue(createScalarArray(mel->shape().back(), melLength->shape(),
                                                                           melLength->dataType())));
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

Pipeline::FrameAlignedAudio Pipeline::frameAlignedAudio(std::span<const float> samples, bool allowAlignment) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const auto frames = framesCovering(count);
    // Starts as an unpadded copy, which is the result when no alignment takes place.
    // `frameAlignedLength` is then just the sample count and need not be a multiple of the frame
    // size.
    FrameAlignedAudio aligned{{samples.begin(), samples.end()}, count};
    // With 1,280-sample frames, 100,000 samples need 79 frames and are padded to 101,120. A window
    // of 239,999 would need 188, above the limit, and stays as it is.
    if (allowAlignment && count % samplesPerFrame != 0 && frames <= maxAlignedFrames) {
        aligned.frameAlignedLength = frames * samplesPerFrame;
        aligned.samples.resize(static_cast<std::size_t>(aligned.frameAlignedLength), 0.0f);
    }
    return aligned;
}

bool Pipeline::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
    const auto count = std::min(static_cast<std::int64_t>(samples.size()), actualLength);
    // Also keeps zero and negative lengths away from the division and the unsigned cast below.
    if (count < minimumRecoverySamples) return false;
    // For the shortest accepted window the squares must add up to about 0.288, which is 0.003
    // squared times 32,000. A NaN sample makes the comparison false, so such a window is not
    // retried.
    return std::sqrt(sumOfSquares(samples.first(static_cast<std::size_t>(count))) / static_cast<double>(count)) >=
           static_cast<double>(minimumRecoveryRms);
}

bool Pipeline::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    // A single token is rejected whatever its confidence. The second test keeps the mean from
    // dividing by zero.
    if (hypothesis.ySequence.size() < 2 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0;
    for (const float confidence : hypothesis.tokenConfidences) sum += confidence;
    // Confidences of 0.9 and 0.6 average 0.75 and pass; 0.8 and 0.5 average 0.65 and fail.
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= minimumCredibleConfidence;
}

MLDictionaryFeatureProvider AsrManager::Pipeline::preparePreprocessorInput(std::span<const float> audioSamples,
                                                                 std::optional<std::int64_t> actualLength) {
    const auto count = static_cast<std::int64_t>(audioSamples.size());
    auto audio = sharedMLArrayCache().getArray({1, count}, MLMultiArrayDataType::float32);
    // Writes all N elements, so nothing an earlier borrower left in the cached array can reach the
    // model.
    std::copy(audioSamples.begin(), audioSamples.end(), audio->data<float>());
    auto length = createScalarArray(actualLength.value_or(count), {1}, MLMultiArrayDataType::int32);
    return MLDictionaryFeatureProvider({{"audio_signal", std::move(audio)}, {"audio_length", std::move(length)}});
}

std::shared_ptr<MLMultiArray> AsrManager::Pipeline::createScalarArray(std::int64_t value, const std::vector<std::int64_t>& shape,
                                                            MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    // The value passes through a double, which is exact for integers up to 2^53, far above any
    // sample or frame count used here.
    array->set(0, static_cast<double>(value));
    return array;
}

std::shared_ptr<MLMultiArray> AsrManager::Pipeline::extractFeatureValue(const MLFeatureProvider& provider, const std::string& key,
                                                              const std::string& errorMessage) {
    auto array = provider.multiArray(key);
    // Turns an absent feature into an error at once, so callers can use the returned pointer
    // without a null check.
    if (!array) throw ASRError::processingFailed(errorMessage);
    return array;
}

std::unordered_map<std::string, std::shared_ptr<MLMultiArray>> AsrManager::Pipeline::extractFeatureValues(
    const MLFeatureProvider& provider, const std::vector<FeatureKey>& keys) {
    std::unordered_map<std::string, std::shared_ptr<MLMultiArray>> arrays;
    // The suffix is appended directly and has to bring its own leading space: key "mel" with
    // suffix " output" gives "Missing mel output".
    for (const auto& [key, errorSuffix] : keys) arrays[key] = extractFeatureValue(provider, key, "Missing " + key + errorSuffix);
    return arrays;
}

}  // namespace sonavox
