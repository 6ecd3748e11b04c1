#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace parlanto::core {

inline constexpr std::size_t unmatched = std::numeric_limits<std::size_t>::max();

// For each element of `target`, the index of the element of `source` it is paired with in a
// longest common subsequence, or `unmatched`. The pairing is the one found by walking a table of
// prefix lengths back from the end: equal elements pair, otherwise a source element is dropped
// when that keeps at least the length that dropping a target element keeps. Memory: one bit per
// table cell.
std::vector<std::size_t> longestCommonSubsequence(const std::vector<std::uint32_t>& source,
                                                  const std::vector<std::uint32_t>& target);

}  // namespace parlanto::core
