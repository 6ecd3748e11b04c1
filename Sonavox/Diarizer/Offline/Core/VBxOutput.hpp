#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sonavox {

// What the VBx refinement (and the speaker-count constraints after it) decided.
struct VBxOutput {
    static constexpr double activeClusterEpsilon = 1e-7;

    std::vector<std::vector<double>> gamma;  // per clustered embedding, its responsibility per cluster
    std::vector<double> pi;                  // mixture weight per cluster
    std::vector<std::vector<std::int64_t>> hardClusters;  // one list of one label per embedding
    std::vector<std::vector<double>> centroids;  // where the producing step computed them
    std::int64_t numClusters = 0;
    std::vector<double> elbos;  // after each iteration
    bool wasAdjusted = false;   // the speaker-count constraints replaced the clustering
    std::optional<std::int64_t> originalClusterCount;  // the count observed before that

    // Weights above activeClusterEpsilon; `numClusters` when there are no weights.
    std::int64_t activeClusterCount() const;
    // Distinct best clusters over the non-empty gamma rows (first index on ties); the active
    // count when no row gives one.
    std::int64_t assignedClusterCount() const;
};

}  // namespace sonavox
