/*
 * Finds which order of the window's speakers agrees best with the result so far by trying all of
 * them. The alignment call sums products over the shared frames into a K x K table, and the
 * recursive search then scores each permutation from that table alone, so the number of frames
 * does not affect the search cost.
 */
#include "Sonavox/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"

#include <limits>
#include <numeric>
#include <utility>

namespace sonavox::SortformerSpeakerStitcher {
namespace {

struct Search {
    const std::vector<float>& agreement;
    std::int64_t K;
    std::vector<std::int64_t> current;
    std::vector<std::int64_t> best;
    float bestScore = std::numeric_limits<float>::lowest();

    // Positions before `depth` are settled; each later candidate is swapped in, explored and
    // swapped back, so `current` leaves every call as it entered. K = 4 gives 24 leaves.
    void visit(std::int64_t depth) {
        if (depth == K) {
            float score = 0;
            for (std::int64_t j = 0; j < K; ++j) score += agreement[j * K + current[j]];
            // The strict comparison keeps the earliest of equal scores and is false for NaN,
            // leaving `best` at the identity.
            if (score > bestScore) {
                bestScore = score;
                best = current;
            }
            return;
        }
        visit(depth + 1);
        for (std::int64_t other = depth + 1; other < K; ++other) {
            std::swap(current[depth], current[other]);
            visit(depth + 1);
            std::swap(current[depth], current[other]);
        }
    }
};

}  // namespace

std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t K) {
    std::vector<std::int64_t> identity(static_cast<std::size_t>(std::max<std::int64_t>(K, 0)));
    std::iota(identity.begin(), identity.end(), 0);
    if (K <= 0 || frames <= 0 || static_cast<std::int64_t>(global.size()) < frames * K ||
        static_cast<std::int64_t>(window.size()) < frames * K) {
        return identity;
    }
    std::vector<float> agreement(static_cast<std::size_t>(K * K), 0.0f);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t j = 0; j < K; ++j) {
            const float g = global[t * K + j];
            if (g == 0) continue;
            for (std::int64_t k = 0; k < K; ++k) agreement[j * K + k] += g * window[t * K + k];
        }
    }
    Search search{agreement, K, identity, identity};
    search.visit(0);
    std::vector<std::int64_t> result(static_cast<std::size_t>(K));
    // `best` maps result speaker to window speaker, so it is inverted: {2, 0, 1} becomes {1, 2,
    // 0}.
    for (std::int64_t j = 0; j < K; ++j) result[search.best[j]] = j;
    return result;
}

}  // namespace sonavox::SortformerSpeakerStitcher
