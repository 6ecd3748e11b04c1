/*
 * Matches rows to columns one to one. maxScoreAssignment turns scores into integer costs, with the
 * best score at 0, pads the table to a square, hands it to solve and maps padding columns back to
 * -1. solve places one row at a time, and each new row may push earlier ones to other columns.
 * Nothing is kept between calls.
 */
#include "Sonavox/Diarizer/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/Foundation/Precondition.hpp"

namespace sonavox::HungarianAssignment {
namespace {

constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;
constexpr double costScale = 1000000.0;
// Costs stay below this, exact in a double and far enough below `infinity` that the potentials of
// any matrix this size of problem produces never overflow.
constexpr double largestCost = 1099511627776.0;  // 2^40

}  // namespace

std::vector<int> solve(std::span<const std::int64_t> costSquare, int n) {
    platform::foundation::precondition(n >= 0 && costSquare.size() == static_cast<std::size_t>(n) * n,
                                       "the cost matrix holds n x n values");
    if (n == 0) return {};
    const auto cost = [&](int row, int column) { return costSquare[static_cast<std::size_t>(row) * n + column]; };
    std::vector<std::int64_t> u(n + 1, 0), v(n + 1, 0), minv(n + 1);
    std::vector<int> p(n + 1, 0), way(n + 1, 0);
    std::vector<char> used(n + 1);
    for (int i = 1; i <= n; ++i) {
        // Column 0 is a dummy holding the row being placed, which is why rows and columns count
        // from 1 and p[j] == 0 marks a free column.
        p[0] = i;
        int j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), false);
        do {
            used[j0] = true;
            const int i0 = p[j0];
            std::int64_t delta = infinity;
            int j1 = 0;
            for (int j = 1; j <= n; ++j) {
                if (used[j]) continue;
                const std::int64_t cur = cost(i0 - 1, j - 1) - u[i0] - v[j];
                // minv[j] is the cheapest known way to reach column j in this search, and way[j]
                // the column it comes from.
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta keeps matched pairs at reduced cost 0 and brings
            // column j1 to 0, so the path can go on through it.
            for (int j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        // Walks back along way, giving each column the row of the one before it. With costs {0,
        // 100000} and {200000, 800000}, row 2 takes column 1, row 1 moves to column 2, and the
        // result is {1, 0}.
        do {
            const int j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    std::vector<int> result(n, -1);
    for (int j = 1; j <= n; ++j) {
        if (p[j] != 0) result[p[j] - 1] = j - 1;
    }
    return result;
}

std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    const std::size_t rows = scores.size();
    if (rows == 0) return {};
    const std::size_t columns = scores.front().size();
    for (std::size_t i = 1; i < rows; ++i) {
        if (scores[i].size() != columns) {
            throw std::invalid_argument("score row " + std::to_string(i) + " has " + std::to_string(scores[i].size()) +
                                        " values, the first row " + std::to_string(columns));
        }
    }
    if (columns == 0) return std::vector<int>(rows, -1);

    double largest = -std::numeric_limits<double>::infinity();
    double smallest = std::numeric_limits<double>::infinity();
    for (const auto& row : scores) {
        for (const double score : row) {
            if (!std::isfinite(score)) continue;
            largest = std::max(largest, score);
            smallest = std::min(smallest, score);
        }
    }
    const bool anyFinite = std::isfinite(largest);
    const double top = anyFinite ? largest : 0.0;
    const double worst = anyFinite ? smallest - 1.0 : -1.0;
    // The extra 1.0 below the smallest score counts towards the range, so finite scores may span a
    // little under 1.1 million.
    if ((top - worst) * costScale >= largestCost) {
        throw std::invalid_argument("scores span too wide a range to compare in millionths");
    }

    const std::size_t size = std::max(rows, columns);
    // Padding cells stay at 0 and add the same to every assignment, so they cannot sway the
    // choice.
    std::vector<std::int64_t> cost(size * size, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < columns; ++j) {
            const double score = std::isfinite(scores[i][j]) ? scores[i][j] : worst;
            cost[i * size + j] = std::llround((top - score) * costScale);
        }
    }
    const auto assignment = solve(cost, static_cast<int>(size));
    std::vector<int> result(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // With 3 rows and 2 columns the square is 3 x 3, and the row that lands in column 2 gets
        // -1.
        result[i] = assignment[i] < static_cast<int>(columns) ? assignment[i] : -1;
    }
    return result;
}

}  // namespace sonavox::HungarianAssignment
