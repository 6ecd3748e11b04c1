#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// The agglomerative warm start of the offline clustering: rows scaled to unit length, merged with
// centroid linkage under Euclidean distance, the tree cut at a distance threshold.
class AHCClustering {
public:
    AHCClustering();

    // One label per row, numbered densely in order of first appearance. Never fails: a linkage
    // failure (a NaN value) or rows of unequal lengths log an error and give every row its own
    // cluster. The threshold is clamped to [0, 2] (NaN: 0) with a warning.
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                      double threshold) const;

    // The top-down cut of a dendrogram of `count` leaves (rows of four values as the linkage writes
    // them): a node no higher than the threshold gives its whole subtree one label, even where a
    // merge inside it lies higher; labels in order of discovery, leaves left over numbered last.
    // The dendrogram holds count - 1 rows whose children are leaves or earlier rows: fatal otherwise.
    static std::vector<std::int64_t> assignmentsFromDendrogram(std::span<const double> dendrogram, std::int64_t count,
                                                               double distanceThreshold);

private:
    double clampDistanceThreshold(double threshold) const;

    AppLogger logger_;
};

}  // namespace sonavox
