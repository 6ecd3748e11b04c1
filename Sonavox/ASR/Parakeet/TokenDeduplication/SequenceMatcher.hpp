#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Sonavox/ASR/Parakeet/TokenDeduplication/SequenceMatch.hpp"

// Overlap finders for two sequences under a caller's matching rule. The rule is called with an
// element of the first (left, previous) sequence and one of the second (right, current); it need
// be neither symmetric nor transitive.
namespace sonavox::SequenceMatcher {

namespace detail {

template <typename T, typename Matcher>
bool runsMatch(const std::vector<T>& first, std::int64_t firstStart, const std::vector<T>& second,
               std::int64_t secondStart, std::int64_t length, Matcher& matcher) {
    for (std::int64_t k = 0; k < length; ++k) {
        if (!matcher(first[static_cast<std::size_t>(firstStart + k)], second[static_cast<std::size_t>(secondStart + k)])) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

// The longest run of at least 2 elements that ends `previous` and begins `current`, looking at
// no more than `maxOverlap` elements on either side.
template <typename T, typename Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<T>& previous, const std::vector<T>& current,
                                                   std::int64_t maxOverlap, Matcher matcher) {
    const auto previousCount = static_cast<std::int64_t>(previous.size());
    const auto a = std::min(previousCount, maxOverlap);
    const auto b = std::min(static_cast<std::int64_t>(current.size()), maxOverlap);
    if (a < 2 || b < 2) return std::nullopt;
    for (auto length = std::min(a, b); length >= 2; --length) {
        if (detail::runsMatch(previous, previousCount - length, current, 0, length, matcher)) {
            return SequenceMatch{previousCount - length, 0, length};
        }
    }
    return std::nullopt;
}

// The longest run of at least 2 elements that lies within the last `maxSearchLength` elements of
// `previous` and reappears in `current` starting among its first `boundarySearchFrames` positions.
// Ties go to the earliest start in `previous`, then in `current`. Callers keep maxSearchLength at 2
// or more and boundarySearchFrames at 0 or more.
template <typename T, typename Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(const std::vector<T>& previous, const std::vector<T>& current,
                                                       std::int64_t maxSearchLength, std::int64_t boundarySearchFrames,
                                                       Matcher matcher) {
    const auto previousCount = static_cast<std::int64_t>(previous.size());
    const auto currentCount = static_cast<std::int64_t>(current.size());
    if (previousCount < 2 || currentCount < 2) return std::nullopt;
    const auto maxLength = std::min(currentCount, maxSearchLength);
    const auto firstStart = std::max<std::int64_t>(0, previousCount - maxSearchLength);
    for (auto length = maxLength; length >= 2; --length) {
        const auto currentStarts = std::min(currentCount - length + 1, boundarySearchFrames);
        for (auto i = firstStart; i <= previousCount - length; ++i) {
            for (std::int64_t j = 0; j < currentStarts; ++j) {
                if (detail::runsMatch(previous, i, current, j, length, matcher)) return SequenceMatch{i, j, length};
            }
        }
    }
    return std::nullopt;
}

// A longest common subsequence as single-element matches in ascending order of both positions.
// Backtracking prefers the left sequence's element on a strictly larger score and the right's on
// a tie. Both sequences must hold at least one element.
template <typename T, typename Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<T>& left, const std::vector<T>& right,
                                                        Matcher matcher) {
    const auto m = left.size();
    const auto n = right.size();
    std::vector<std::vector<std::int64_t>> lengths(m + 1, std::vector<std::int64_t>(n + 1, 0));
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            lengths[i][j] = matcher(left[i - 1], right[j - 1]) ? lengths[i - 1][j - 1] + 1
                                                               : std::max(lengths[i - 1][j], lengths[i][j - 1]);
        }
    }
    std::vector<SequenceMatch> matches;
    for (auto i = m, j = n; i > 0 && j > 0;) {
        if (matcher(left[i - 1], right[j - 1])) {
            matches.push_back({static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
            --i;
            --j;
        } else if (lengths[i - 1][j] > lengths[i][j - 1]) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
}

}  // namespace sonavox::SequenceMatcher
