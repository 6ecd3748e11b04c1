#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Sonavox/ASR/Parakeet/ASRResult.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioSampleSource.hpp"
#include "Sonavox/Shared/TokenLanguageFilter.hpp"

namespace sonavox {

class AsrManager;

// A recording longer than one model window, transcribed in overlapping chunks of at most one
// window each: where the chunks lie, how they are decoded, and how their token lists are joined
// into one.
//
// Positions are sample indices at 16 kHz; lengths, strides and searched boundaries are whole
// encoder frames (1280 samples). Every operation leaves the record unchanged. Merging and
// seam de-duplication read no audio, so a record made only for them may have no sample source.
struct ChunkProcessor {
    using Vocabulary = std::unordered_map<std::int64_t, std::string>;
    using TokenIdSet = std::unordered_set<std::int64_t>;
    // Token id to the id of its case group's canonical piece.
    using CaseVariantIds = std::unordered_map<std::int64_t, std::int64_t>;

    // One decoded token on the recording's global encoder-frame axis.
    struct Token {
        std::int64_t token = 0;
        std::int64_t timestamp = 0;
        float confidence = 0;
        std::int64_t duration = 0;  // in frames

        // The frame after the audio the token covers: at least its own.
        std::int64_t endFrame() const { return timestamp + std::max<std::int64_t>(duration, 1); }

        bool operator==(const Token&) const = default;
    };

    struct ChunkStartDecision {
        std::int64_t start = 0;  // first sample of the chunk's own span
        bool useWarmupPrefix = false;

        bool operator==(const ChunkStartDecision&) const = default;
    };

    struct ChunkLayout {
        std::int64_t chunkSamples = 0;  // a chunk's own span
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;  // read before every chunk but the first
        std::int64_t warmupPrefixSamples = 0;  // the longest warm-up prefix allowed

        bool operator==(const ChunkLayout&) const = default;
    };

    using Clock = std::chrono::steady_clock;
    // Receives the share of the recording decoded so far.
    using ProgressHandler = std::function<void(double)>;

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;
    std::int64_t melContextSamples = 1280;
    std::int64_t noMelWarmupPrefixFrames = 0;

    // The whole recording transcribed on `manager` and up to `parallelChunkConcurrency` - 1 worker
    // clones of it, one chunk per worker at a time, or by dual-decode arbitration when the
    // configuration asks for it and the model qualifies. Chunk results are merged in chunk
    // order, seam duplicates collapsed and, when configured, seam gaps repaired. A stop request
    // cancels every chunk in flight and ends the call with `CancellationError`; any other error
    // of a read or a chunk also cancels the rest and is thrown.
    ASRResult process(AsrManager& manager, Clock::time_point startTime, const ProgressHandler& progressHandler,
                      std::optional<Language> language, std::stop_token stop = {}) const;

    // Layout. A warm-up prefix is allowed only without mel context and for a model of the v3
    // family. Reads of the sample source throw its error unchanged.

    ChunkLayout chunkLayout(bool melChunkContext, bool v3FamilyModel) const;
    // The wanted overlap, at most half a chunk.
    std::int64_t overlapSamples(std::int64_t chunkSamples) const;
    // 0, stride, 2 × stride … below `totalSamples`. Strides are positive here and below.
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    // Starts moved from the regular grid onto the quietest frame boundary within 4 s, or within
    // 0.48 s when no boundary there is silent, keeping consecutive chunks overlapping by at least
    // 0.48 s. With `canUseWarmupPrefix`, a start followed by sound asks for a warm-up prefix.
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    // The end of the last 80 ms window (counted back from the end) that is not quiet;
    // `totalSamples` when every window is quiet.
    std::int64_t speechEndSamples() const;
    // Where the chunk that reaches the end of the recording stops reading: `trailingQuietSamples`
    // of the quiet after the speech end, so that the last word and mark are not heard at the edge of
    // a window, where a recogniser hears worst; `totalSamples` at most.
    std::int64_t lastChunkEndSamples() const;
    static constexpr std::int64_t trailingQuietSamples = 10'240;
    // Whether the 200 ms after `position` hold sound (or reach the end of the recording).
    bool shouldUseWarmupPrefix(std::int64_t position) const;
    // Mean square of the samples within `halfWindowSamples` of `centre`.
    float boundaryEnergyScore(std::int64_t centre, std::int64_t halfWindowSamples) const;

    // Token merging. Lists are folded from left to right in chunk order, with both tables made
    // once per transcription; absent tables turn their refinements off.

    // The left and right lists joined where they overlap: along the longest run of matching
    // tokens, else their longest common subsequence, else at the midpoint of the overlap, and
    // cut only where a word begins.
    std::vector<Token> mergeChunks(const std::vector<Token>& left, const std::vector<Token>& right,
                                   const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                   const std::optional<CaseVariantIds>& caseVariantIds) const;
    // Ids of the pieces that begin a word or are only punctuation and symbols; absent for an
    // empty vocabulary.
    static std::optional<TokenIdSet> spliceSafeTokenIds(const Vocabulary& vocabulary);
    // Ids of pieces that differ only in case, mapped to the lower-case piece of their group (or
    // the group's smallest id); absent when no two pieces differ only in case.
    static std::optional<CaseVariantIds> caseVariantCanonicalIds(const Vocabulary& vocabulary);
    // Every timestamp raised to at least the one before it.
    static std::vector<Token> enforceMonotonicTimestamps(std::vector<Token> tokens);

    // Frames by which two chunks may place one sound differently.
    static constexpr std::int64_t disagreementFrames = 1;

    // The list merged from `chunks` without the second copy of each neighbouring pair of one word
    // (in any case) that two chunks heard once each over the same audio, unless the first ends a
    // sentence: their frames overlap or touch, at least two chunks heard the word there (between
    // the words before and after the pair) and none heard it twice. The copy that ends with a
    // mark the other lacks survives, else the lower-case one, else the earlier one. A word said
    // twice stays, however the merge took its tokens.
    std::vector<Token> collapseSeamWordDuplicates(const std::vector<Token>& tokens,
                                                  const std::vector<std::vector<Token>>& chunks,
                                                  const Vocabulary& vocabulary) const;

    // Seam gap repair.

    // Every gap of at least `minGapSeconds` between consecutive tokens whose audio holds at least
    // 0.5 s of blocks louder than `speechRmsThreshold` is decoded again, from the gap's start or
    // centred on it, and the new tokens strictly inside the gap that do not repeat its neighbours
    // are inserted. At most 32 gaps per call and 3 passes; the result is sorted by timestamp.
    std::vector<Token> repairSeamGaps(const std::vector<Token>& tokens, AsrManager& manager, std::int64_t decoderLayers,
                                      std::int64_t maxModelSamples, double minGapSeconds, float speechRmsThreshold,
                                      const std::optional<TokenIdSet>& spliceSafeTokenIds, const Vocabulary& vocabulary,
                                      std::optional<Language> language, std::stop_token stop = {}) const;
    // 0.3 × the 75th percentile of the RMS of the recording's non-silent 80 ms blocks, within
    // [0.0005, 0.008]; 0.008 for digital silence.
    float adaptiveSpeechRmsThreshold() const;
    // 0.08 s for every whole 80 ms block from `start` up to `end` whose RMS exceeds `threshold`.
    double speechLikeSeconds(std::int64_t start, std::int64_t end, float threshold) const;

    // Dual-decode arbitration.

    // The start layouts the arbitration compares: silence-aligned starts without (A) and with (B)
    // warm-up prefixes, and the regular grid (C).
    enum class ProbeLayout { a, b, c };

    // What the probe chunks of the three layouts gave.
    struct ProbeStatistics {
        std::int64_t countA = 0;
        std::int64_t countB = 0;
        std::int64_t countC = 0;
        // Mean token confidences, minus infinity without tokens.
        float confidenceA = 0;
        float confidenceB = 0;
        float confidenceC = 0;
        // The share of A's tokens that C's confirm.
        float agreement = 0;

        // B's and C's token counts over A's, 1 when A has none.
        float ratioB() const;
        float ratioC() const;
    };

    // A unless A has tokens and either C has at least 1.15 times as many that mostly agree with
    // A's at the same confidence (±0.03), or B has 0.6 to 0.9 times as many at a confidence more
    // than 0.001 higher; compared in single precision.
    static ProbeLayout chooseLayout(const ProbeStatistics& statistics);

private:
    // Where a decoded window lies on the recording; see `AsrManager::Pipeline::executeMLInferenceWithTimings`.
    struct WindowPlacement {
        std::int64_t actualAudioFrames = 0;
        std::int64_t contextFrameAdjustment = 0;
        bool isLastChunk = false;
        std::int64_t globalFrameOffset = 0;
        // Tokens before this global frame are suppressed, and decoding starts at the window's
        // first frame.
        std::optional<std::int64_t> emitTokensAfterGlobalFrame;
    };

    // One chunk's audio, `contextSamples` of mel context first, decoded on `worker`; timestamps
    // are global frames. With `emissionStartFrame` the samples begin with a warm-up prefix whose
    // tokens are not emitted.
    static std::vector<Token> decodeChunk(AsrManager& worker, std::int64_t decoderLayers, std::vector<float> samples,
                                          std::int64_t contextSamples, std::int64_t timestampBase, bool isLastChunk,
                                          std::int64_t maxModelSamples, std::optional<Language> language,
                                          std::optional<std::int64_t> emissionStartFrame, std::stop_token stop);
    // `samples` zero-filled to `maxModelSamples` and decoded from a fresh decoder state, empty
    // decodes of speech recovered; absent when the hypothesis's tokens, timestamps and
    // confidences differ in count.
    static std::optional<std::vector<Token>> decodeWindow(AsrManager& manager, std::int64_t decoderLayers,
                                                          std::vector<float> samples, std::int64_t maxModelSamples,
                                                          const WindowPlacement& placement,
                                                          std::optional<Language> language, std::stop_token stop);
    // The first chunk, then up to three probe chunks decoded in each layout, the rest in the
    // layout that `chooseLayout` picks, and then further chunks a stride apart until the end of
    // the recording is covered; one chunk at a time on `manager`.
    ASRResult processWithDualDecodeArbitration(AsrManager& manager, std::int64_t decoderLayers,
                                               std::int64_t maxModelSamples, Clock::time_point startTime,
                                               const ProgressHandler& progressHandler,
                                               std::optional<Language> language, std::stop_token stop) const;
    // The chunk of `chunkLength` from `chunkStart` with a warm-up prefix of `warmupSamples`, or
    // more when it reaches the end of the recording, read at most up to `lastChunkEnd` there.
    std::vector<Token> decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkLength, std::int64_t warmupSamples,
                                      std::int64_t lastChunkEnd, AsrManager& manager, std::int64_t decoderLayers,
                                      std::int64_t maxModelSamples, std::optional<Language> language,
                                      std::stop_token stop) const;
    // The result of a whole recording transcribed into `tokens`.
    ASRResult makeResult(const std::vector<Token>& tokens, const AsrManager& manager, Clock::time_point startTime) const;

    // Mean square of the samples in [start, end) clipped to the recording; 0 when empty.
    float meanSquare(std::int64_t start, std::int64_t end) const;
    std::vector<float> read(std::int64_t offset, std::int64_t count) const;
};

}  // namespace sonavox
