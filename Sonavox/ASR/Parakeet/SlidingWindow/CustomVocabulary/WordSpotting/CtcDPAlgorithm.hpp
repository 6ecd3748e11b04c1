#pragma once

#include <cstdint>
#include <vector>

// Local CTC alignment of a keyword's tokens on a matrix of per-frame log-probabilities: the
// keyword may start and end at any frame; inside it every frame goes to one of its tokens, to
// the blank, or to a wildcard (id -1) that matches any stretch of audio for free.
namespace sonavox::CtcDPAlgorithm {

using LogProbs = std::vector<std::vector<float>>;

// The most negative finite float: an impossible alignment.
inline constexpr float negativeScore = -3.4028235e38f;

struct DPTables {
    // [t][i]: best score of a path that has matched the first i symbols after t frames.
    std::vector<std::vector<float>> dp;
    // [t][i]: that path's first frame.
    std::vector<std::vector<std::int64_t>> backtrack;
    // [t][i]: one past that path's last keyword-symbol frame.
    std::vector<std::vector<std::int64_t>> lastMatch;
};

struct Match {
    float score;
    std::int64_t startFrame;
    std::int64_t endFrame;

    bool operator==(const Match&) const = default;
};

struct ExpandedSymbol {
    enum class Kind { token, blank, wildcard };
    Kind kind;
    std::int64_t id = 0;  // for `token`

    bool operator==(const ExpandedSymbol&) const = default;
};

// Blank, symbol, blank, ..., blank: 2N + 1 states.
std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<std::int64_t>& keywordTokens);

// Needs at least one frame when the keyword has tokens.
DPTables fillDPTable(const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens, std::int64_t blankId);

// Every peak of the length-normalised end score at or above `minScore` (else the best row when
// it qualifies), optionally with overlapping matches merged.
std::vector<Match> ctcWordSpotMultiple(const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                       float minScore, bool mergeOverlap, std::int64_t blankId);

std::int64_t nonWildcardCount(const std::vector<std::int64_t>& keywordTokens);

}  // namespace sonavox::CtcDPAlgorithm
