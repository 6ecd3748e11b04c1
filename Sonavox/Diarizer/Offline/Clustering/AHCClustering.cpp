/*
 * Groups embedding rows by building a centroid-linkage tree over their unit-length copies and
 * cutting it from the root down. Input checks come first, since the linkage reads one flat array
 * and relies on equal row lengths. The tree then goes through the static cut, whose labels follow
 * the tree walk, and a last pass renumbers them by row order. Bad input or a failed linkage still
 * yields one label per row.
 */
#include "Sonavox/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "FastClusterWrapper/FastClusterWrapper.h"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

namespace {

using platform::foundation::precondition;

// Rows scaled to unit length (a zero row stays zero), one after the other.
std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows, std::size_t dimension) {
    std::vector<double> flat;
    flat.reserve(rows.size() * dimension);
    for (const auto& row : rows) {
        double squares = 0;
        for (const double value : row) squares += value * value;
        // A NaN in the row makes the comparison false and the scale 0, but NaN times 0 stays NaN,
        // so the linkage still gets to see it.
        const double scale = squares > 0 ? 1.0 / std::sqrt(squares) : 0.0;
        for (const double value : row) flat.push_back(value * scale);
    }
    return flat;
}

std::vector<std::int64_t> eachOwnCluster(std::size_t count) {
    std::vector<std::int64_t> labels(count);
    for (std::size_t i = 0; i < count; ++i) labels[i] = static_cast<std::int64_t>(i);
    return labels;
}

}  // namespace

AHCClustering::AHCClustering() : logger_("OfflineAHC") {}

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    // Rows without values cannot be told apart, so they all share cluster 0.
    if (dimension == 0) return std::vector<std::int64_t>(n, 0);
    if (n == 1) return {0};
    for (std::size_t i = 1; i < n; ++i) {
        if (embeddingFeatures[i].size() != dimension) {
            logger_.error("AHC row " + std::to_string(i) + " has " + std::to_string(embeddingFeatures[i].size()) +
                          " values, the first row " + std::to_string(dimension) + "; one cluster per row");
            return eachOwnCluster(n);
        }
    }

    const auto flat = normalizeFeatures(embeddingFeatures, dimension);
    // Joining n rows takes n - 1 merges of four values each, so 3 rows need 8 doubles.
    std::vector<double> dendrogram(4 * n - 4, 0.0);
    const std::int32_t status =
        fastcluster_compute_centroid_linkage(flat.data(), n, dimension, dendrogram.data(), dendrogram.size());
    if (status != 0) {
        // The unsigned cast prints a negative status as its 32-bit pattern: -1 appears as
        // 4294967295.
        logger_.error("fastcluster failed with status " + std::to_string(static_cast<std::uint32_t>(status)));
        return eachOwnCluster(n);
    }

    const auto raw =
        assignmentsFromDendrogram(dendrogram, static_cast<std::int64_t>(n), clampDistanceThreshold(threshold));
    // The cut numbers clusters as its walk meets them, not by row. Raw labels {1, 1, 0} become {0,
    // 0, 1} here: the map's size before the insertion is the next free number, and a label already
    // seen keeps its entry.
    std::map<std::int64_t, std::int64_t> dense;
    std::vector<std::int64_t> labels;
    labels.reserve(n);
    for (const std::int64_t label : raw) {
        const auto [entry, inserted] = dense.try_emplace(label, static_cast<std::int64_t>(dense.size()));
        labels.push_back(entry->second);
    }
    return labels;
}

// Two unit-length rows are at most 2 apart, so a larger threshold could merge nothing more. At 0,
// nodes of height 0, such as equal rows, still share a label because the cut compares with <=.
double AHCClustering::clampDistanceThreshold(double threshold) const {
    if (std::isnan(threshold)) {
        logger_.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0;
    }
    if (threshold < 0 || threshold > 2) {
        logger_.warning("Clustering threshold " + platform::foundation::description(threshold) +
                        " outside [0, 2]; clamping");
        return std::min(std::max(threshold, 0.0), 2.0);
    }
    return threshold;
}

std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(std::span<const double> dendrogram,
                                                                   std::int64_t count, double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    // Leaves are nodes 0 to count - 1 and row r becomes node count + r, so the root is the last
    // node. With 3 leaves, the two rows become nodes 3 and 4.
    const std::int64_t nodes = 2 * count - 1;
    std::vector<std::int64_t> left(nodes, -1);
    std::vector<std::int64_t> right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    precondition(dendrogram.size() >= static_cast<std::size_t>(4 * (count - 1)), "dendrogram shorter than its rows");
    for (std::int64_t r = 0; r < count - 1; ++r) {
        // A child is a leaf or an earlier merge, so the walk below ends.
        const auto child = [&](double value) {
            // The finite check must precede the cast, as converting NaN or infinity to an integer
            // is undefined.
            precondition(std::isfinite(value) && value < static_cast<double>(count + r), "dendrogram child out of order");
            return static_cast<std::int64_t>(value);
        };
        left[count + r] = child(dendrogram[4 * r]);
        right[count + r] = child(dendrogram[4 * r + 1]);
        // Values 0 and 1 of a row are the children and value 2 the merge height; the fourth is not
        // read.
        height[count + r] = dendrogram[4 * r + 2];
    }

    std::vector<std::int64_t> labels(count, -1);
    std::int64_t nextLabel = 0;
    // The right child is pushed last and so visited first. For rows (0, 1, 0.2) and (3, 2, 0.9)
    // cut at 0.5, root 4 is split, leaf 2 gets label 0, then node 3 gives leaves 0 and 1 label 1:
    // {1, 1, 0}.
    std::vector<std::int64_t> stack{nodes - 1};
    std::vector<std::int64_t> subtree;
    while (!stack.empty()) {
        const std::int64_t node = stack.back();
        stack.pop_back();
        if (node < 0) continue;
        if (node < count) {
            if (labels[node] < 0) labels[node] = nextLabel++;
        } else if (height[node] <= distanceThreshold) {
            // Centroid linkage can place a merge lower than one of its children, so heights below
            // this node are not compared again. An explicit stack keeps a long chain of merges
            // from deepening the call stack.
            subtree.assign(1, node);
            while (!subtree.empty()) {
                const std::int64_t member = subtree.back();
                subtree.pop_back();
                if (member < 0) continue;
                if (member < count) {
                    labels[member] = nextLabel;
                } else {
                    subtree.push_back(left[member]);
                    subtree.push_back(right[member]);
                }
            }
            ++nextLabel;
        } else {
            if (left[node] >= 0) stack.push_back(left[node]);
            if (right[node] >= 0) stack.push_back(right[node]);
        }
    }
    // Leaves the walk from the root did not reach still hold -1 and get a cluster each.
    for (auto& label : labels) {
        if (label < 0) label = nextLabel++;
    }
    return labels;
}

}  // namespace sonavox
