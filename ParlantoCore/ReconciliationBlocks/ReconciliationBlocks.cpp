/*
 * Splits 16 kHz audio greedily from left to right, so where one block ends decides where the next
 * is searched for. The planner proposes a nominal end, a search over a fixed grid tries to move it
 * to a low-energy point, and the nominal end stands where none is found. No state outlives a call,
 * and empty input gives no blocks.
 */
#include "ParlantoCore/ReconciliationBlocks/ReconciliationBlocks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace parlanto::core {
namespace {

constexpr std::int64_t searchRadius = 80'000;
constexpr std::int64_t gridStep = 1'280;
constexpr std::int64_t quietHalfWindow = 2'560;
constexpr double quietThreshold = 0.0005;
// At least `quietHalfWindow`, so the energy window around the last candidate stays inside the
// samples.
constexpr std::int64_t endMargin = 2'560;

bool isQuietAround(std::span<const float> samples, std::int64_t offset) {
    double sum = 0;
    for (std::int64_t index = offset - quietHalfWindow; index < offset + quietHalfWindow; ++index) {
        const double sample = samples[static_cast<std::size_t>(index)];
        sum += sample * sample;
    }
    return std::sqrt(sum / static_cast<double>(2 * quietHalfWindow)) < quietThreshold;
}

// The quiet grid point nearest the nominal end `end`, between half a core after `start` and five
// seconds either side of `end`; the earlier of two equally near ones.
std::optional<std::int64_t> quietCut(std::span<const float> samples, std::int64_t start, std::int64_t end,
                                     std::int64_t halfCore) {
    const auto count = static_cast<std::int64_t>(samples.size());
    // The half-core bound takes effect only for cores under ten seconds; for longer ones the
    // search radius is the tighter limit.
    const std::int64_t lower = std::max(start + halfCore, end - searchRadius);
    const std::int64_t upper = std::min(end + searchRadius, count - endMargin);
    if (lower >= upper) return std::nullopt;
    std::optional<std::int64_t> best;
    // Grid points count from sample 0, strictly above `lower`: 400,000 gives 312 * 1,280 + 1,280 =
    // 400,640.
    for (std::int64_t candidate = lower / gridStep * gridStep + gridStep; candidate <= upper; candidate += gridStep) {
        if (!isQuietAround(samples, candidate)) continue;
        // The strict comparison keeps the earlier candidate on a tie.
        if (!best || std::llabs(candidate - end) < std::llabs(*best - end)) best = candidate;
    }
    return best;
}

}  // namespace

std::vector<ReconciliationBlocks::Block> ReconciliationBlocks::plan(std::span<const float> samples, int coreSeconds,
                                                                   int contextSeconds) {
    const auto count = static_cast<std::int64_t>(samples.size());
    const std::int64_t core = std::int64_t{coreSeconds} * 16'000;
    const std::int64_t halfCore = std::int64_t{coreSeconds} * 8'000;
    const std::int64_t context = std::int64_t{contextSeconds} * 16'000;
    std::vector<Block> blocks;
    for (std::int64_t start = 0; start < count;) {
        const std::int64_t nominal = start + core;
        // The last block takes whatever remains, from one sample up to a full core.
        const std::int64_t end = nominal >= count ? count : quietCut(samples, start, nominal, halfCore).value_or(nominal);
        blocks.push_back(Block{
            .audio = {static_cast<std::size_t>(std::max<std::int64_t>(start - context, 0)),
                      static_cast<std::size_t>(std::min(end + context, count))},
            .commit = {static_cast<std::size_t>(start), static_cast<std::size_t>(end)},
        });
        // Ends the loop only because `end` lies beyond `start`, which needs a positive
        // `coreSeconds`.
        start = end;
    }
    return blocks;
}

}  // namespace parlanto::core
