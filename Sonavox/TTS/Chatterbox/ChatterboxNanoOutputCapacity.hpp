#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The two output-length classes of Chatterbox Nano; each has its own flow and vocoder bundles.
enum class ChatterboxNanoOutputCapacity { standard, extended };

inline std::span<const ChatterboxNanoOutputCapacity> caseList(std::type_identity<ChatterboxNanoOutputCapacity>) {
    static constexpr ChatterboxNanoOutputCapacity cases[] = {ChatterboxNanoOutputCapacity::standard,
                                                             ChatterboxNanoOutputCapacity::extended};
    return cases;
}

constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
    switch (capacity) {
        case ChatterboxNanoOutputCapacity::standard: return "standard";
        case ChatterboxNanoOutputCapacity::extended: return "extended";
    }
    return {};
}

// The flow model's fixed token input length: the most speech tokens (prompt, generated and
// silence tokens) one synthesis can render.
constexpr std::int64_t flowTokenBucket(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::extended ? 1000 : 500;
}

// Mel frames of the flow output and vocoder input: two per speech token.
constexpr std::int64_t melFrameBucket(ChatterboxNanoOutputCapacity capacity) { return 2 * flowTokenBucket(capacity); }

// The most speech tokens the decoder may generate after `promptTokens` voice prompt tokens,
// keeping room for the three trailing silence tokens; never negative.
constexpr std::int64_t generationBudget(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokens) {
    return std::max<std::int64_t>(0, flowTokenBucket(capacity) - promptTokens - 3);
}

}  // namespace sonavox
