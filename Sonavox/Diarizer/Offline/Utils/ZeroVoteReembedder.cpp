/*
 * Scans the expected speaker counts and activation sums side by side for stretches where one
 * speaker is expected but no cluster got a vote, and picks a cluster for an embedding by cosine
 * similarity. The two steps share no state: a caller turns a run's frames into a time span, embeds
 * that audio and passes the embedding on. One centroid that cannot be compared voids the whole
 * assignment.
 */
#include "Sonavox/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonavox::ZeroVoteReembedder {

namespace {

// An empty `sums` also counts as zero votes, because std::all_of is true for an empty range.
bool isZeroVote(std::int64_t speakerCount, const std::vector<double>& sums) {
    return speakerCount == 1 && std::all_of(sums.begin(), sums.end(), [](double sum) { return sum == 0; });
}

}  // namespace

std::vector<Run> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            double minDurationSeconds) {
    std::vector<Run> runs;
    // The negated test also turns away a NaN duration.
    if (!(frameDuration > 0)) return runs;
    const auto n = static_cast<std::int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size()));
    // With 0.5 s frames and a 1 s minimum, frames 3 and 4 form the run {3, 5}: 2 * 0.5 = 1.0, just
    // long enough.
    const auto keep = [&](std::int64_t first, std::int64_t end) {
        if (static_cast<double>(end - first) * frameDuration >= minDurationSeconds) runs.push_back({first, end});
    };
    std::int64_t first = -1;
    for (std::int64_t g = 0; g < n; ++g) {
        const auto index = static_cast<std::size_t>(g);
        if (isZeroVote(speakerCountPerFrame[index], activationSums[index])) {
            if (first < 0) first = g;
        } else if (first >= 0) {
            keep(first, g);
            first = -1;
        }
    }
    // A run that reaches the last frame has no later frame to close it.
    if (first >= 0) keep(first, n);
    return runs;
}

std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (!std::all_of(embedding.begin(), embedding.end(), [](double value) { return std::isfinite(value); })) {
        return std::nullopt;
    }
    double embeddingNorm = 0;
    for (const double value : embedding) embeddingNorm += value * value;
    Assignment result;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& centroid = centroids[k];
        if (centroid.size() != embedding.size()) return std::nullopt;
        double dot = 0;
        double centroidNorm = 0;
        for (std::size_t d = 0; d < centroid.size(); ++d) {
            dot += embedding[d] * centroid[d];
            centroidNorm += centroid[d] * centroid[d];
        }
        // Both norms are still squared here: {3, 4} against {4, 3} gives 24 / sqrt(25 * 25) =
        // 0.96. A zero vector gives 0 / 0, which the next check rejects.
        const double cosine = dot / std::sqrt(embeddingNorm * centroidNorm);
        if (!std::isfinite(cosine)) return std::nullopt;
        result.similarities.push_back(cosine);
        if (cosine > best) {
            best = cosine;
            result.clusterIndex = static_cast<std::int64_t>(k);
        }
    }
    return result;
}

}  // namespace sonavox::ZeroVoteReembedder
