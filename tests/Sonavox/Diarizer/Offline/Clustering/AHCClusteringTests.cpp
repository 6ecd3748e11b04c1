/*
 * Checks how rows are grouped by agglomerative clustering and how the groups are numbered. The
 * whole path from rows to labels runs on a table of small cases, which also lists the log messages
 * expected, and against reference labels printed by a Python script. The step that cuts a finished
 * dendrogram is tested alone on hand-written trees with inverted and NaN heights.
 */
#include "Sonavox/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/support/CategoryLog.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct ClusterCase {
    const char* name;
    Rows rows;
    double threshold;
    Labels expected;
    std::vector<std::string> logged;
};

TEST(AHCClustering, CutsAtTheThresholdAndNumbersByFirstAppearance) {
    // (c, s) is a unit vector 0.3 rad from (1, 0), at a distance of 2 * sin(0.15), about 0.299:
    // close enough to merge at 0.4, yet apart when only equal rows merge.
    const double c = std::cos(0.3);
    const double s = std::sin(0.3);
    // Rows are compared by direction, so {1, 2} and {2, 4} are at distance 0. Unit vectors lie at
    // most 2 apart, which is where the clamping range ends.
    const std::vector<ClusterCase> cases = {
        {"no rows", {}, 0.6, {}, {}},
        {"rows without values", {{}, {}}, 0.6, {0, 0}, {}},
        {"one row", {{1, 2}}, 0.6, {0}, {}},
        {"two equal rows at threshold 0", {{0.6, 0.8}, {0.6, 0.8}}, 0, {0, 0}, {}},
        {"two distinct rows at threshold 0", {{1, 0}, {0, 1}}, 0, {0, 1}, {}},
        {"a row and its double", {{1, 2}, {2, 4}}, 0, {0, 0}, {}},
        {"NaN threshold merges nothing apart", {{1, 0}, {c, s}, {1, 0}}, nan, {0, 1, 0},
         {"Clustering threshold is NaN; disabling AHC merging"}},
        {"threshold above 2 merges everything", {{1, 0}, {0, 1}, {-1, 0}}, 2.5, {0, 0, 0},
         {"Clustering threshold 2.5 outside [0, 2]; clamping"}},
        {"negative threshold", {{1, 0}, {1, 0}}, -1, {0, 0}, {"Clustering threshold -1.0 outside [0, 2]; clamping"}},
        {"A, B, A' with A and A' close", {{1, 0}, {0, 1}, {c, s}}, 0.4, {0, 1, 0}, {}},
        // The zero row lies 1 from both others and joins the first at exactly 1; the third row is
        // then sqrt(1.25) from their centroid.
        {"a zero row takes part", {{1, 0}, {0, 0}, {0, 1}}, 1.0, {0, 0, 1}, {}},
        {"a NaN value", {{1, 0}, {nan, 0}, {0, 1}}, 0.6, {0, 1, 2}, {"fastcluster failed with status 5"}},
        {"rows of unequal lengths", {{1, 0}, {0, 1}, {1}}, 0.6, {0, 1, 2},
         {"AHC row 2 has 1 values, the first row 2; one cluster per row"}},
    };
    for (const auto& test : cases) {
        testsupport::CategoryLog log;
        EXPECT_EQ(AHCClustering().cluster(test.rows, test.threshold), test.expected) << test.name;
        EXPECT_EQ(log.messages("OfflineAHC"), test.logged) << test.name;
    }
}

// Each merge takes four values: two children, the height and the leaf count. A child number of n
// or more names an earlier merge, so with three leaves 3 is the first merge. Labels follow the
// order in which the walk reaches the clusters, not leaf order.
TEST(AHCClustering, CutsAtEachNodesOwnHeightThroughInversions) {
    // Leaves 0 and 1 merge at 0.5 (node 3); node 3 and leaf 2 at 0.4, below it (node 4).
    const std::vector<double> inverted = {0, 1, 0.5, 2, 2, 3, 0.4, 3};
    // At 0.45 the root absorbs its subtree, though the merge inside it lies higher.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(inverted, 3, 0.45), (Labels{0, 0, 0}));
    // At 0.3 the walk pops the right child first: leaves 1, 0, then 2.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(inverted, 3, 0.3), (Labels{1, 0, 2}));
    // NaN fails the comparison with the threshold, so the node is split even at 2.0; the right
    // leaf is popped first and gets label 0.
    const std::vector<double> nanHeight = {0, 1, nan, 2};
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(nanHeight, 2, 2.0), (Labels{1, 0}));
    EXPECT_TRUE(AHCClustering::assignmentsFromDendrogram({}, 0, 1).empty());
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram({}, 1, 1), (Labels{0}));
}

Labels firstAppearance(const std::vector<std::int64_t>& labels) {
    std::map<std::int64_t, std::int64_t> dense;
    Labels result;
    // The size is read before the insertion, so a new label gets the next free number and a known
    // one keeps its own: {3, 1, 3} becomes {0, 1, 0}.
    for (const auto label : labels) result.push_back(dense.try_emplace(label, dense.size()).first->second);
    return result;
}

TEST(AHCClustering, AgreesWithScipysFlatClustersWhereNoInversionIntervenes) {
    const auto script = testsupport::sourceFolder() / "tests/FastClusterWrapper/linkage_reference.py";
    const auto cases = nlohmann::json::parse(testsupport::commandOutput({"/usr/bin/python3", script.string()}));
    int compared = 0;
    for (const auto& test : cases) {
        const auto rows = test["rows"].get<Rows>();
        for (const auto& [threshold, labels] : test["cuts"].items()) {
            EXPECT_EQ(AHCClustering().cluster(rows, std::stod(threshold)),
                      firstAppearance(labels.get<std::vector<std::int64_t>>()))
                << rows.size() << " rows at " << threshold;
            ++compared;
        }
    }
    // Without this, a script that printed no cases would pass.
    EXPECT_GT(compared, 40);
}

}  // namespace
}  // namespace sonavox
