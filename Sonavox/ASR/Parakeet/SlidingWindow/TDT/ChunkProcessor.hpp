#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioSampleSource.hpp"

namespace sonavox {

// A recording longer than one model window, transcribed in overlapping chunks of at most one
// window each: where the chunks lie, and how their token lists are joined into one.
//
// Positions are sample indices at 16 kHz; lengths, strides and searched boundaries are whole
// encoder frames (1280 samples). Every operation leaves the record unchanged. The merge and
// seam operations read no audio, so a record made only for them may have no sample source.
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

    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;
    std::int64_t melContextSamples = 1280;
    std::int64_t noMelWarmupPrefixFrames = 0;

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

    // The list without one word of each neighbouring pair that differs only in case and starts
    // within `overlapSeconds` of the other, unless the first ends a sentence; the lower-case
    // word survives, else the earlier one.
    std::vector<Token> collapseSeamWordDuplicates(const std::vector<Token>& tokens, const Vocabulary& vocabulary) const;

private:
    // Mean square of the samples in [start, end) clipped to the recording; 0 when empty.
    float meanSquare(std::int64_t start, std::int64_t end) const;
    std::vector<float> read(std::int64_t offset, std::int64_t count) const;
};

}  // namespace sonavox
