/*
 * Checks optimal assignment at three levels: a solver for square integer costs, a maximiser for
 * floating-point score matrices, and a cluster assignment that keeps rows of one chunk in
 * different clusters. In each result, entry i belongs to row i and holds its column; -1 marks a
 * row without a column and -2 an embedding without a cluster. Expected answers come from small
 * cases worked by hand, from trying every permutation, and from a scipy reference script. Where
 * several assignments share the best total, the random and reference tests compare only that
 * total.
 */
#include "Sonavox/Diarizer/HungarianAssignment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/ConstrainedClusterAssignment.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TestData.hpp"

namespace sonavox {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Costs are row-major, so row r in column c costs costs[r * n + c]. The assignment must hold valid
// columns, since nothing here checks them.
std::int64_t totalCost(const std::vector<std::int64_t>& costs, int n, const std::vector<int>& assignment) {
    std::int64_t total = 0;
    for (int row = 0; row < n; ++row) total += costs[row * n + assignment[row]];
    return total;
}

struct SolveCase {
    const char* name;
    std::vector<std::int64_t> costs;
    int n;
    std::vector<int> expected;
};

TEST(HungarianAssignment, SolvesTheDocumentedCases) {
    // In the two-by-two case the anti-diagonal costs 1 + 2 = 3 against 4 + 3 = 7 on the diagonal.
    // With equal costs every assignment is optimal, and the case fixes which one is returned.
    const std::vector<SolveCase> cases = {
        {"empty", {}, 0, {}},
        {"one cell", {7}, 1, {0}},
        {"two by two", {4, 1, 2, 3}, 2, {1, 0}},
        {"equal costs give the identity", std::vector<std::int64_t>(16, 5), 4, {0, 1, 2, 3}},
        {"negative costs", {-5, 0, 0, 0, -5, 0, 0, 0, -5}, 3, {0, 1, 2}},
        {"anti-diagonal", {9, 9, 1, 9, 1, 9, 1, 9, 9}, 3, {2, 1, 0}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(HungarianAssignment::solve(test.costs, test.n), test.expected) << test.name;
    }
}

TEST(HungarianAssignment, MatchesBruteForceOnSmallRandomMatrices) {
    // The fixed seed repeats the same matrices on every run, so a trial number in a failure can be
    // looked up again.
    std::mt19937_64 random(81);
    for (int trial = 0; trial < 400; ++trial) {
        // Sizes run from 1 to 7, which keeps the search at 7! = 5040 permutations or fewer.
        const int n = 1 + trial % 7;
        const std::int64_t high = trial % 2 ? 4 : 1000000;  // many ties, then almost none
        std::uniform_int_distribution<std::int64_t> cost(-high, high);
        std::vector<std::int64_t> costs(n * n);
        for (auto& value : costs) value = cost(random);

        std::vector<int> permutation(n);
        // std::next_permutation visits all orders only from the sorted one. When it returns false
        // it has wrapped round to sorted order, so `permutation` holds 0 to n - 1 again for the
        // check after the loop.
        std::iota(permutation.begin(), permutation.end(), 0);
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        std::vector<int> bestAssignment;
        int optima = 0;
        do {
            const std::int64_t total = totalCost(costs, n, permutation);
            if (total < best) {
                best = total;
                bestAssignment = permutation;
                // A better total restarts the count, so in the end it covers only the assignments
                // that reach the final best.
                optima = 1;
            } else if (total == best) {
                ++optima;
            }
        } while (std::next_permutation(permutation.begin(), permutation.end()));

        const auto assignment = HungarianAssignment::solve(costs, n);
        ASSERT_TRUE(std::is_permutation(assignment.begin(), assignment.end(), permutation.begin())) << "trial " << trial;
        EXPECT_EQ(totalCost(costs, n, assignment), best) << "trial " << trial;
        // With ties the solver may rightly return another optimum than the one found first here.
        if (optima == 1) {
            EXPECT_EQ(assignment, bestAssignment) << "trial " << trial;
        }
    }
}

TEST(HungarianAssignment, MatchesScipyOnLargerMatrices) {
    const auto script = testsupport::sourceFolder() / "tests/Sonavox/Diarizer/assignment_reference.py";
    // Debian's interpreter, which carries the numpy and scipy packages the install script adds.
    const auto cases = nlohmann::json::parse(testsupport::commandOutput({"/usr/bin/python3", script.string()}));
    // An empty list would skip the loop and let the test pass without comparing anything.
    ASSERT_FALSE(cases.empty());
    int unique = 0;
    for (const auto& test : cases) {
        const int n = test["n"];
        const auto costs = test["costs"].get<std::vector<std::int64_t>>();
        const auto assignment = HungarianAssignment::solve(costs, n);
        std::vector<int> columns = assignment;
        std::sort(columns.begin(), columns.end());
        // Sorted, the columns must read 0 to n - 1, so each is used once. The assertion ends the
        // test before totalCost could index with a bad column.
        for (int j = 0; j < n; ++j) ASSERT_EQ(columns[j], j) << "n " << n;
        EXPECT_EQ(totalCost(costs, n, assignment), test["total"].get<std::int64_t>()) << "n " << n;
        if (test["unique"]) {
            ++unique;
            EXPECT_EQ(assignment, test["assignment"].get<std::vector<int>>()) << "n " << n;
        }
    }
    // Makes sure the exact comparison of assignments ran at least once.
    EXPECT_GT(unique, 0);
}

struct ScoreCase {
    const char* name;
    std::vector<std::vector<double>> scores;
    std::vector<int> expected;
};

TEST(HungarianAssignment, MaximisesScores) {
    // For the best total, 0.8 + 0.95 = 1.75 beats 0.9 + 0.1 = 1.0, although the first row prefers
    // column 0. With three rows for two columns, keeping rows 0 and 1 gives 0.9 + 0.7 = 1.6, more
    // than any pairing that includes row 2.
    const std::vector<ScoreCase> cases = {
        {"no rows", {}, {}},
        {"no columns", {{}, {}}, {-1, -1}},
        {"one row", {{0.2, 0.9, 0.5}}, {1}},
        {"a dummy column for the weaker row", {{0.9}, {0.8}}, {0, -1}},
        {"a dummy column for the row that costs least to drop", {{0.9, 0.1}, {0.8, 0.7}, {0.1, 0.2}}, {0, 1, -1}},
        {"the best total, not the best first row", {{0.9, 0.8}, {0.95, 0.1}}, {1, 0}},
        // As 0 or +infinity the NaN would win: (NaN, 0.9) against (0.2, 0.3).
        {"NaN below every finite score", {{nan, 0.2}, {0.3, 0.9}}, {1, 0}},
        {"infinity below every finite score", {{inf, 0.1}}, {1}},
        {"minus infinity likewise", {{-inf, -3.0}}, {1}},
        {"only NaN: every cell costs the same", {{nan, nan}, {nan, nan}}, {0, 1}},
        // 0.3 and 0 millionths below the largest both round to 0: a tie, and the lower column wins.
        {"scores within half a millionth tie", {{0.5000001, 0.5000004}}, {0}},
        {"a millionth apart they do not", {{0.500001, 0.500002}}, {1}},
        {"more columns than rows", {{0.1, 0.2, 0.9}, {0.8, 0.1, 0.95}}, {2, 0}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(HungarianAssignment::maxScoreAssignment(test.scores), test.expected) << test.name;
    }
}

TEST(HungarianAssignment, RefusesScoresThatAreNotAMatrixOrTooWide) {
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{0.1, 0.2}, {0.3}}), std::invalid_argument);
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1e300, -1e300}}), std::invalid_argument);
    // A spread of 1e7 is 1e13 in millionths. That would fit std::int64_t, so the limit that
    // refuses it lies well below the range of the type.
    EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1e7, 0.0}}), std::invalid_argument);
}

struct ConstrainedCase {
    const char* name;
    std::vector<std::vector<double>> scores;
    // One chunk number per score row. Rows with the same number must not share a cluster; rows
    // with different numbers may.
    std::vector<int> chunks;
    std::vector<int> expected;
};

TEST(ConstrainedClusterAssignment, KeepsSpeakersOfOneChunkApart) {
    // In the documented example, chunk 0 takes 0.8 + 0.95 and gives clusters 1 and 0, while the
    // third row, alone in chunk 1, is free to take 0 again. In the interleaved case rows 0 and 2
    // are solved together, then rows 1 and 3, where 0.7 + 0.6 beats 0.8 + 0.2; the answers return
    // to the original row order.
    const std::vector<ConstrainedCase> cases = {
        {"empty", {}, {}, {}},
        {"the documented example", {{0.9, 0.8}, {0.95, 0.1}, {0.7, 0.6}}, {0, 0, 1}, {1, 0, 0}},
        {"a surplus embedding gets -2", {{0.9, 0.1}, {0.8, 0.7}, {0.1, 0.2}}, {4, 4, 4}, {0, 1, -2}},
        {"interleaved chunks", {{0.9, 0.1}, {0.8, 0.7}, {0.2, 0.95}, {0.6, 0.2}}, {1, 0, 1, 0}, {0, 1, 1, 0}},
        {"no clusters", {{}, {}}, {0, 1}, {-2, -2}},
        {"NaN loses", {{nan, 0.5}, {0.4, 0.3}}, {0, 0}, {1, 0}},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(ConstrainedClusterAssignment::assign(test.scores, test.chunks), test.expected) << test.name;
    }
}

TEST(ConstrainedClusterAssignment, RefusesMismatchedModelOutput) {
    // Two rows of scores with only one chunk number.
    EXPECT_THROW(ConstrainedClusterAssignment::assign({{0.1}, {0.2}}, {0}), std::invalid_argument);
    // Ragged across chunks, where no single chunk's rows would show it.
    EXPECT_THROW(ConstrainedClusterAssignment::assign({{0.1, 0.2}, {0.3}}, {0, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace sonavox
