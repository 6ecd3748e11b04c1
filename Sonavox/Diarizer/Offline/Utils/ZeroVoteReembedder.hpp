#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sonavox {

// Finding the stretches of the reconstruction's timeline whose speaker won only by the tie-break
// (one speaker expected, no cluster voted), and the centroid an embedding of such a stretch is
// closest to.
namespace ZeroVoteReembedder {

// Timeline frames [first, end).
struct Run {
    std::int64_t first = 0;
    std::int64_t end = 0;

    bool operator==(const Run&) const = default;
};

struct Assignment {
    std::int64_t clusterIndex = 0;     // the most similar centroid; the first of equal maxima
    std::vector<double> similarities;  // cosine to every centroid, in centroid order
};

// The maximal runs of frames that expect exactly one speaker and have all activation sums zero,
// in timeline order, that last at least `minDurationSeconds`. Frames beyond either list are not
// looked at; a frame duration not above 0 gives none.
std::vector<Run> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            double minDurationSeconds);

// Nothing for an empty or non-finite embedding, no centroids, a centroid of another length, or a
// cosine that is not finite (a zero vector).
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace ZeroVoteReembedder

}  // namespace sonavox
