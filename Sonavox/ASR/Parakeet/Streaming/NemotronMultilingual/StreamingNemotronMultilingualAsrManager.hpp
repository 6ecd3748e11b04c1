#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/SharedNemotronMultilingualModels.hpp"
#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/Concurrency/EngineSerializer.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"
#include "platform/CoreML/MLPredictionOptions.hpp"

namespace platform::avfaudio {
class AVAudioPCMBuffer;
}  // namespace platform::avfaudio

namespace platform::coreml {
class MLModel;
class MLMultiArray;
class MLState;
}  // namespace platform::coreml

namespace sonavox {

class NemotronVocabularyBias;

// Live multilingual transcription with the cache-aware streaming Nemotron transducer: one stream
// per instance, in chunks of the loaded set's length, with language tags in the output, an encoder
// prompt per language and several decoding paths chosen by the models a directory holds.
//
// The class spans several source files: the session (this one), the model directory (bundles,
// compute units, output backings, the batched joint's width and the speculative-path report),
// loading with its warm-up, the array work of a chunk (mel cache, step buffers, timings) and the
// chunk pipeline with its greedy decoder, the language prompt and prefix, and the custom
// vocabulary. Loading, feeding, `finish`, `reset` and `cleanup` run
// one at a time (`EngineSerializer`); `appendAudio` and the queries take only the state lock. The
// partial callback is called on the feeding call's thread, outside the state lock.
class StreamingNemotronMultilingualAsrManager {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;
    using PartialCallback = std::function<void(const std::string&)>;

    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
    };
    struct Statistics {
        std::uint64_t prepNanos = 0;
        std::uint64_t encNanos = 0;
        std::uint64_t decNanos = 0;
        std::int64_t chunkCount = 0;
        std::int64_t vadSkipCount = 0;
        std::int64_t specWindowsTotal = 0;
        std::int64_t specWindowsAllBlank = 0;
        std::int64_t specWindowsHitNonBlank = 0;
        std::int64_t detectedBlankSpanCount = 0;
        std::int64_t blankRescueCount = 0;
    };

    NemotronMultilingualStreamingConfig config() const;
    const platform::coreml::MLModelConfiguration& mlConfiguration() const { return mlConfiguration_; }
    std::optional<std::string> detectedLanguage() const;
    // The encoder prompt fed with every chunk.
    std::int32_t currentPromptIdValue() const;
    // Sets the stream's language when none was detected yet.
    void recordDetectedLanguage(const std::string& language);
    std::int64_t jointNoEncProjBatchedK() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool append);

    // Chooses the stream's language: the encoder prompt of `language` (the default prompt for
    // none or an unknown code, whose code is still kept for the forced prefix), and with the
    // forced prefix on, the decoder seeded with its tag. Never throws.
    void setLanguage(const std::optional<std::string>& language);
    // Sets the encoder prompt directly; the language code stays.
    void setPromptId(std::int32_t promptId);
    std::int32_t promptId() const { return currentPromptIdValue(); }
    // Switches the forced language prefix; switched on, seeds the decoder at once. Never throws.
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;

    // Custom terms whose pieces get a logit boost at every decoding step (a weight up to 6.0, else
    // 4.5); an empty list turns the bias off. Terms set before loading apply once the models are
    // there. With only the fused-argmax step model, "decoder_joint" is loaded from the model
    // directory for its logits, or the bias stays off. Never throws.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);

    // Reads the directory's metadata, vocabulary and models, allocates the stream's state and
    // buffers and warms the models up. Whatever an earlier load held is released first.
    // `ASRError::processingFailed` without "metadata.json" or an encoder, or for metadata whose
    // blank id or default prompt does not fit 32 bits.
    void loadModels(const std::filesystem::path& directory);
    // Loads a model set for several managers from a model directory: the encoder, the step models
    // (bare decoder and joint, one fused model: argmax over no-projection over merged), the
    // batched joint (with SONAVOX_JOINT_BATCHED_CU's compute units), the configuration and the
    // tokenizer; packages are compiled for this load only. Without a configuration: CPU and Neural
    // Engine, low-precision GPU accumulation allowed. `ASRError::processingFailed` without
    // "metadata.json", an encoder or a decode path, or for a batched joint without both bare
    // models; a failed preload keeps nothing.
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& directory,
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt);
    // Adopts a shared set: its models, tokenizer and configuration, with this manager's own state,
    // mel front ends, output backings and step buffers; models the set lacks are dropped and the
    // prompt goes back to the default. No warm-up; the vocabulary bias is not rebuilt.
    void loadFromShared(const SharedNemotronMultilingualModels& models);
    // `downloadVariant`, then `preloadShared` of the variant's folder.
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        const std::string& languageCode, int chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
        DownloadProgressHandler progressHandler = {});
    // The folder of the language group's variant for `chunkMs` in the model cache below `to` (the
    // library's models root by default), fetched from the hub without packages unless its metadata,
    // vocabulary and encoder are there complete. A cached vocabulary with a second "<blank>" piece
    // is fetched again; when that fails, the cached one is kept and a warning logged. Throws the
    // hub's error for a variant that is not cached.
    static std::filesystem::path downloadVariant(const std::string& languageCode, int chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 DownloadProgressHandler progressHandler = {});
    // "latin" for codes starting with en, es, fr, it, pt or de (in any case), else "multilingual".
    static std::string languageDirectory(const std::string& languageCode);

    // A new stream on the loaded models: audio, tokens, timings, counters, states and the term
    // begun by the vocabulary bias cleared; language, prompt and prefix settings kept. Never throws.
    void reset();
    // The reset, then the models released.
    void cleanup();

    // Converts to 16 kHz mono and buffers; nothing is decoded. A conversion error is rethrown and
    // nothing appended.
    void appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer);
    // Converts the buffer as `appendAudio` does, then `process(samples)`.
    std::string process(const platform::avfaudio::AVAudioPCMBuffer& buffer);
    // Buffers 16 kHz mono samples and decodes every whole chunk buffered, each with the next one
    // when that is buffered too. Always ""; text arrives through the partial callback.
    // `ASRError::notInitialized` without the models of a decode path. A failing chunk ends the
    // call with its error and stays buffered, unless it changed a stateful encoder's state.
    std::string process(std::span<const float> samples);
    // Decodes everything buffered (whole chunks, then the rest padded with zeros) and returns the
    // utterance's text, tidied when `appendTerminalPunctuation` is set; the tokens and timings
    // move to the last-finish values. Caches and decoder state carry on; a term begun does not.
    std::string finish();
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    Statistics statistics() const;

    // Replaces any earlier callback.
    void setPartialCallback(PartialCallback callback);
    // The text of the tokens so far ("" without a tokenizer); the first language seen is kept.
    std::string getPartialTranscript();
    std::vector<TokenTiming> getTokenTimings() const;
    DecodeStats lastDecodeStats() const;

    // Trimmed text with its first character upper-cased and, unless it already ends in terminal
    // punctuation, "。" for zh and ja, else "." appended; blank text is returned unchanged.
    static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

    // The environment variable `name`'s compute units ("CPU", "CPU_ONLY", "CPU_AND_GPU", "ALL",
    // "CPU_AND_NE" in any case) on a new default configuration, else `base` (an unknown value is
    // warned about). Read at every call.
    static platform::coreml::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                                      const platform::coreml::MLModelConfiguration& base,
                                                                      const AppLogger& logger);
    // Output backings for every output of fixed, positive shape that is not fed back; none when
    // no output qualifies or there is no model.
    static std::optional<platform::coreml::MLPredictionOptions> makePredictionOptions(const Model& model);
    // Output backings of the step models as they are now loaded; the caller holds `mutex_`.
    void refreshStepPredictionOptions();
    // The outputs fed back into the next prediction.
    static const std::set<std::string>& loopbackOutputNames();

    // The energy gate's settings, read from the environment once per process:
    // SONAVOX_VAD_RMS_THRESHOLD (a float strictly between 0 and 1, else 0: gate off) and
    // SONAVOX_VAD_HANGOVER_CHUNKS (a positive integer, else 2).
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
    // Whether each change of a step's choice by the vocabulary bias is traced to standard error:
    // SONAVOX_BIAS_LOG set, not empty, not "0" and not "false" in any case. Read once per process.
    static bool biasLogEnabled();
    // The blank-span rescue's settings, read once per process: SONAVOX_RESCUE_RMS_THRESHOLD (any
    // float written out in full, else 0.0025; 0 or below turns span tracking off) and
    // SONAVOX_DISABLE_BLANK_RESCUE (unset, "0", "false" or "no" in any case keep the rescue on).
    static float rescueRmsThreshold();
    static bool blankRescueEnabled();
    // Whether any scalar of the text is a letter, mark or number (of any script).
    static bool containsLexicalContent(const std::string& text);
    // Reads the process-wide settings again at their next use.
    static void rereadEnvironmentSettings();

    // The two below with the manager's configuration and its current mel cache.
    std::shared_ptr<platform::coreml::MLMultiArray> prependMelCache(const platform::coreml::MLMultiArray& chunkMel) const;
    std::shared_ptr<platform::coreml::MLMultiArray> extractMelCache(const platform::coreml::MLMultiArray& chunkMel) const;
    // The encoder's "mel": zeros [1, melFeatures, totalMelFrames], the mel cache from column 0,
    // the chunk's first totalMelFrames - preEncodeCache frames from column preEncodeCache.
    static std::shared_ptr<platform::coreml::MLMultiArray> prependMelCachePure(
        const platform::coreml::MLMultiArray* melCache, const platform::coreml::MLMultiArray& chunkMel,
        std::int64_t totalMelFrames, std::int64_t melFeatures, std::int64_t preEncodeCache);
    // The last min(frames, preEncodeCache) frames of a chunk's mel, [1, melFeatures, C].
    static std::shared_ptr<platform::coreml::MLMultiArray> extractMelCachePure(const platform::coreml::MLMultiArray& chunkMel,
                                                                               std::int64_t melFeatures,
                                                                               std::int64_t preEncodeCache);
    // Frame t of "encoded" [1, D, T] (along its third dimension) into a float32 [1, D, 1] buffer,
    // or a new one; any element type and layout.
    static void fillEncoderStep(platform::coreml::MLMultiArray& buffer, const platform::coreml::MLMultiArray& encoded,
                                std::int64_t t);
    static std::shared_ptr<platform::coreml::MLMultiArray> extractEncoderStep(const platform::coreml::MLMultiArray& encoded,
                                                                              std::int64_t t);
    // Frame t of "encoder_proj" [1, T, P] (along its second dimension) into [1, 1, P].
    static void fillEncoderProjStep(platform::coreml::MLMultiArray& buffer, const platform::coreml::MLMultiArray& projection,
                                    std::int64_t t);
    static std::shared_ptr<platform::coreml::MLMultiArray> extractEncoderProjStep(
        const platform::coreml::MLMultiArray& projection, std::int64_t t);
    // Step 0 of a decoder output [1, H, U] as a new float32 [1, H, 1].
    static std::shared_ptr<platform::coreml::MLMultiArray> sliceDecoderOutput(const platform::coreml::MLMultiArray& output);

protected:
    // Opens one compiled model; a test may wrap what it returns.
    virtual Model loadModel(const std::filesystem::path& compiled,
                            const platform::coreml::MLModelConfiguration& configuration) const;

    // The model `name` of the directory, "name.mlmodelc" or else "name.mlpackage". A package is
    // compiled once and cached under the compiled name; where it cannot be cached, it is compiled
    // at every load and the compiled copy deleted once loaded. Loaded with the configuration
    // `computeUnitVariable` gives, else the manager's. `ASRError::processingFailed` when neither
    // form is there.
    Model loadModelBundle(const std::filesystem::path& directory, const std::string& name,
                          const std::optional<std::string>& computeUnitVariable);
    // The same, or nothing when neither form is there.
    Model loadOptionalModelBundle(const std::filesystem::path& directory, const std::string& name,
                                  const std::optional<std::string>& computeUnitVariable);
    // The optional models of the directory, each with its prediction options: the bare decoder
    // and joint, at most one fused step model (argmax over no-projection over merged; one left
    // from before counts), and the batched joint with its width. Then the speculative report.
    void loadDecoderModels(const std::filesystem::path& directory);
    // Takes K from the batched joint's "encoder_proj" input (its second dimension) when it has one.
    void adoptBatchedJointWidth();
    // Logs whether the speculative-blank path will run; changes nothing.
    void reportSpeculativeDecision() const;
    // With the forced prefix on and a language, tag, bare decoder and decoder state present: runs
    // the decoder once on the language's tag and makes its state the decoder state, the tag the
    // last token and the code the detected language (when none was). Throws the prediction's error
    // with nothing changed.
    void applyForcedPrefixIfNeeded();
    // Fresh encoder caches (a new state for a stateful encoder, none otherwise), zero decoder
    // state, blank as the last token; mel cache, prefetched values and rescue state cleared.
    void resetStates();
    // The span tracker: the chunk's whole 80 ms windows, the first at `chunkStartFrame`, by their
    // RMS; a span of loud windows closes after two silent ones and is handed to
    // `closeSpanAndMaybeRescue`. Throws what a rescue throws.
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    // Ends the open span; one of at least two loud windows within 15 s, near which no word was
    // emitted, is counted and decoded again.
    void closeSpanAndMaybeRescue();
    // Decodes `span` (its first sample at frame `spanStartFrame`) again from fresh states and
    // merges the words found into the transcript by time, their times no later than
    // `spanEndFrame`. The live decoding state is put back in every case; a failure changes
    // nothing else and is rethrown.
    void rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    // `resetStates` without touching the tracker and its counters.
    void resetStatesForRescue();
    // Runs each loaded model once on neutral input; errors are ignored and no state changes.
    void warmupModels();
    // The state a stateful encoder keeps its caches in.
    std::shared_ptr<platform::coreml::MLState> encoderState() const;

    // One chunk through the gate, the encoder and the decoder, committed as a whole: a chunk that
    // fails changes nothing but the counters, except that once a stateful encoder has run, the
    // progress so far is kept and `consumed` set (its state cannot be put back).
    virtual void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunk,
                              bool& consumed);
    // Samples held in the audio buffer, the decoded ones not yet dropped included.
    std::int64_t bufferedSampleCount() const;
    // The text of one token id: "<code>" for a language tag, else its decoded text; none when empty.
    static std::optional<std::string> tokenizerPiece(std::int64_t id, const NemotronMultilingualTokenizer& tokenizer);
    // The token of a logits array of any element type and layout: the first largest score,
    // unless a vocabulary-bias candidate's score plus its boost is strictly greater.
    std::int64_t selectToken(const platform::coreml::MLMultiArray& logits);
    // Whether the vocabulary has "<blank>" under an integer key other than the metadata's blank id;
    // false for anything unreadable.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);
    // The bias built from the custom vocabulary, if any; used by the serialised operations only.
    std::shared_ptr<NemotronVocabularyBias> vocabularyBias() const;
    // Rebuilds the vocabulary bias from the terms and the tokenizer's pieces (none without either),
    // loading "decoder_joint" first when the only step model is the fused-argmax one.
    void rebuildVocabularyBias();
    // Writes "bias-flip: 'plain'(logit) -> 'picked'(logit)" to standard error when tracing is on.
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;

private:
    struct ChunkDecoding;
    // One required model of a shared set, compiled or from its package (not kept).
    static Model loadShared(const std::filesystem::path& directory, const std::string& compiledName,
                            const std::string& packageName, const platform::coreml::MLModelConfiguration& configuration);
    // `value`, or `ASRError::processingFailed` naming the metadata `key` when it does not fit 32 bits.
    static std::int32_t fitting32Bits(std::int64_t value, const std::string& key);
    struct SavedDecodingState;
    struct StepResult {
        std::int64_t token = 0;
        Array h, c;
    };
    // Whole chunks from the read position; with `padTail`, then what is left padded to a chunk.
    void decodeBuffered(bool padTail);
    // The greedy transducer over the chunk's frames.
    void decodeFrames(ChunkDecoding& decoding);
    // Windows of K frames scored by the batched joint, each non-blank frame drained step by step.
    void runSpeculativeBlankDecode(ChunkDecoding& decoding);
    // One decoding step at a frame with the preferred step model; "No decode path" without one.
    StepResult runStep(ChunkDecoding& decoding, const Array& step, const Array& projectedStep, bool freshTokenArrays,
                       bool drain);
    // The rule of `selectToken` over one row of scores.
    std::int64_t chooseToken(std::span<const float> logits, NemotronVocabularyBias* bias) const;
    // Loads "decoder_joint" from the model directory when it is not loaded and the directory has it.
    void loadLogitsStepDecoderForVocabulary();
    // Records a non-blank token at `frame` of the chunk and makes it the running token and state.
    void emit(ChunkDecoding& decoding, std::int64_t token, std::int64_t frame, Array h, Array c);
    // The timing of a token emitted at `frame` of the chunk: one frame from (base + frame) x 80 ms,
    // confidence 1; none for a language tag.
    void appendTokenTiming(ChunkDecoding& decoding, std::int64_t token, std::int64_t frame);
    bool hasDecodePath() const;
    // Clears every model, option, step buffer, the encoder state and K.
    void releaseModels();
    // The encoder's declared "encoder_proj" width, else 640; under the state lock.
    std::int64_t encoderProjectionWidth() const;
    void resetRescueState();
    // Whether the chunk about to be decoded is followed by the span tracker.
    bool rescueHooksOn() const;
    void resetStream();
    // `applyForcedPrefixIfNeeded`, its error logged.
    void seedForcedPrefixLogged();

    const AppLogger logger_{"NemotronMultilingualStreaming"};
    mutable std::mutex mutex_;
    platform::concurrency::EngineSerializer serializer_;

    std::optional<NemotronMelExtractor> melExtractor_;
    std::optional<NemotronMelExtractor> prefetchMelExtractor_;
    Model encoder_;
    Model decoder_;
    Model joint_;
    Model decoderJoint_;
    Model decoderJointArgmax_;
    Model decoderJointNoEncProj_;
    Model jointNoEncProjBatched_;
    std::int64_t jointNoEncProjBatchedK_ = 8;
    const AudioConverter audioConverter_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;
    std::vector<float> audioBuffer_;
    std::int64_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::shared_ptr<NemotronVocabularyBias> vocabularyBias_;
    std::optional<std::filesystem::path> modelDirectory_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;

    // Encoder caches; a stateful encoder keeps its channel and time caches in `encoderState_`.
    Array cacheChannel_;
    Array cacheTime_;
    Array cacheLen_;
    std::shared_ptr<platform::coreml::MLState> encoderState_;
    Array melCache_;
    Array prefetchedMel_;

    std::optional<platform::coreml::MLPredictionOptions> encoderPredictionOptions_;
    std::optional<platform::coreml::MLPredictionOptions> decoderPredictionOptions_;
    std::optional<platform::coreml::MLPredictionOptions> jointPredictionOptions_;
    std::optional<platform::coreml::MLPredictionOptions> decoderJointPredictionOptions_;
    std::optional<platform::coreml::MLPredictionOptions> decoderJointArgmaxPredictionOptions_;
    std::optional<platform::coreml::MLPredictionOptions> decoderJointNoEncProjPredictionOptions_;
    std::optional<platform::coreml::MLPredictionOptions> jointNoEncProjBatchedPredictionOptions_;

    // Step buffers; `encoderProjStepBuf_` is as wide as the encoder's "encoder_proj" (else 640).
    Array encoderStepBuf_;
    Array encoderProjStepBuf_;
    Array encProjBatchReusable_;
    Array tokenInputBuf_;
    Array tokenLenBuf_;

    // The next chunk's encoder pass, done ahead of time.
    Array prefetchedEncoded_;
    Array prefetchedEncoderProj_;
    Array prefetchedCacheChannel_;
    Array prefetchedCacheTime_;
    Array prefetchedCacheLen_;

    // Reused by `selectToken`.
    std::vector<float> logitScratch_;

    // Statistics.
    std::uint64_t prepNanos_ = 0;
    std::uint64_t encNanos_ = 0;
    std::uint64_t decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0;
    std::int64_t specWindowsAllBlank_ = 0;
    std::int64_t specWindowsHitNonBlank_ = 0;

    // Energy gate and blank-span rescue.
    std::int64_t vadConsecutiveLowChunks_ = 0;
    std::int64_t rescueFrameCursor_ = 0;
    bool rescueSpanOpen_ = false;
    std::int64_t rescueSpanStartFrame_ = 0;
    std::int64_t rescueSpanLastSpeechFrame_ = 0;
    std::int64_t rescueSpanSpeechWindows_ = 0;
    std::int64_t rescueSpanPreRollFrames_ = 0;
    std::int64_t rescueSilentWindowRun_ = 0;
    std::vector<float> rescueSpanAudio_;
    bool rescueSpanOverflowed_ = false;
    std::vector<float> rescuePreRollTail_;
    bool inBlankRescue_ = false;
    std::int64_t detectedBlankSpanCount_ = 0;
    std::int64_t blankRescueCount_ = 0;

    // Decoder state.
    Array hState_;
    Array cState_;
    std::int32_t lastToken_;
    std::int32_t currentPromptId_;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    platform::coreml::MLModelConfiguration mlConfiguration_;
};

}  // namespace sonavox
