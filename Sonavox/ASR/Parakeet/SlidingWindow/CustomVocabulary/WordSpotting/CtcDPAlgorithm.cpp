/*
 * Finds where a keyword's tokens best fit a matrix of log-probabilities, with a Viterbi search
 * over the keyword's symbols interleaved with blanks. The table filler keeps the best score for
 * each frame and state together with where that path began and last matched a symbol, then
 * condenses the states to one column per symbol. The multiple-match search reads the last column,
 * normalises it by keyword length and picks its peaks. Frames are counted from 0, while row t of a
 * table means that t frames have been consumed.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <optional>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

namespace sonavox::CtcDPAlgorithm {
namespace {

// Scores at or below this count as unreachable. The margin matters because adding two of the most
// negative floats would overflow to minus infinity.
constexpr float unreachableScore = negativeScore / 2;

using Kind = ExpandedSymbol::Kind;

// Ids outside the frame are treated differently by kind: a missing blank costs nothing, while a
// missing token makes the path impossible.
float emission(const ExpandedSymbol& symbol, const std::vector<float>& frame, std::int64_t blankId) {
    const auto inRange = [&](std::int64_t id) { return id >= 0 && id < static_cast<std::int64_t>(frame.size()); };
    switch (symbol.kind) {
        case Kind::blank: return inRange(blankId) ? frame[static_cast<size_t>(blankId)] : 0.0f;
        case Kind::wildcard: return 0.0f;
        case Kind::token: return inRange(symbol.id) ? frame[static_cast<size_t>(symbol.id)] : negativeScore;
    }
    return negativeScore;
}

// Tells whether a path may jump from one symbol to the next without a frame on the blank between
// them. Equal neighbouring tokens need that blank, since CTC collapses repeats: for tokens 5, 5
// the second 5 cannot be entered straight from the first. Neighbouring wildcards need it too, and
// a blank state never jumps over a symbol.
bool skipAllowed(const std::vector<ExpandedSymbol>& states, size_t s) {
    if (s < 2 || states[s].kind == Kind::blank) return false;
    const auto& before = states[s - 2];
    if (states[s].kind == Kind::token) return !(before.kind == Kind::token && before.id == states[s].id);
    return before.kind != Kind::wildcard;
}

}  // namespace

// Tokens 7, 9 become blank, 7, blank, 9, blank, so symbol i sits in state 2i + 1 and its trailing
// blank in 2i + 2; the table filler relies on these positions.
std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<std::int64_t>& keywordTokens) {
    std::vector<ExpandedSymbol> states{{Kind::blank}};
    for (const auto id : keywordTokens) {
        states.push_back(id == ContextBiasingConstants::wildcardTokenId ? ExpandedSymbol{Kind::wildcard}
                                                                       : ExpandedSymbol{Kind::token, id});
        states.push_back({Kind::blank});
    }
    return states;
}

DPTables fillDPTable(const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens, std::int64_t blankId) {
    const size_t frames = logProbs.size();
    const size_t symbols = keywordTokens.size();
    DPTables tables{std::vector(frames + 1, std::vector<float>(symbols + 1, negativeScore)),
                    std::vector(frames + 1, std::vector<std::int64_t>(symbols + 1, 0)),
                    std::vector(frames + 1, std::vector<std::int64_t>(symbols + 1, 0))};
    for (auto& row : tables.dp) row[0] = 0.0f;
    if (symbols == 0) return tables;

    const auto states = buildExpandedSequence(keywordTokens);
    const size_t width = states.size();
    std::vector<float> alpha((frames + 1) * width, negativeScore);
    std::vector<std::int64_t> start((frames + 1) * width, 0);
    std::vector<std::int64_t> last((frames + 1) * width, 0);
    // The leading blank scores 0 in every row and records that row as its start, so a keyword can
    // begin at any frame without paying for the audio before it. The loop below starts at state 1
    // and leaves this state alone.
    for (size_t t = 0; t <= frames; ++t) {
        alpha[t * width] = 0.0f;
        start[t * width] = static_cast<std::int64_t>(t);
    }

    for (size_t j = 1; j <= frames; ++j) {
        const auto& frame = logProbs[j - 1];
        const size_t row = j * width;
        const size_t previousRow = (j - 1) * width;
        for (size_t s = 1; s < width; ++s) {
            const float prev = alpha[previousRow + s - 1];
            const float stay = alpha[previousRow + s];
            const float skip = skipAllowed(states, s) ? alpha[previousRow + s - 2] : negativeScore;
            size_t from;
            // Only a strictly better score displaces a candidate, so ties favour staying, then
            // advancing by one, then skipping. With prev -2, stay -3 and skip -1 the path skips.
            if (prev > stay) from = skip <= prev ? s - 1 : s - 2;
            else from = skip > stay ? s - 2 : s;
            const float chosen = alpha[previousRow + from];
            if (chosen <= unreachableScore) {
                alpha[row + s] = negativeScore;
                continue;
            }
            alpha[row + s] = emission(states[s], frame, blankId) + chosen;
            start[row + s] = start[previousRow + from];
            // A blank carries the old end forward, so trailing blanks do not lengthen the match.
            // For a symbol, j is one past its frame, j - 1.
            last[row + s] = states[s].kind == Kind::blank ? last[previousRow + from] : static_cast<std::int64_t>(j);
        }
    }

    for (size_t t = 0; t <= frames; ++t) {
        for (size_t i = 0; i < symbols; ++i) {
            const size_t symbolState = t * width + 2 * i + 1;
            // A path that has matched symbol i may rest on the symbol itself or on the blank after
            // it; the better one stands for both, and the symbol wins a tie.
            const size_t taken = alpha[symbolState + 1] > alpha[symbolState] ? symbolState + 1 : symbolState;
            tables.dp[t][i + 1] = alpha[taken];
            tables.backtrack[t][i + 1] = start[taken];
            tables.lastMatch[t][i + 1] = last[taken];
        }
    }
    return tables;
}

std::vector<Match> ctcWordSpotMultiple(const LogProbs& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                       float minScore, bool mergeOverlap, std::int64_t blankId) {
    const size_t frames = logProbs.size();
    const size_t symbols = keywordTokens.size();
    // Each symbol takes at least one frame, so a keyword with more symbols than frames cannot fit.
    if (symbols == 0 || frames == 0 || frames < symbols) return {};
    const auto tables = fillDPTable(logProbs, keywordTokens, blankId);
    const auto count = nonWildcardCount(keywordTokens);
    const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
    // Rows outside the usable range score as impossible, which lets the first and last usable rows
    // be peaks without special cases. The divisor falls back to 1 for a keyword made of wildcards
    // alone.
    const auto score = [&](size_t t) {
        return t < symbols || t > frames ? negativeScore : tables.dp[t][symbols] / divisor;
    };
    const auto matchAt = [&](size_t t) {
        return Match{score(t), tables.backtrack[t][symbols], tables.lastMatch[t][symbols]};
    };

    std::vector<Match> matches;
    for (size_t t = symbols; t <= frames; ++t) {
        const float here = score(t);
        // On a plateau only the last row counts: scores -3, -2, -2, -4 give one peak, at the
        // third.
        if (score(t - 1) <= here && score(t + 1) < here && here >= minScore) matches.push_back(matchAt(t));
    }
    if (matches.empty()) {
        float best = negativeScore;
        std::optional<size_t> bestRow;
        for (size_t t = symbols; t <= frames; ++t) {
            if (score(t) > best) {
                best = score(t);
                bestRow = t;
            }
        }
        if (bestRow && best >= minScore) matches.push_back(matchAt(*bestRow));
    }
    if (!mergeOverlap) return matches;

    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.startFrame < b.startFrame; });
    std::vector<Match> merged;
    for (const auto& match : matches) {
        // Matches that merely touch are merged too, because the end is exclusive and the
        // comparison admits equality. Sorting by start makes it enough to look at the last merged
        // match.
        if (!merged.empty() && merged.back().endFrame >= match.startFrame) {
            auto& kept = merged.back();
            // The start must be chosen before the score is raised, or the comparison would fail.
            // Merging -1.0 over frames 5 to 12 with -0.5 over 8 to 15 gives -0.5 over 8 to 15.
            kept.startFrame = match.score > kept.score ? match.startFrame : kept.startFrame;
            kept.score = std::max(kept.score, match.score);
            kept.endFrame = std::max(kept.endFrame, match.endFrame);
        } else {
            merged.push_back(match);
        }
    }
    return merged;
}

std::int64_t nonWildcardCount(const std::vector<std::int64_t>& keywordTokens) {
    return std::ranges::count_if(keywordTokens,
                                 [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

}  // namespace sonavox::CtcDPAlgorithm
