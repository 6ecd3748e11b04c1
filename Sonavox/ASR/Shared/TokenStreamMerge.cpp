#include "Sonavox/ASR/Shared/TokenStreamMerge.hpp"

#include <algorithm>

namespace sonavox {

std::vector<std::int32_t> mergeTokenStreams(const std::vector<std::int32_t>& prefix,
                                            const std::vector<std::int32_t>& suffix, std::size_t windowTokens,
                                            std::size_t minMatch) {
    if (prefix.empty()) return suffix;
    if (suffix.empty()) return prefix;
    const std::size_t tailCount = std::min(windowTokens, prefix.size());
    const std::size_t headCount = std::min(windowTokens, suffix.size());
    const std::size_t tailStart = prefix.size() - tailCount;

    auto joined = prefix;
    if (tailCount == 0 || headCount == 0) {
        joined.insert(joined.end(), suffix.begin(), suffix.end());
        return joined;
    }

    // Longest common run by dynamic programming over one row of counters.
    std::vector<std::size_t> previous(headCount + 1, 0);
    std::vector<std::size_t> current(headCount + 1, 0);
    std::size_t bestLength = 0;
    std::size_t bestTailEnd = 0;
    std::size_t bestHeadEnd = 0;
    for (std::size_t i = 0; i < tailCount; ++i) {
        const auto token = prefix[tailStart + i];
        for (std::size_t j = 0; j < headCount; ++j) {
            current[j + 1] = token == suffix[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > bestLength) {
                bestLength = current[j + 1];
                bestTailEnd = i + 1;
                bestHeadEnd = j + 1;
            }
        }
        std::swap(previous, current);
    }

    if (bestLength < minMatch || bestLength == 0) {
        joined.insert(joined.end(), suffix.begin(), suffix.end());
        return joined;
    }
    // What the prefix holds after the run is the suffix's own overlap again: the suffix's
    // reading of it is kept, so a disagreement there is not written twice.
    joined.resize(tailStart + bestTailEnd);
    joined.insert(joined.end(), suffix.begin() + static_cast<std::ptrdiff_t>(bestHeadEnd), suffix.end());
    return joined;
}

}  // namespace sonavox
