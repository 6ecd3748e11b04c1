#include "Sonavox/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sonavox {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

TEST(KMeansSeededRNG, StepsShufflesAndRejectsAsSpecified) {
    KMeansClustering::SeededRNG zero{0};
    EXPECT_EQ(zero.next(), 1442695040888963407ULL);

    for (const auto& [seed, expected] : std::vector<std::pair<std::uint64_t, std::vector<int>>>{
             {0, {0, 1, 3, 2}}, {1, {1, 2, 3, 0}}}) {
        KMeansClustering::SeededRNG rng{seed};
        std::vector<int> values = {0, 1, 2, 3};
        rng.shuffle(values);
        EXPECT_EQ(values, expected) << "seed " << seed;
    }

    // Bound 2^63 + 1 rejects a draw whose product's low half lies below 2^63 - 1: from seed 1 the
    // first two draws are rejected, the third gives the high half of its product.
    KMeansClustering::SeededRNG rng{1};
    EXPECT_EQ(rng.next((1ULL << 63) + 1), 5980059904114414855ULL);
    EXPECT_EQ(rng.state, 11960119808228829710ULL);

    KMeansClustering::SeededRNG single{5};
    std::vector<int> one = {9};
    single.shuffle(one);
    EXPECT_EQ(single.state, 5u);  // fewer than two elements draw nothing
}

TEST(KMeansClustering, DegenerateInputs) {
    const Rows rows = {{3, 0}, {0, 2}, {1, 1}};
    EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 10, 0).clusters.empty());

    const auto eachItsOwn = KMeansClustering::clusterWithCentroids(rows, 3, 10, 0);
    EXPECT_EQ(eachItsOwn.clusters, (Labels{0, 1, 2}));
    EXPECT_EQ(eachItsOwn.centroids, rows);  // not normalised

    const auto none = KMeansClustering::clusterWithCentroids(rows, 0, 10, 0);
    EXPECT_EQ(none.clusters, (Labels{0, 0, 0}));
    EXPECT_TRUE(none.centroids.empty());
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 1, 10, 0).clusters, (Labels{0, 0}));

    // Three equal rows: the first assignment puts all in cluster 0, equal to the start: done.
    const auto same = KMeansClustering::clusterWithCentroids({{1, 0}, {1, 0}, {1, 0}}, 2, 10, 3);
    EXPECT_EQ(same.clusters, (Labels{0, 0, 0}));

    const auto noIterations = KMeansClustering::clusterWithCentroids({{2, 0}, {0, 1}, {0, 3}}, 2, 0, 0);
    EXPECT_EQ(noIterations.clusters, (Labels{0, 0, 0}));
    EXPECT_EQ(noIterations.centroids, (Rows{{1, 0}, {0, 1}}));  // seed 0's first two rows, normalised

    EXPECT_THROW(KMeansClustering::clusterWithCentroids({{1, 0}, {1}}, 1, 10, 0), std::invalid_argument);
    EXPECT_THROW(KMeansClustering::clusterWithCentroidsNInit({{1, 0}, {1, 0}, {1}}, 2, 10, 10, 0),
                 std::invalid_argument);
}

TEST(KMeansClustering, KeepsTheLowestInertiaOverSeeds) {
    const std::vector<double> A = {1, 0};
    const std::vector<double> B = {0, 1};
    const Rows rows = {A, A, B, B};

    // Seed 0 starts from rows 0 and 1, both A: all labels 0 at once.
    EXPECT_EQ(KMeansClustering::clusterWithCentroids(rows, 2, 100, 0).clusters, (Labels{0, 0, 0, 0}));
    // Seed 1 starts from rows 1 and 2 and separates them.
    const auto seedOne = KMeansClustering::clusterWithCentroids(rows, 2, 100, 1);
    EXPECT_EQ(seedOne.clusters, (Labels{0, 0, 1, 1}));

    const auto best = KMeansClustering::clusterWithCentroidsNInit(rows, 2, 100, 10, 0);
    EXPECT_EQ(best.clusters, (Labels{0, 0, 1, 1}));
    EXPECT_EQ(best.centroids, (Rows{A, B}));

    // Every seed equally good: the base seed's run.
    const Rows same = {A, A, A};
    EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(same, 2, 100, 10, 4).clusters, (Labels{0, 0, 0}));

    // Repeatable: scaled rows of three directions come back the same way each time.
    const Rows spread = {{5, 0.1}, {4, 0.2}, {0.1, 3}, {0.3, 7}, {-2, -2}, {-3, -2.5}};
    const auto first = KMeansClustering::clusterWithCentroidsNInit(spread, 3, 100, 10, 0);
    EXPECT_EQ(first.clusters[0], first.clusters[1]);
    EXPECT_EQ(first.clusters[2], first.clusters[3]);
    EXPECT_EQ(first.clusters[4], first.clusters[5]);
    EXPECT_NE(first.clusters[0], first.clusters[2]);
    EXPECT_NE(first.clusters[2], first.clusters[4]);
    EXPECT_NE(first.clusters[0], first.clusters[4]);
    const auto second = KMeansClustering::clusterWithCentroidsNInit(spread, 3, 100, 10, 0);
    EXPECT_EQ(second.clusters, first.clusters);
    EXPECT_EQ(second.centroids, first.centroids);
}

}  // namespace
}  // namespace sonavox
