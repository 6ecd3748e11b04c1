#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavox::HungarianAssignment {

// The assignment of rows to columns with the least total cost (Kuhn-Munkres with potentials and
// shortest augmenting paths, exact on integers). `costSquare` is n x n, row-major; the caller keeps
// every cost far below 2^61 and passes n x n values. One column per row; ties go to the lowest
// column as the algorithm meets it, so equal costs give the identity.
std::vector<int> solve(std::span<const std::int64_t> costSquare, int n);

// Per row, the column of a one-to-one assignment with the largest total score, or -1 for a row
// left without a column (more rows than columns). Scores are compared in whole millionths below the
// largest finite score; an infinite or NaN score counts as one below the smallest finite score.
// Throws std::invalid_argument when a row is not as long as the first, or when the finite scores
// span more than the exact integer range of the costs.
std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace sonavox::HungarianAssignment
