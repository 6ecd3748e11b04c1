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

    // The steps of one pass, declared in a header of the library's own.
    struct Pipeline;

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
    // The chunked road of long and disk-backed recordings, reporting to the progress session.
    ASRResult transcribeInChunks(const ChunkProcessor& processor, Clock::time_point startTime,
                                 std::optional<Language> language, std::stop_token stop);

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

}  // namespace sonavox
