#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecodingOptions.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {

// One pass over one window of audio: preprocessor, encoder and decoder, with the recovery of
// empty decodes and the helpers that shape the models' inputs and read their outputs. The
// manager's entry points and the chunk processor run windows through here.
struct AsrManager::Pipeline {
    // What the preprocessor and the encoder are told about a window's length.
    struct InferenceLengthPolicy {
        // The encoder takes every mel frame it receives as valid.
        static const InferenceLengthPolicy encoderFull;
        // The preprocessor is told the whole array's length.
        static const InferenceLengthPolicy preprocessorFull;
        // The last 0.2 s before the actual length (never below 2 s, in whole frames) is zeroed
        // and cut off.
        static const InferenceLengthPolicy trimmedTail;

        int rawValue = 0;

        bool contains(InferenceLengthPolicy other) const { return (rawValue & other.rawValue) == other.rawValue; }
        // The options' names joined with "+", "actual" for none.
        std::string description() const;

        friend constexpr InferenceLengthPolicy operator|(InferenceLengthPolicy a, InferenceLengthPolicy b) {
            return {a.rawValue | b.rawValue};
        }
        bool operator==(const InferenceLengthPolicy&) const = default;
    };

    // Tried in order when a window of speech decodes to nothing.
    static const std::array<InferenceLengthPolicy, 5> emptyDecodeRecoveryPolicies;

    // How much of a window is audio: its first `originalLength` samples (default: all), and
    // `actualAudioFrames` encoder frames (default: the frames covering them).
    struct WindowLength {
        std::optional<std::int64_t> originalLength;
        std::optional<std::int64_t> actualAudioFrames;
    };

    struct InferenceResult {
        TdtHypothesis hypothesis;
        std::int64_t encoderSequenceLength;
    };

    struct FrameAlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength;
    };

    struct FeatureKey {
        std::string key;
        // Follows "Missing " + key in the error of an absent feature.
        std::string errorSuffix;
    };

    // One window through `runInference`, with the models installed on `manager` taken once for
    // every pass. When a v3-family window of at least 2 s of signal decodes to nothing (not even
    // suppressed tokens), each recovery policy runs on a copy of the state as it was before, and
    // the first credible result replaces the result and the caller's state.
    static InferenceResult executeMLInferenceWithTimings(const AsrManager& manager, std::span<const float> samples,
                                                         WindowLength length, TdtDecoderState& decoderState,
                                                         const TdtDecodingOptions& options, std::stop_token stop = {});
    // Preprocessor, encoder and decoder over one window. The stop is checked before each of the
    // two front-end predictions.
    static InferenceResult runInference(const AsrManager& manager, std::span<const float> samples, WindowLength length,
                                        InferenceLengthPolicy lengthPolicy, TdtDecoderState& decoderState,
                                        const TdtDecodingOptions& options, std::stop_token stop = {});
    // The decoder of the installed version over one encoder output. Language hints reach only the
    // v3 family's script filter.
    static TdtHypothesis tdtDecodeWithTimings(const AsrManager& manager,
                                              const std::shared_ptr<platform::coreml::MLMultiArray>& encoderOutput,
                                              std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                              TdtDecoderState& decoderState, const TdtDecodingOptions& options,
                                              std::stop_token stop = {});

    // "audio_signal" [1, N] from the shared array cache (give it back after the pass) and
    // "audio_length", `actualLength` or N.
    static platform::coreml::MLDictionaryFeatureProvider preparePreprocessorInput(std::span<const float> audioSamples,
                                                                                  std::optional<std::int64_t> actualLength);
    // A zero-filled array whose element 0 is `value`.
    static std::shared_ptr<platform::coreml::MLMultiArray> createScalarArray(
        std::int64_t value, const std::vector<std::int64_t>& shape, platform::coreml::MLMultiArrayDataType dataType);
    // The provider with "mel_length" set to the number of mel frames; unchanged without a
    // three-dimensional "mel" and a "mel_length".
    static std::shared_ptr<platform::coreml::MLFeatureProvider> declaringFullMelLength(
        std::shared_ptr<platform::coreml::MLFeatureProvider> provider);
    // The samples zero-padded to whole encoder frames, when allowed and the result stays within
    // one window.
    static FrameAlignedAudio frameAlignedAudio(std::span<const float> samples, bool allowAlignment);
    // At least 2 s with an RMS of at least 0.003 within the first `actualLength` samples.
    static bool shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength);
    // At least two tokens with a mean confidence of at least 0.7.
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);

    // The named array of a model output; `ASRError::processingFailed(errorMessage)` when absent.
    static std::shared_ptr<platform::coreml::MLMultiArray> extractFeatureValue(
        const platform::coreml::MLFeatureProvider& provider, const std::string& key, const std::string& errorMessage);
    // The named arrays of a model output, by key; the first absent one fails as above.
    static std::unordered_map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> extractFeatureValues(
        const platform::coreml::MLFeatureProvider& provider, const std::vector<FeatureKey>& keys);

private:
    static InferenceResult runInference(const AsrManager& manager, const Installed& models,
                                        std::span<const float> samples, WindowLength length,
                                        InferenceLengthPolicy lengthPolicy, TdtDecoderState& decoderState,
                                        const TdtDecodingOptions& options, std::stop_token stop);
    static TdtHypothesis tdtDecodeWithTimings(const AsrManager& manager, const Installed& models,
                                              const std::shared_ptr<platform::coreml::MLMultiArray>& encoderOutput,
                                              std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                              TdtDecoderState& decoderState, const TdtDecodingOptions& options,
                                              std::stop_token stop);
    static std::shared_ptr<platform::coreml::MLFeatureProvider> prepareEncoderInput(
        const platform::coreml::MLModel& encoder, std::shared_ptr<platform::coreml::MLFeatureProvider> preprocessorOutput,
        const platform::coreml::MLFeatureProvider& originalInput);
};

constexpr AsrManager::Pipeline::InferenceLengthPolicy AsrManager::Pipeline::InferenceLengthPolicy::encoderFull{1};
constexpr AsrManager::Pipeline::InferenceLengthPolicy AsrManager::Pipeline::InferenceLengthPolicy::preprocessorFull{2};
constexpr AsrManager::Pipeline::InferenceLengthPolicy AsrManager::Pipeline::InferenceLengthPolicy::trimmedTail{4};

}  // namespace sonavox
