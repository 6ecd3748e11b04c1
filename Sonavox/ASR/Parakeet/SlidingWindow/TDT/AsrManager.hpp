#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Sonavox/ASR/Parakeet/ASRConfig.hpp"
#include "Sonavox/ASR/Parakeet/ASRResult.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+TokenProcessing.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/ProgressEmitter.hpp"
#include "Sonavox/Shared/TokenLanguageFilter.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLPredictionOptions.hpp"

namespace sonavox {

struct ChunkProcessor;

// The Parakeet engine's entry point: one installed model set and the transcription of 16 kHz
// audio into text with token timings. Audio of at most one model window (240,000 samples) is
// decoded in one pass. Longer audio, and files read through a disk-backed store, are for the
// chunk processor, whose chunks run on worker clones sharing this manager's models.
//
// Every operation may be called from any thread. The lock guards only the installed models and
// vocabulary: each pass takes them at its start, and runs its predictions and the decoding loop
// without it, so calls on one manager and on its clones decode in parallel. Decoder states belong
// to the callers.
class AsrManager {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;
    using Clock = std::chrono::steady_clock;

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

    struct InferenceResult {
        TdtHypothesis hypothesis;
        std::int64_t encoderSequenceLength;
    };

    struct FrameAlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength;
    };

    // What one window of a sliding-window stream adds to the tokens the stream holds.
    struct TranscribedChunk {
        std::vector<std::int64_t> tokens;
        // Encoder frames within the window (frame 0 is its first sample).
        std::vector<std::int64_t> timestamps;
        std::vector<float> confidences;
        std::int64_t encoderSequenceLength;
        // How many of the stream's tokens, counted from the end, the window decodes again: the
        // caller drops them before appending `tokens`.
        std::int64_t droppedPreviousTokens;
    };

    AsrManager(ASRConfig config, std::optional<AsrModels> models);
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    const ASRConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }

    // Installs a set, replacing any earlier one.
    void loadModels(AsrModels models);
    // Null when no set is installed.
    std::shared_ptr<const AsrModels> asrModels() const;
    // Records a set as installed, leaving the models, vocabulary and punctuation as they are.
    void setAsrModels(std::shared_ptr<const AsrModels> models);
    Model preprocessorModel() const;
    Model encoderModel() const;
    Model decoderModel() const;
    Model jointModel() const;
    void setPreprocessorModel(Model model);
    void setEncoderModel(Model model);
    void setDecoderModel(Model model);
    void setJointModel(Model model);
    // Token id to vocabulary piece; kept by `cleanup`.
    std::shared_ptr<const Vocabulary> vocabulary() const;
    void setVocabulary(Vocabulary vocabulary);
    std::unordered_set<std::int64_t> punctuationTokenIds() const;
    void setPunctuationTokenIds(std::unordered_set<std::int64_t> ids);
    // Options of the preprocessor and encoder predictions; none of their outputs is backed unless
    // set here (backings are shared by every pass of this manager).
    platform::coreml::MLPredictionOptions predictionOptions() const;
    void setPredictionOptions(platform::coreml::MLPredictionOptions options);

    // 1 for tdtCtc110m, else 2 (also with no set installed).
    std::int64_t decoderLayerCount() const;
    std::optional<AsrModelVersion> modelVersion() const;
    std::int64_t parallelChunkConcurrency() const;
    // Long audio reads left context before its chunks: the configuration's override, else for
    // every version outside the v3 family (and with no set installed).
    bool melChunkContext() const;
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration(); }
    bool seamGapRepair() const { return config_.seamGapRepair(); }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds(); }

    // The models a pass needs are installed.
    bool isAvailable() const;
    // A manager with this one's configuration and set, sharing its models; null with no set.
    std::shared_ptr<AsrManager> makeWorkerClone() const;
    // Progress of the current long transcription, opening a session when none is open. A session
    // starts with 0.0 and ends after 1.0, or with the error that failed the transcription.
    ProgressStream transcriptionProgressStream();

    // Empties the process's shared array cache; everything else stays.
    void reset();
    // Releases the set and the models; the vocabulary stays, and `loadModels` may follow.
    void cleanup();

    // Entry points. The converter's errors pass unchanged; every path then validates like
    // `transcribeWithState`.

    // The buffer converted to 16 kHz mono.
    ASRResult transcribe(const platform::avfaudio::AVAudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language, std::stop_token stop = {});
    // The file read whole, or through a disk-backed store when streaming is on and the file
    // converts to more than `streamingThreshold` samples.
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language, std::stop_token stop = {});
    // A file of any length converted into a temporary disk-backed store, removed afterwards, and
    // transcribed by the chunk processor with decoder states of its own.
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, std::optional<Language> language,
                                   std::stop_token stop = {});
    // 16 kHz mono samples. Input longer than one window reports progress in a session.
    ASRResult transcribe(std::span<const float> audioSamples, TdtDecoderState& decoderState,
                         std::optional<Language> language, std::stop_token stop = {});

    // Throws `notInitialized` before anything else, then `invalidAudioData` below 0.3 s. A window
    // is frame-aligned, zero-padded to 240,000 samples and decoded with `decoderState`, which it
    // advances; longer audio leaves the state untouched.
    ASRResult transcribeWithState(std::span<const float> samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language, std::stop_token stop = {});

    // One window (at most 240,000 samples) of a sliding-window stream that already holds
    // `previousTokens`, with their global encoder frames when known; `globalFrameOffset` is the
    // window's first sample / 1280. A stream's first window is aligned to whole frames and
    // decoded with `decoderState`. With previous frames the window is decoded afresh from its
    // first frame, emitting from 5 frames before the stream's last word: `decoderState` is
    // replaced by a fresh state before decoding starts, that word is kept or taken back, and the
    // window's tokens that repeat what the stream keeps are dropped. Without them the window
    // continues `decoderState` and repeats are matched by id alone.
    TranscribedChunk transcribeChunk(std::span<const float> samples, TdtDecoderState& decoderState,
                                     const std::vector<std::int64_t>& previousTokens,
                                     const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps,
                                     std::int64_t globalFrameOffset, bool isLastChunk,
                                     std::optional<Language> language, std::stop_token stop = {});

    // Pipeline.

    // One window through `runInference`. When a v3-family window of at least 2 s of signal
    // decodes to nothing (not even suppressed tokens), each recovery policy runs on a copy of
    // the state as it was before, and the first credible result replaces the result and the
    // caller's state.
    InferenceResult executeMLInferenceWithTimings(std::span<const float> samples, std::optional<std::int64_t> originalLength,
                                                  std::optional<std::int64_t> actualAudioFrames,
                                                  TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment,
                                                  bool isLastChunk, std::int64_t globalFrameOffset,
                                                  std::optional<Language> language,
                                                  std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                                                  std::optional<std::int64_t> initialTimeIndexOverride,
                                                  std::stop_token stop = {});
    // Preprocessor, encoder and decoder over one window whose first `originalLength` samples
    // (default: all) are audio. The stop is checked before each of the two front-end predictions.
    InferenceResult runInference(std::span<const float> samples, std::optional<std::int64_t> originalLength,
                                 std::optional<std::int64_t> actualAudioFrames, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
                                 std::int64_t globalFrameOffset, std::optional<Language> language,
                                 std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                                 std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stop = {});
    // The decoder of the installed version over one encoder output. Language hints reach only the
    // v3 family's script filter.
    TdtHypothesis tdtDecodeWithTimings(const std::shared_ptr<platform::coreml::MLMultiArray>& encoderOutput,
                                       std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                       TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment,
                                       bool isLastChunk, std::int64_t globalFrameOffset,
                                       std::optional<Language> language,
                                       std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                                       std::optional<std::int64_t> initialTimeIndexOverride,
                                       std::stop_token stop = {});

    // "audio_signal" [1, N] from the shared array cache (give it back after the pass) and
    // "audio_length", `actualLength` or N.
    platform::coreml::MLDictionaryFeatureProvider preparePreprocessorInput(std::span<const float> audioSamples,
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
    struct FeatureKey {
        std::string key;
        // Follows "Missing " + key in the error of an absent feature.
        std::string errorSuffix;
    };
    // The named arrays of a model output, by key; the first absent one fails as above.
    static std::unordered_map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> extractFeatureValues(
        const platform::coreml::MLFeatureProvider& provider, const std::vector<FeatureKey>& keys);

    // Tokens to text and timings.

    // The vocabulary pieces joined, word-boundary markers read as spaces, spaces and tabs trimmed;
    // unknown ids and empty pieces are skipped.
    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) const;
    // A vocabulary piece as token timings show it: each word-boundary marker read as a space.
    static std::string normalizedTimingToken(std::string_view piece) { return sonavox::normalizedTimingToken(piece); }
    // The free functions of the same names, over this manager's vocabulary and logger.
    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                                const std::vector<std::int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<std::int64_t>& tokenDurations) const;
    float calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) const;
    DeduplicatedTokens removeDuplicateTokenSequence(const std::vector<std::int64_t>& previous,
                                                    const std::vector<std::int64_t>& current, std::int64_t maxOverlap,
                                                    const std::optional<std::vector<std::int64_t>>& previousTimestamps,
                                                    const std::optional<std::vector<std::int64_t>>& currentTimestamps,
                                                    std::int64_t frameTolerance,
                                                    const std::optional<std::unordered_set<std::int64_t>>& punctuationTokens,
                                                    std::int64_t boundarySearchFrames) const;

private:
    // What one pass works with, taken under the lock.
    struct Installed {
        Model preprocessor;
        Model encoder;
        Model decoder;
        Model joint;
        std::shared_ptr<const AsrModels> models;
        std::shared_ptr<const Vocabulary> vocabulary;
        std::unordered_set<std::int64_t> punctuationTokenIds;
        platform::coreml::MLPredictionOptions predictionOptions;
    };

    Installed installed() const;
    void install(std::shared_ptr<const AsrModels> models);
    // The pipeline steps above over one set taken once for the whole window.
    InferenceResult runInference(const Installed& models, std::span<const float> samples,
                                 std::optional<std::int64_t> originalLength,
                                 std::optional<std::int64_t> actualAudioFrames, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment, bool isLastChunk,
                                 std::int64_t globalFrameOffset, std::optional<Language> language,
                                 std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                                 std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stop);
    TdtHypothesis tdtDecodeWithTimings(const Installed& models,
                                       const std::shared_ptr<platform::coreml::MLMultiArray>& encoderOutput,
                                       std::int64_t encoderSequenceLength, std::int64_t actualAudioFrames,
                                       TdtDecoderState& decoderState, std::int64_t contextFrameAdjustment,
                                       bool isLastChunk, std::int64_t globalFrameOffset,
                                       std::optional<Language> language,
                                       std::optional<std::int64_t> emitTokensAfterGlobalFrame,
                                       std::optional<std::int64_t> initialTimeIndexOverride, std::stop_token stop);
    // The chunked road of long and disk-backed recordings, reporting to the progress session.
    ASRResult transcribeInChunks(const ChunkProcessor& processor, Clock::time_point startTime,
                                 std::optional<Language> language, std::stop_token stop);

    static std::shared_ptr<platform::coreml::MLFeatureProvider> prepareEncoderInput(
        const platform::coreml::MLModel& encoder, std::shared_ptr<platform::coreml::MLFeatureProvider> preprocessorOutput,
        const platform::coreml::MLFeatureProvider& originalInput);

    const AppLogger logger_{"ASR"};
    const ASRConfig config_;
    const AudioConverter audioConverter_;
    const std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();

    mutable std::mutex mutex_;
    Model preprocessorModel_;
    Model encoderModel_;
    Model decoderModel_;
    Model jointModel_;
    std::shared_ptr<const AsrModels> asrModels_;
    std::shared_ptr<const Vocabulary> vocabulary_ = std::make_shared<const Vocabulary>();
    std::unordered_set<std::int64_t> punctuationTokenIds_;
    // Output allocation is left to the model runtime.
    platform::coreml::MLPredictionOptions predictionOptions_;
};

constexpr AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::encoderFull{1};
constexpr AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::preprocessorFull{2};
constexpr AsrManager::InferenceLengthPolicy AsrManager::InferenceLengthPolicy::trimmedTail{4};

}  // namespace sonavox
