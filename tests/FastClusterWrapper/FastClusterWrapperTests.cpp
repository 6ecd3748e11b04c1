/*
 * Calls the centroid linkage function with bad arguments, with small inputs worked out by hand and
 * with cases whose answers come from scipy. The function fills Z with four values per merge: the
 * two joined nodes, the height and the number of leaves below. Leaves are numbered 0 to n - 1 and
 * merge r creates node n + r, so n rows give 4n - 4 values. The scipy comparison turns both tables
 * into leaf sets first, so node numbers need not agree there.
 */
#include "FastClusterWrapper/FastClusterWrapper.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/CommandOutput.hpp"
#include "tests/support/TestData.hpp"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Node numbers, heights and leaf counts are not negative, so a -7 still in Z shows that nothing
// was written there.
constexpr double untouched = -7;

struct StatusCase {
    const char* name;
    bool nullX;
    bool nullZ;
    std::size_t n;
    std::size_t dim;
    std::size_t zLen;
    int expected;
};

TEST(CentroidLinkage, ChecksItsArgumentsInOrderAndWritesNothingOnFailure) {
    // One more than the largest 32-bit signed integer. With 2^31 rows the eight values of Z are
    // too few as well, yet 2 is expected and not 3: the size limit is checked before the length.
    const std::size_t huge = std::size_t{1} << 31;
    const std::vector<StatusCase> cases = {
        {"X missing", true, false, 3, 2, 8, 1},
        {"Z missing before n = 0", false, true, 0, 2, 8, 1},
        {"no rows", false, false, 0, 0, 0, 0},
        {"no dimensions", false, false, 3, 0, 8, 1},
        {"2^31 rows", false, false, huge, 2, 8, 2},
        {"2^31 dimensions", false, false, 3, huge, 8, 2},
        {"three rows need eight values", false, false, 3, 2, 7, 3},
        {"one row", false, false, 1, 2, 0, 0},
        {"centroid rows beyond any buffer", false, false, huge - 1, huge - 1, 4 * (huge - 1) - 4, 4},
    };
    // Enough for three rows of two. Cases that claim more must be refused before a row is read.
    const std::vector<double> rows(6, 0.5);
    for (const auto& test : cases) {
        std::vector<double> Z(8, untouched);
        EXPECT_EQ(fastcluster_compute_centroid_linkage(test.nullX ? nullptr : rows.data(), test.n, test.dim,
                                                       test.nullZ ? nullptr : Z.data(), test.zLen),
                  test.expected)
            << test.name;
        EXPECT_EQ(Z, std::vector<double>(8, untouched)) << test.name;
    }

    // Rows (0, 1), (1, 0) and (NaN, 0): the sizes are valid, so only the values can cause the
    // failure.
    std::vector<double> withNaN = {0, 1, 1, 0, nan, 0};
    std::vector<double> Z(8, untouched);
    EXPECT_EQ(fastcluster_compute_centroid_linkage(withNaN.data(), 3, 2, Z.data(), Z.size()), 5);
    EXPECT_EQ(Z, std::vector<double>(8, untouched));
}

TEST(CentroidLinkage, MergesClosestCentroidsWithNewNodeNumbers) {
    // 0 and 1 merge at 1 (centroid 0.5, node 4); 3 is 2.5 from it (centroid 4/3, node 5); 7 is last.
    const std::vector<double> points = {0, 1, 3, 7};
    std::vector<double> Z(12);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points.data(), 4, 1, Z.data(), Z.size()), 0);
    // In each group of four the lower node comes first, so leaf 2 stands before node 4. The last
    // height is 7 - 4/3, about 5.67.
    const std::vector<double> expected = {0, 1, 1, 2, 2, 4, 2.5, 3, 3, 5, 7 - 4.0 / 3, 4};
    for (std::size_t i = 0; i < Z.size(); ++i) EXPECT_NEAR(Z[i], expected[i], 1e-15) << i;
}

// Equal distances: a node's neighbour is the lowest-numbered of the nearest, and the heap keeps
// equal keys where they are, so the merge order and the node numbers come out as below.
TEST(CentroidLinkage, BreaksTiesByTheLowestNodeAndTheHeapOrder) {
    const struct {
        const char* name;
        std::size_t dim;
        std::vector<double> rows;
        std::vector<double> Z;
    } cases[] = {
        // Row 2 lies midway between rows 0 and 1 and takes row 0.
        {"a point midway", 2, {2, 2, 0, 2, 1, 2}, {0, 2, 1, 2, 1, 3, 1.5, 3}},
        // Four pairs at distance 1; the two merged pairs then meet at 1 as well.
        {"unit square and a corner", 2, {2, 1, 1, 0, 0, 1, 1, 1, 2, 0},
         {0, 4, 1, 2, 1, 3, 1, 2, 5, 6, 1, 4, 2, 7, std::sqrt(2.5), 5}},
        {"repeated values", 1, {0, 1, 0, 1, 1, 1}, {0, 2, 0, 2, 1, 4, 0, 2, 3, 7, 0, 3, 5, 8, 0, 4, 6, 9, 1, 6}},
        {"one value four times", 1, {2, 2, 2, 2}, {0, 1, 0, 2, 2, 4, 0, 3, 3, 5, 0, 4}},
    };
    for (const auto& test : cases) {
        const std::size_t n = test.rows.size() / test.dim;
        std::vector<double> Z(4 * n - 4, untouched);
        ASSERT_EQ(fastcluster_compute_centroid_linkage(test.rows.data(), n, test.dim, Z.data(), Z.size()), 0) << test.name;
        // Compared without a tolerance: the centroids here are whole or half numbers, which a
        // double holds exactly.
        EXPECT_EQ(Z, test.Z) << test.name;
    }
}

// The leaves below each merge, with the merge's height, sorted by height.
std::vector<std::pair<double, std::set<int>>> mergedLeafSets(const std::vector<double>& Z, int n) {
    // n leaves and n - 1 merges: four leaves need seven sets.
    std::vector<std::set<int>> members(2 * n - 1);
    for (int i = 0; i < n; ++i) members[i] = {i};
    std::vector<std::pair<double, std::set<int>>> merges;
    for (int r = 0; r < n - 1; ++r) {
        auto& merged = members[n + r];
        // A merge names only leaves or earlier merges, so both children's sets are already filled.
        for (int child : {static_cast<int>(Z[4 * r]), static_cast<int>(Z[4 * r + 1])}) {
            merged.insert(members[child].begin(), members[child].end());
        }
        // Also fails when the two children share a leaf, since the set then holds fewer than the
        // table counts.
        EXPECT_EQ(Z[4 * r + 3], static_cast<double>(merged.size()));
        merges.emplace_back(Z[4 * r + 2], merged);
    }
    // Centroid heights can fall from one merge to the next, so table order is not height order.
    // Merges of equal height get no fixed order here.
    std::sort(merges.begin(), merges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return merges;
}

TEST(CentroidLinkage, JoinsTheSameLeavesAtTheSameHeightsAsScipy) {
    const auto script = testsupport::sourceFolder() / "tests/FastClusterWrapper/linkage_reference.py";
    const auto cases = nlohmann::json::parse(testsupport::commandOutput({"/usr/bin/python3", script.string()}));
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& test : cases) {
        const auto rows = test["rows"].get<std::vector<std::vector<double>>>();
        const int n = static_cast<int>(rows.size());
        const std::size_t dim = rows.front().size();
        std::vector<double> X;
        for (const auto& row : rows) X.insert(X.end(), row.begin(), row.end());
        std::vector<double> Z(4 * n - 4);
        ASSERT_EQ(fastcluster_compute_centroid_linkage(X.data(), n, dim, Z.data(), Z.size()), 0);

        std::vector<double> scipyZ;
        // Flattens scipy's rows of four into the layout of our Z, so that one helper reads both.
        for (const auto& row : test["Z"]) {
            for (const auto& value : row) scipyZ.push_back(value.get<double>());
        }
        const auto ours = mergedLeafSets(Z, n);
        const auto theirs = mergedLeafSets(scipyZ, n);
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t r = 0; r < ours.size(); ++r) {
            EXPECT_NEAR(ours[r].first, theirs[r].first, 1e-12) << "n = " << n << ", merge " << r;
            EXPECT_EQ(ours[r].second, theirs[r].second) << "n = " << n << ", merge " << r;
        }
    }
}

}  // namespace
