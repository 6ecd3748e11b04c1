#include <algorithm>
#include <cmath>
#include <map>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;
using Tokens = std::vector<Token>;
using TokenIdSet = ChunkProcessor::TokenIdSet;

// Every token counts as one frame long, whatever its duration.
double startTime(const Token& token) {
    return static_cast<double>(token.timestamp) * ASRConstants::secondsPerEncoderFrame;
}
double endTime(const Token& token) { return startTime(token) + ASRConstants::secondsPerEncoderFrame; }

// A token of the stretch both lists cover, with its position in its own list.
struct IndexedToken {
    std::size_t index;
    Token token;
    double start;
    double end;
};

using MatchPair = std::pair<std::size_t, std::size_t>;

void append(Tokens& output, const Tokens& source, std::size_t from, std::size_t to) {
    if (from < to) output.insert(output.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                                 source.begin() + static_cast<std::ptrdiff_t>(to));
}

std::optional<std::size_t> firstSpliceSafe(const Tokens& tokens, std::size_t from, const TokenIdSet& safeIds) {
    for (auto i = from; i < tokens.size(); ++i) {
        if (safeIds.contains(tokens[i].token)) return i;
    }
    return std::nullopt;
}

// Where the word holding position `end` begins: the last splice-safe position at or before it.
std::optional<std::size_t> wordInitialIndex(const Tokens& tokens, std::size_t end, const TokenIdSet& safeIds) {
    for (auto i = end + 1; i > 0; --i) {
        if (safeIds.contains(tokens[i - 1].token)) return i - 1;
    }
    return std::nullopt;
}

// Removes the last word (from the last splice-safe token on); false when there is none.
bool popSeamWord(Tokens& tokens, const TokenIdSet& safeIds) {
    for (auto i = tokens.size(); i > 0; --i) {
        if (safeIds.contains(tokens[i - 1].token)) {
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i - 1), tokens.end());
            return true;
        }
    }
    return false;
}

// Two hearings of one sound lie at most two chunks' disagreement apart.
bool apartAsCopies(const Token& a, const Token& b) {
    return std::abs(a.timestamp - b.timestamp) > 2 * ChunkProcessor::disagreementFrames;
}

// Whether the stretches [leftFrom, leftTo) and [rightFrom, rightTo) hold only copies of one word,
// none of them a hearing of a copy in the other stretch.
bool otherCopiesOfOneWord(const Tokens& left, std::size_t leftFrom, std::size_t leftTo, const Tokens& right,
                          std::size_t rightFrom, std::size_t rightTo) {
    for (auto l = leftFrom; l < leftTo; ++l) {
        for (auto r = rightFrom; r < rightTo; ++r) {
            if (left[l].token != right[r].token || left[l].token != left[leftFrom].token || !apartAsCopies(left[l], right[r])) {
                return false;
            }
        }
    }
    return true;
}

// A word each list heard once, near the same time: how many frames later the right list placed it.
struct Anchor {
    std::int64_t timestamp;
    std::int64_t token;
    std::int64_t offset;
};

// The offset of the anchor nearest `timestamp` other than the word `token` itself.
std::optional<std::int64_t> offsetNear(const std::vector<Anchor>& anchors, std::int64_t timestamp, std::int64_t token) {
    const Anchor* nearest = nullptr;
    for (const auto& anchor : anchors) {
        if (anchor.token != token &&
            (!nearest || std::abs(anchor.timestamp - timestamp) < std::abs(nearest->timestamp - timestamp))) {
            nearest = &anchor;
        }
    }
    if (!nearest) return std::nullopt;
    return nearest->offset;
}

// What tells a copy of a word said again from another hearing of it.
struct SaidAgain {
    std::int64_t withinFrames;
    const std::vector<Anchor>& anchors;
    const TokenIdSet& wordStarts;
};

// The one-piece words of `missed` that are further copies of a word said again, none of them a
// hearing of a copy in `heard` or in the output from `from` on (as the other list placed it, at the
// nearest anchor's offset), go into the output from `from` on in time order: the list that lost
// the stretch did not hear those copies.
void keepCopiesMissed(Tokens& output, std::size_t from, const Tokens& missed, std::size_t missedFrom, std::size_t missedTo,
                      bool missedOnTheLeft, Tokens heard, const SaidAgain& saidAgain) {
    heard.insert(heard.end(), output.begin() + static_cast<std::ptrdiff_t>(from), output.end());
    for (auto m = missedFrom; m < missedTo; ++m) {
        const auto& copy = missed[m];
        if (!saidAgain.wordStarts.contains(copy.token) ||
            (m + 1 < missed.size() && !saidAgain.wordStarts.contains(missed[m + 1].token))) {
            continue;
        }
        const auto sameWord = [&](const Token& other) { return other.token == copy.token; };
        const auto near = [&](const Token& other) {
            return sameWord(other) && &other != &copy && std::abs(other.timestamp - copy.timestamp) < saidAgain.withinFrames;
        };
        if (std::ranges::none_of(heard, near) &&
            std::none_of(missed.begin() + static_cast<std::ptrdiff_t>(missedFrom), missed.begin() + static_cast<std::ptrdiff_t>(missedTo), near)) {
            continue;
        }
        const auto offset = offsetNear(saidAgain.anchors, copy.timestamp, copy.token).value_or(0) * (missedOnTheLeft ? 1 : -1);
        // A piece at a list's edge may lie a frame further from the other list's hearing of it.
        const auto hearing = [&](const Token& other) {
            return sameWord(other) && (!apartAsCopies(other, copy) ||
                                       std::abs(other.timestamp - copy.timestamp - offset) <= 2 * ChunkProcessor::disagreementFrames + 1);
        };
        if (std::ranges::any_of(heard, hearing)) continue;
        const auto at = std::find_if(output.begin() + static_cast<std::ptrdiff_t>(from), output.end(),
                                     [&](const Token& other) { return other.timestamp > copy.timestamp; });
        output.insert(at, copy);
    }
}

// Matched tokens come from the left list, the longer unmatched stretch between two matches from
// either side, and the tail after the last match from the right list, taking whole words. Half the
// overlap is `toleranceFrames` long.
Tokens mergeUsingMatches(const std::vector<MatchPair>& matches, const std::vector<IndexedToken>& overlapLeft,
                         const std::vector<IndexedToken>& overlapRight, const Tokens& left, const Tokens& right,
                         const std::optional<TokenIdSet>& spliceSafeTokenIds, std::int64_t toleranceFrames,
                         const std::optional<SaidAgain>& saidAgain) {
    std::vector<std::size_t> leftPositions;
    std::vector<std::size_t> rightPositions;
    for (const auto& [leftMatch, rightMatch] : matches) {
        leftPositions.push_back(overlapLeft[leftMatch].index);
        rightPositions.push_back(overlapRight[rightMatch].index);
    }
    Tokens output;
    append(output, left, 0, leftPositions.front());
    // Copies of the first matched word the right list heard before it and the left list did not.
    auto firstCopy = rightPositions.front();
    while (firstCopy > 0 && right[firstCopy - 1].token == right[rightPositions.front()].token &&
           apartAsCopies(right[firstCopy - 1], left[leftPositions.front()]) &&
           (output.empty() || (output.back().timestamp < right[firstCopy - 1].timestamp &&
                               (output.back().token != right[firstCopy - 1].token ||
                                apartAsCopies(output.back(), right[firstCopy - 1]))))) {
        --firstCopy;
    }
    append(output, right, firstCopy, rightPositions.front());
    if (saidAgain) {
        keepCopiesMissed(output, overlapLeft.front().index, right, 0, firstCopy, false,
                         {left[leftPositions.front()], right[rightPositions.front()]}, *saidAgain);
    }
    // Where each match's left token stands in the output.
    std::vector<std::size_t> placed;
    for (std::size_t k = 0; k < matches.size(); ++k) {
        placed.push_back(output.size());
        output.push_back(left[leftPositions[k]]);
        if (k + 1 == matches.size()) break;
        const auto gapLeft = leftPositions[k + 1] - leftPositions[k] - 1;
        auto gapFromRight = rightPositions[k] + 1;
        // The right list's first piece begins its audio, cut, where the right list placed it before
        // the left one did: the pieces after it within its word lie at the list's edge, where the
        // left list, hearing on for half the overlap and more, heard that word end. A word the right
        // list heard whole from its start comes from the right list where it heard more of it.
        if (rightPositions[k] == 0 && gapLeft == 0 && spliceSafeTokenIds &&
            right[rightPositions[k]].timestamp < left[leftPositions[k]].timestamp) {
            while (gapFromRight < rightPositions[k + 1] && !spliceSafeTokenIds->contains(right[gapFromRight].token) &&
                   left.back().timestamp - right[gapFromRight].timestamp >= toleranceFrames) {
                ++gapFromRight;
            }
        }
        const auto gapRight = rightPositions[k + 1] - gapFromRight;
        const Tokens bounds{left[leftPositions[k]], right[rightPositions[k]], left[leftPositions[k + 1]],
                            right[rightPositions[k + 1]]};
        const auto gapFrom = output.size();
        if (gapRight > gapLeft) {
            append(output, right, gapFromRight, rightPositions[k + 1]);
            if (saidAgain) keepCopiesMissed(output, gapFrom, left, leftPositions[k] + 1, leftPositions[k + 1], true, bounds, *saidAgain);
        } else if (gapRight > 0 && otherCopiesOfOneWord(left, leftPositions[k] + 1, leftPositions[k + 1], right,
                                                        gapFromRight, rightPositions[k + 1])) {
            // Each list heard copies of a word said again that the other did not: all of them.
            const auto from = output.size();
            append(output, left, leftPositions[k] + 1, leftPositions[k + 1]);
            append(output, right, gapFromRight, rightPositions[k + 1]);
            std::ranges::stable_sort(output.begin() + static_cast<std::ptrdiff_t>(from), output.end(), {},
                                     &Token::timestamp);
        } else {
            append(output, left, leftPositions[k] + 1, leftPositions[k + 1]);
        }
    }

    const auto lastLeft = leftPositions.back();
    const auto lastRight = rightPositions.back();
    const auto tail = lastRight + 1;
    if (tail >= right.size()) return output;
    // Further copies of the last matched word the left list heard before the right list's next
    // piece: the right list heard that word fewer times.
    const auto tailFrom = output.size();
    auto copy = lastLeft + 1;
    for (; copy < left.size() && left[copy].token == left[lastLeft].token && left[copy].timestamp < right[tail].timestamp &&
           (right[tail].token != left[copy].token || apartAsCopies(left[copy], right[tail]));
         ++copy) {
        output.push_back(left[copy]);
    }
    if (!spliceSafeTokenIds || spliceSafeTokenIds->contains(right[tail].token)) {
        // The rest of the last matched word, which the left list heard before the audio of the
        // right list's next word (placed as the right list places the match) and the right list
        // did not hear: the word as heard whole.
        const auto offset = right[lastRight].timestamp - left[lastLeft].timestamp;
        if (spliceSafeTokenIds && copy == lastLeft + 1) {
            for (; copy < left.size() && !spliceSafeTokenIds->contains(left[copy].token) &&
                   right[tail].timestamp - (left[copy].timestamp + offset) > 2 * ChunkProcessor::disagreementFrames;
                 ++copy) {
                output.push_back(left[copy]);
            }
        }
        append(output, right, tail, right.size());
        if (saidAgain) keepCopiesMissed(output, tailFrom, left, copy, left.size(), true, {left[lastLeft], right[lastRight]}, *saidAgain);
        return output;
    }
    // The last match ended inside a word: take that word whole from the right list, in place of
    // the left list's words from the first match within it on (the left list may have heard it as
    // several words).
    const auto& safeIds = *spliceSafeTokenIds;
    auto wordStart = wordInitialIndex(right, lastRight, safeIds);
    if (wordStart && popSeamWord(output, safeIds)) {
        // Until the words taken out of each list cover the same matches: the right list may have
        // heard it as several words too.
        for (;;) {
            const auto firstWithin = static_cast<std::size_t>(std::ranges::lower_bound(rightPositions, *wordStart) - rightPositions.begin());
            while (output.size() > placed[firstWithin] && popSeamWord(output, safeIds)) {
            }
            const auto firstTaken = static_cast<std::size_t>(std::ranges::lower_bound(placed, output.size()) - placed.begin());
            if (firstTaken == placed.size()) break;
            const auto earlier = wordInitialIndex(right, rightPositions[firstTaken], safeIds);
            if (!earlier || *earlier >= *wordStart) break;
            wordStart = earlier;
        }
        append(output, right, *wordStart, right.size());
        return output;
    }
    const auto leftWordEnd = firstSpliceSafe(left, lastLeft + 1, safeIds).value_or(left.size());
    append(output, left, lastLeft + 1, leftWordEnd);
    // The right list began inside the word: where the left list heard nothing of it after the
    // match, the rest of the word is the right list's.
    append(output, right, leftWordEnd == lastLeft + 1 && !wordStart ? tail : firstSpliceSafe(right, tail, safeIds).value_or(tail),
           right.size());
    return output;
}

// Two matches in a row of copies of one word whose offsets differ by more than two chunks can
// disagree: the one with the larger offset pairs a copy with the hearing of another copy.
void dropMismatchedCopies(std::vector<MatchPair>& matches, const std::vector<IndexedToken>& overlapLeft,
                          const std::vector<IndexedToken>& overlapRight) {
    const auto offset = [&](const MatchPair& match) {
        return overlapRight[match.second].token.timestamp - overlapLeft[match.first].token.timestamp;
    };
    for (std::size_t k = 1; k < matches.size();) {
        const auto earlier = offset(matches[k - 1]);
        const auto later = offset(matches[k]);
        if (overlapLeft[matches[k - 1].first].token.token != overlapLeft[matches[k].first].token.token ||
            std::abs(later - earlier) <= 2 * ChunkProcessor::disagreementFrames) {
            ++k;
            continue;
        }
        const auto dropped = std::abs(later) > std::abs(earlier) ? k : k - 1;
        matches.erase(matches.begin() + static_cast<std::ptrdiff_t>(dropped));
        k = std::max<std::size_t>(dropped, 1);
    }
}

// Of a piece said more than once in a row, a match takes the copy nearest in time that the next
// match leaves free, on either side, where the copy it passes over is still written: it is one the
// other list did not hear, in the stretch before the match, which comes from the list with more
// pieces there (and from the left list before the first match).
void matchNearestCopies(std::vector<MatchPair>& matches, const std::vector<IndexedToken>& overlapLeft,
                        const std::vector<IndexedToken>& overlapRight) {
    for (std::size_t k = 0; k < matches.size(); ++k) {
        auto& [leftMatch, rightMatch] = matches[k];
        const auto leftBound = k + 1 < matches.size() ? matches[k + 1].first : overlapLeft.size();
        const auto rightBound = k + 1 < matches.size() ? matches[k + 1].second : overlapRight.size();
        const auto apart = [&](std::size_t l, std::size_t r) { return std::abs(overlapLeft[l].start - overlapRight[r].start); };
        // The stretch before the match on each side.
        const auto before = [&](std::size_t l, std::size_t r) {
            return k == 0 ? std::pair(l + 1, std::size_t{0}) : std::pair(l - matches[k - 1].first, r - matches[k - 1].second);
        };
        while (rightMatch + 1 < rightBound && overlapRight[rightMatch + 1].token.token == overlapRight[rightMatch].token.token &&
               apart(leftMatch, rightMatch + 1) < apart(leftMatch, rightMatch) &&
               before(leftMatch, rightMatch + 1).second > before(leftMatch, rightMatch + 1).first) {
            ++rightMatch;
        }
        while (leftMatch + 1 < leftBound && overlapLeft[leftMatch + 1].token.token == overlapLeft[leftMatch].token.token &&
               apart(leftMatch + 1, rightMatch) < apart(leftMatch, rightMatch) &&
               before(leftMatch + 1, rightMatch).first >= before(leftMatch + 1, rightMatch).second) {
            ++leftMatch;
        }
    }
}

// The word of `tokens` from its start `from` on: where the next word begins.
std::size_t wordEnd(const Tokens& tokens, std::size_t from, const TokenIdSet& safeIds) {
    return firstSpliceSafe(tokens, from + 1, safeIds).value_or(tokens.size());
}

// The word at a midpoint splice, which each list began over the same audio, is written once, as
// the list that heard more of it heard it: the left list's word in progress at its edge (kept at
// its end or cut off at the midpoint) against the right list's word cut off before the midpoint
// or kept from it. Of two hearings as long, the one kept stands, the right list's where both
// were cut off.
void spliceWordAtTheJoin(const Tokens& left, const Tokens& right, const TokenIdSet& safeIds, std::size_t& cutLeft,
                         std::size_t& cutRight) {
    const bool leftKept = cutLeft == left.size();
    const auto leftFrom = leftKept ? wordInitialIndex(left, left.size() - 1, safeIds) : std::optional(cutLeft);
    if (!leftFrom || !safeIds.contains(left[*leftFrom].token)) return;
    const auto leftTo = wordEnd(left, *leftFrom, safeIds);
    const auto sameAudio = [&](std::size_t r) {
        return r < right.size() && right[r].token == left[*leftFrom].token && !apartAsCopies(right[r], left[*leftFrom]);
    };
    auto rightFrom = cutRight > 0 ? wordInitialIndex(right, cutRight - 1, safeIds) : std::nullopt;
    const bool rightKept = !rightFrom || !sameAudio(*rightFrom);
    if (rightKept) rightFrom = cutRight;
    if (!sameAudio(*rightFrom)) return;
    const auto rightTo = wordEnd(right, *rightFrom, safeIds);
    const auto leftLength = leftTo - *leftFrom;
    const auto rightLength = rightTo - *rightFrom;
    if (rightLength > leftLength || (rightLength == leftLength && !leftKept && !rightKept)) {
        cutLeft = *leftFrom;
        cutRight = *rightFrom;
    } else if (leftKept || rightLength < leftLength) {
        cutLeft = std::max(cutLeft, leftTo);
        cutRight = std::max(cutRight, rightTo);
    }
}

std::size_t firstStartingAtOrAfter(const Tokens& tokens, double time) {
    const auto found = std::ranges::find_if(tokens, [time](const Token& token) { return startTime(token) >= time; });
    return static_cast<std::size_t>(found - tokens.begin());
}

bool isPunctuationOrSymbol(char32_t scalar) {
    return platform::foundation::isPunctuation(scalar) || platform::foundation::isSymbol(scalar);
}

}  // namespace

Tokens ChunkProcessor::mergeChunks(const Tokens& left, const Tokens& right,
                                   const std::optional<TokenIdSet>& spliceSafeTokenIds,
                                   const std::optional<CaseVariantIds>& caseVariantIds) const {
    if (left.empty()) return right;
    if (right.empty()) return left;
    const auto leftEnd = endTime(left.back());
    const auto rightStart = startTime(right.front());
    if (leftEnd <= rightStart) {
        // Lists that only meet: the right one's first pieces that the left one ends with over the
        // same audio, a frame or so apart, are the left one's.
        const auto heardOnTheLeft = [&](const Token& token) {
            for (auto i = left.size(); i > 0 && left[i - 1].endFrame() >= token.timestamp; --i) {
                if (left[i - 1].token == token.token && left[i - 1].timestamp <= token.endFrame()) return true;
            }
            return false;
        };
        std::size_t from = 0;
        while (from < right.size() && heardOnTheLeft(right[from])) ++from;
        auto joined = left;
        append(joined, right, from, right.size());
        return joined;
    }

    std::vector<IndexedToken> overlapLeft;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (endTime(left[i]) > rightStart - overlapSeconds) {
            overlapLeft.push_back({i, left[i], startTime(left[i]), endTime(left[i])});
        }
    }
    std::vector<IndexedToken> overlapRight;
    for (std::size_t i = 0; i < right.size(); ++i) {
        if (startTime(right[i]) < leftEnd + overlapSeconds) {
            overlapRight.push_back({i, right[i], startTime(right[i]), endTime(right[i])});
        }
    }

    const auto tolerance = overlapSeconds * 0.5;
    const bool useCaseVariants = caseVariantIds && !caseVariantIds->empty();
    const auto caseVariants = [&](std::int64_t a, std::int64_t b) {
        if (!useCaseVariants) return false;
        const auto first = caseVariantIds->find(a);
        const auto second = caseVariantIds->find(b);
        return first != caseVariantIds->end() && second != caseVariantIds->end() && first->second == second->second;
    };
    // Case variants are one word only over the same audio where neither list heard that word twice
    // ("Sie sie" is said twice, however each chunk placed the copies).
    const auto heardOnce = [&](const std::vector<IndexedToken>& overlap, const Token& a, const Token& b) {
        const auto from = std::min(a.timestamp, b.timestamp) - 2 * disagreementFrames;
        const auto to = std::max(a.timestamp, b.timestamp) + 2 * disagreementFrames;
        return std::ranges::count_if(overlap, [&](const IndexedToken& entry) {
                   return entry.token.timestamp >= from && entry.token.timestamp <= to &&
                          (entry.token.token == a.token || caseVariants(entry.token.token, a.token));
               }) <= 1;
    };
    const auto sameToken = [&](const Token& a, const Token& b) {
        return a.token == b.token ||
               (caseVariants(a.token, b.token) && a.timestamp <= b.endFrame() && b.timestamp <= a.endFrame() &&
                heardOnce(overlapLeft, a, b) && heardOnce(overlapRight, a, b));
    };
    // Two hearings of one sound lie at most two chunks' disagreement apart. Copies of a word said
    // again that lie farther apart are one copy only where each is the other's nearest: a copy
    // keeps its own time rather than its neighbour's.
    const auto nearest = [&](const IndexedToken& of, const std::vector<IndexedToken>& copies, const IndexedToken& copy) {
        return std::ranges::none_of(copies, [&](const IndexedToken& other) {
            return other.index != copy.index && sameToken(other.token, copy.token) &&
                   std::abs(other.token.timestamp - of.token.timestamp) <= std::abs(copy.token.timestamp - of.token.timestamp);
        });
    };
    const auto close = [&](const IndexedToken& x, const IndexedToken& y) {
        return sameToken(x.token, y.token) && std::abs(x.start - y.start) < tolerance;
    };
    std::vector<Anchor> anchors;
    for (const auto& entry : overlapLeft) {
        const auto sameWord = [&](const IndexedToken& other) { return other.token.token == entry.token.token; };
        if (std::ranges::count_if(overlapLeft, sameWord) != 1 || std::ranges::count_if(overlapRight, sameWord) != 1) continue;
        const auto& heard = *std::ranges::find_if(overlapRight, sameWord);
        if (close(entry, heard)) {
            anchors.push_back({entry.token.timestamp, entry.token.token, heard.token.timestamp - entry.token.timestamp});
        }
    }
    const auto toleranceFrames = static_cast<std::int64_t>(tolerance / ASRConstants::secondsPerEncoderFrame);
    std::optional<SaidAgain> saidAgain;
    if (spliceSafeTokenIds) saidAgain.emplace(SaidAgain{toleranceFrames, anchors, *spliceSafeTokenIds});
    // Both lists place the words around a word as far apart as they place that word: where the
    // nearest word each list heard once lies at another offset, copies this far apart are two
    // copies of a word said again, each heard by one list.
    const auto offBeat = [&](const IndexedToken& x, const IndexedToken& y) {
        const auto offset = offsetNear(anchors, x.token.timestamp, x.token.token);
        return offset && std::abs(y.token.timestamp - x.token.timestamp - *offset) > 2 * disagreementFrames;
    };
    const auto matches = [&](const IndexedToken& x, const IndexedToken& y) {
        return close(x, y) && (std::abs(x.token.timestamp - y.token.timestamp) <= 2 * disagreementFrames ||
                               (nearest(x, overlapRight, y) && nearest(y, overlapLeft, x) && !offBeat(x, y)));
    };

    if (overlapLeft.size() >= 2 && overlapRight.size() >= 2) {
        std::vector<MatchPair> bestRun;
        for (std::size_t i = 0; i < overlapLeft.size(); ++i) {
            for (std::size_t j = 0; j < overlapRight.size(); ++j) {
                std::vector<MatchPair> run;
                while (i + run.size() < overlapLeft.size() && j + run.size() < overlapRight.size() &&
                       matches(overlapLeft[i + run.size()], overlapRight[j + run.size()])) {
                    run.emplace_back(i + run.size(), j + run.size());
                }
                if (run.size() > bestRun.size()) bestRun = std::move(run);
            }
        }
        if (bestRun.size() >= overlapLeft.size() / 2) {
            // The pieces at the join, the right list's before the run and those of the left list's
            // last word after it, are matched as the common subsequence matches them, so that they
            // are weighed as between any two matches.
            const auto matchedAlong = [&](std::size_t leftFrom, std::size_t leftTo, std::size_t rightFrom, std::size_t rightTo) {
                std::vector<MatchPair> pairs;
                if (leftFrom >= leftTo || rightFrom >= rightTo) return pairs;
                const std::vector<IndexedToken> leftStretch(overlapLeft.begin() + static_cast<std::ptrdiff_t>(leftFrom),
                                                            overlapLeft.begin() + static_cast<std::ptrdiff_t>(leftTo));
                const std::vector<IndexedToken> rightStretch(overlapRight.begin() + static_cast<std::ptrdiff_t>(rightFrom),
                                                             overlapRight.begin() + static_cast<std::ptrdiff_t>(rightTo));
                for (const auto& match : SequenceMatcher::findLongestCommonSubsequence(leftStretch, rightStretch, matches)) {
                    pairs.emplace_back(leftFrom + static_cast<std::size_t>(match.leftStartIndex),
                                       rightFrom + static_cast<std::size_t>(match.rightStartIndex));
                }
                return pairs;
            };
            const auto before = matchedAlong(0, bestRun.front().first, 0, bestRun.front().second);
            auto lastWord = overlapLeft.size() - 1;
            while (spliceSafeTokenIds && lastWord > bestRun.back().first + 1 &&
                   !spliceSafeTokenIds->contains(overlapLeft[lastWord].token.token)) {
                --lastWord;
            }
            lastWord = std::max(lastWord, bestRun.back().first + 1);
            const auto after = matchedAlong(lastWord, overlapLeft.size(), bestRun.back().second + 1, overlapRight.size());
            bestRun.insert(bestRun.begin(), before.begin(), before.end());
            bestRun.insert(bestRun.end(), after.begin(), after.end());
            dropMismatchedCopies(bestRun, overlapLeft, overlapRight);
            matchNearestCopies(bestRun, overlapLeft, overlapRight);
            return mergeUsingMatches(bestRun, overlapLeft, overlapRight, left, right, spliceSafeTokenIds, toleranceFrames, saidAgain);
        }
        const auto common = SequenceMatcher::findLongestCommonSubsequence(overlapLeft, overlapRight, matches);
        if (!common.empty()) {
            std::vector<MatchPair> pairs;
            for (const auto& match : common) {
                pairs.emplace_back(static_cast<std::size_t>(match.leftStartIndex),
                                   static_cast<std::size_t>(match.rightStartIndex));
            }
            dropMismatchedCopies(pairs, overlapLeft, overlapRight);
            // The first match takes the right list's earliest copy of its word: of a word said twice
            // that the left list heard once before its edge, the right list's first copy is the one
            // heard, and its second must follow.
            auto& firstLeft = pairs.front().first;
            auto& firstRight = pairs.front().second;
            const auto copy = std::ranges::find_if(overlapRight.begin(), overlapRight.begin() + static_cast<std::ptrdiff_t>(firstRight),
                                                   [&](const IndexedToken& entry) {
                                                       return matches(overlapLeft[firstLeft], entry) &&
                                                              overlapRight[firstRight].token.timestamp >= entry.token.endFrame();
                                                   });
            firstRight = static_cast<std::size_t>(copy - overlapRight.begin());
            // And the left list's copy nearest in time: of a word said twice that both lists heard,
            // the right list's first copy is the left one's first, not its second.
            for (auto earlier = firstLeft; earlier > 0 && matches(overlapLeft[earlier - 1], overlapRight[firstRight]);) {
                --earlier;
                if (std::abs(overlapLeft[earlier].start - overlapRight[firstRight].start) <
                    std::abs(overlapLeft[firstLeft].start - overlapRight[firstRight].start)) {
                    firstLeft = earlier;
                }
            }
            matchNearestCopies(pairs, overlapLeft, overlapRight);
            return mergeUsingMatches(pairs, overlapLeft, overlapRight, left, right, spliceSafeTokenIds, toleranceFrames, saidAgain);
        }
    }

    // Spliced at the midpoint of the overlap; a word in progress comes whole from the left list.
    const auto mid = (leftEnd + rightStart) / 2;
    auto cutLeft = firstStartingAtOrAfter(left, mid);
    auto cutRight = firstStartingAtOrAfter(right, mid);
    if (spliceSafeTokenIds) {
        if (cutLeft > 0 && cutLeft < left.size()) {
            cutLeft = firstSpliceSafe(left, cutLeft, *spliceSafeTokenIds).value_or(left.size());
        }
        if (cutRight < right.size()) {
            cutRight = firstSpliceSafe(right, cutRight, *spliceSafeTokenIds).value_or(cutRight);
        }
        // The left list ending in a word of one piece, and the right list beginning another word at
        // that frame that the left list did not hear in the overlap, and hearing on after it: the
        // left list heard that word at its edge (cut short, say), and it comes from the right.
        if (cutLeft == left.size() && cutRight < right.size() && spliceSafeTokenIds->contains(left.back().token)) {
            const auto overlapFrom = left.begin() + static_cast<std::ptrdiff_t>(firstStartingAtOrAfter(left, rightStart - overlapSeconds));
            for (std::size_t r = 0; r < cutRight; ++r) {
                const auto sameWord = [&](const Token& token) { return token.token == right[r].token; };
                if (spliceSafeTokenIds->contains(right[r].token) &&
                    std::abs(right[r].timestamp - left.back().timestamp) <= 2 * disagreementFrames &&
                    std::none_of(overlapFrom, left.end(), sameWord)) {
                    cutLeft = left.size() - 1;
                    cutRight = r;
                    break;
                }
            }
        }
    }
    // A piece both lists heard, placed on either side of the midpoint by a frame, is not lost: the
    // right list keeps it when the left one's copy was cut off.
    const auto cutOffOnTheLeft = [&](const Token& token) {
        return std::ranges::any_of(left.begin() + static_cast<std::ptrdiff_t>(cutLeft), left.end(), [&](const Token& dropped) {
            return dropped.token == token.token && dropped.timestamp <= token.endFrame() && token.timestamp <= dropped.endFrame();
        });
    };
    while (cutRight > 0 && cutOffOnTheLeft(right[cutRight - 1])) --cutRight;
    if (spliceSafeTokenIds) spliceWordAtTheJoin(left, right, *spliceSafeTokenIds, cutLeft, cutRight);
    Tokens spliced;
    append(spliced, left, 0, cutLeft);
    append(spliced, right, cutRight, right.size());
    return spliced;
}

std::optional<ChunkProcessor::TokenIdSet> ChunkProcessor::spliceSafeTokenIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    TokenIdSet safeIds;
    for (const auto& [id, piece] : vocabulary) {
        if (piece.empty()) continue;
        if (piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ') ||
            std::ranges::all_of(platform::foundation::unicodeScalars(piece), isPunctuationOrSymbol)) {
            safeIds.insert(id);
        }
    }
    return safeIds;
}

std::optional<ChunkProcessor::CaseVariantIds> ChunkProcessor::caseVariantCanonicalIds(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) return std::nullopt;
    // Ids in ascending order within each group, so that the choice of canonical id is fixed.
    std::map<std::int64_t, const std::string*> byId;
    for (const auto& [id, piece] : vocabulary) byId.emplace(id, &piece);
    std::map<std::string, std::vector<std::int64_t>> groups;
    for (const auto& [id, piece] : byId) {
        groups[platform::foundation::nfc(platform::foundation::lowercased(*piece))].push_back(id);
    }

    CaseVariantIds canonical;
    for (const auto& [key, ids] : groups) {
        if (ids.size() < 2) continue;
        const auto lowerCase = std::ranges::find_if(
            ids, [&, &key = key](std::int64_t id) { return platform::foundation::isCanonicallyEquivalent(*byId.at(id), key); });
        const auto target = lowerCase != ids.end() ? *lowerCase : ids.front();
        for (const auto id : ids) canonical.emplace(id, target);
    }
    if (canonical.empty()) return std::nullopt;
    return canonical;
}

Tokens ChunkProcessor::enforceMonotonicTimestamps(Tokens tokens) {
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
    }
    return tokens;
}

}  // namespace sonavox
