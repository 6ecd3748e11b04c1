#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonavox {

// Joins the token streams of two overlapping windows. The longest run of tokens common to the
// last `windowTokens` of `prefix` and the first `windowTokens` of `suffix` (the first found among
// equally long ones) is where they meet: the result is the prefix up to the run's end followed by
// the suffix after it. A run shorter than `minMatch`, or an empty tail or head, joins the streams
// end to end; an empty stream yields the other.
std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                            const std::vector<std::int32_t>& suffix, std::size_t windowTokens,
                                            std::size_t minMatch);

}  // namespace sonavox
