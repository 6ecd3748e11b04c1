/*
 * Runs k-means by alternating two steps on normalized rows: each row goes to its nearest centroid,
 * then each centroid moves to the mean of its rows, until the labels repeat or the iterations run
 * out. One generator, seeded per run, serves both the starting draw and the refilling of empty
 * clusters, so the order of its calls is part of the result. The multi-start variant repeats whole
 * runs with consecutive seeds and compares their summed squared distances.
 */
#include "Sonavox/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

namespace {

// Starting value of the minimum searches. They compare with a strict <, so a distance equal to it,
// or NaN, is not picked.
constexpr double largestDistance = std::numeric_limits<double>::max();

const AppLogger& logger() {
    static const AppLogger instance("KMeansClustering");
    return instance;
}

using Rows = std::vector<std::vector<double>>;

void requireEqualLengths(const Rows& rows) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].size() != rows.front().size()) {
            throw std::invalid_argument("k-means row " + std::to_string(i) + " has " + std::to_string(rows[i].size()) +
                                        " values, the first row " + std::to_string(rows.front().size()));
        }
    }
}

Rows normalizeEmbeddings(const Rows& rows) {
    Rows normalized = rows;
    for (auto& row : normalized) {
        double squares = 0;
        for (const double value : row) squares += value * value;
        const double norm = std::sqrt(squares);
        // A row of almost no length is left as it is, since dividing by its norm would fail or
        // blow up noise. A NaN norm also fails this test.
        if (norm > 1e-10) {
            for (double& value : row) value /= norm;
        }
    }
    return normalized;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return largestDistance;
    double sum = 0;
    for (std::size_t d = 0; d < a.size(); ++d) {
        const double difference = a[d] - b[d];
        sum += difference * difference;
    }
    return sum;
}

// Shuffles row indices and takes the first k, so no row is drawn twice, though equal rows can
// still give equal centroids. Needs k <= rows.size(), which the caller ensures by handling larger
// k beforehand.
Rows initializeCentroids(const Rows& rows, std::int64_t k, KMeansClustering::SeededRNG& rng) {
    std::vector<std::size_t> indices(rows.size());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    rng.shuffle(indices);
    Rows centroids;
    for (std::int64_t j = 0; j < k; ++j) centroids.push_back(rows[indices[j]]);
    return centroids;
}

std::vector<std::int64_t> assignToCentroids(const Rows& rows, const Rows& centroids) {
    std::vector<std::int64_t> labels(rows.size(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double best = largestDistance;
        for (std::size_t j = 0; j < centroids.size(); ++j) {
            const double distance = squaredDistance(rows[i], centroids[j]);
            // On a tie the lower centroid index stays. A row whose distances are all NaN keeps
            // label 0.
            if (distance < best) {
                best = distance;
                labels[i] = static_cast<std::int64_t>(j);
            }
        }
    }
    return labels;
}

// Means are not scaled back to unit length: members (1, 0) and (0, 1) give the centroid (0.5,
// 0.5).
Rows updateCentroids(const Rows& rows, const std::vector<std::int64_t>& labels, std::int64_t k, std::size_t dimension,
                     KMeansClustering::SeededRNG& rng) {
    Rows centroids;
    centroids.reserve(static_cast<std::size_t>(k));
    for (std::int64_t j = 0; j < k; ++j) {
        std::vector<double> sum(dimension, 0.0);
        std::size_t members = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (labels[i] != j) continue;
            for (std::size_t d = 0; d < dimension; ++d) sum[d] += rows[i][d];
            ++members;
        }
        if (members == 0) {
            // An empty cluster has no mean and would divide by zero, so it restarts at a random
            // row. This draw advances the run's generator, so later refills depend on it.
            centroids.push_back(rows[rng.next(rows.size())]);
            continue;
        }
        const double scale = 1.0 / static_cast<double>(members);
        for (double& value : sum) value *= scale;
        centroids.push_back(std::move(sum));
    }
    return centroids;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::next() {
    // Unsigned arithmetic wraps, which supplies the generator's modulus of 2^64.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

std::uint64_t KMeansClustering::SeededRNG::next(std::uint64_t bound) {
    // (2^64 - bound) mod bound, in 64-bit arithmetic.
    const std::uint64_t rejectBelow = (0 - bound) % bound;
    for (;;) {
        // The high half of the 128-bit product is the result and the low half decides on
        // rejection. For bound 3, 2^64 mod 3 is 1, so only the draw 0 is rejected and the
        // remaining 2^64 - 1 draws split evenly into three. A power of two rejects nothing.
        const unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
        if (static_cast<std::uint64_t>(product) >= rejectBelow) return static_cast<std::uint64_t>(product >> 64);
    }
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const Rows& embeddings, std::int64_t numClusters,
                                                                std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    requireEqualLengths(embeddings);
    const auto n = static_cast<std::int64_t>(embeddings.size());
    if (n == 0) return {};
    const std::size_t dimension = embeddings.front().size();
    if (dimension == 0 || numClusters <= 0) return {std::vector<std::int64_t>(embeddings.size(), 0), {}};
    if (numClusters >= n) {
        // Here the centroids are the rows as passed in, whereas the iterative path below returns
        // centroids computed from normalized rows.
        Result result{{}, embeddings};
        for (std::int64_t i = 0; i < n; ++i) result.clusters.push_back(i);
        return result;
    }

    // No seed behaves exactly like seed 0.
    SeededRNG rng{seed.value_or(0)};
    const Rows rows = normalizeEmbeddings(embeddings);
    Rows centroids = initializeCentroids(rows, numClusters, rng);
    std::vector<std::int64_t> previous(rows.size(), 0);
    for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        auto labels = assignToCentroids(rows, centroids);
        // A first assignment of every row to cluster 0 equals the starting labels and ends the run.
        if (labels == previous) return {std::move(labels), std::move(centroids)};
        // Runs after the comparison, so labels that repeat are returned with the centroids they
        // were measured against.
        centroids = updateCentroids(rows, labels, numClusters, dimension, rng);
        // The first warning comes in iteration 82, so a limit of 81 or less never logs it.
        if (iteration > 80) logger().warning("K-Means slow convergence at iteration " + std::to_string(iteration + 1));
        previous = std::move(labels);
    }
    // Reached when the limit runs out: the centroids were updated from these labels, but the rows
    // were not reassigned, so a row may now lie nearer to another centroid. With maxIterations <=
    // 0 this returns all labels 0 and the drawn centroids.
    return {std::move(previous), std::move(centroids)};
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const Rows& embeddings, std::int64_t numClusters,
                                                                     std::int64_t maxIterations, std::int64_t nInit,
                                                                     std::uint64_t baseSeed) {
    requireEqualLengths(embeddings);
    const auto n = static_cast<std::int64_t>(embeddings.size());
    // With at least as many clusters as rows the result does not depend on the seed, so repeating
    // it would gain nothing.
    if (numClusters < n && nInit > 1) {
        // The runs return centroids in normalized space, so the inertia must be measured on
        // normalized rows too.
        const Rows rows = normalizeEmbeddings(embeddings);
        std::optional<Result> best;
        double bestInertia = largestDistance;
        for (std::int64_t i = 0; i < nInit; ++i) {
            auto run = clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(i));
            double inertia = 0;
            for (std::size_t row = 0; row < rows.size(); ++row) {
                const std::int64_t label = run.clusters[row];
                // Runs with numClusters <= 0 or empty rows return labels 0 without centroids; this
                // keeps them from indexing an empty list.
                if (label < 0 || label >= static_cast<std::int64_t>(run.centroids.size())) continue;
                inertia += squaredDistance(rows[row], run.centroids[label]);
            }
            if (inertia < bestInertia) {
                bestInertia = inertia;
                best = std::move(run);
            }
        }
        // If no inertia was below the starting value, for example because NaN values made all of
        // them NaN, no run was kept and the call below decides with baseSeed.
        if (best) return std::move(*best);
    }
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace sonavox
