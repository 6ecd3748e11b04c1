/*
 * Compares matrix products and transposes of random values with plain row-major loops, then checks
 * that bad sizes end the process. One fixed-seed generator feeds the shapes of a test in turn, so
 * failures repeat, but adding or reordering shapes changes the values that later ones get. Outputs
 * start at 99, so an element left unwritten shows up as a mismatch.
 */
#include "platform/Accelerate/MatrixOperations.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace platform::accelerate {
namespace {

std::vector<float> randomValues(std::size_t count, std::mt19937& generator) {
    std::uniform_real_distribution<float> distribution(-1.0F, 1.0F);
    std::vector<float> values(count);
    for (float& value : values) value = distribution(generator);
    return values;
}

TEST(MatrixOperations, ProductAgreesWithPlainLoops) {
    std::mt19937 generator(7);
    // With p = 0 both inputs are empty but c is not: {2, 3, 0} needs six zeros written over the
    // 99s. With m or n = 0 nothing is compared and the call just has to return.
    const struct {
        std::int64_t m, n, p;
    } shapes[] = {{1, 1, 1}, {3, 5, 4}, {17, 33, 9}, {64, 1, 128}, {2, 3, 0}, {0, 4, 3}, {4, 0, 3}};
    for (const auto& [m, n, p] : shapes) {
        const auto a = randomValues(static_cast<std::size_t>(m * p), generator);
        const auto b = randomValues(static_cast<std::size_t>(p * n), generator);
        std::vector<float> c(static_cast<std::size_t>(m * n), 99.0F);
        matrixMultiply(a, b, c, m, n, p);
        for (std::int64_t row = 0; row < m; ++row) {
            for (std::int64_t column = 0; column < n; ++column) {
                double expected = 0;
                // Summing in double keeps the reference's own rounding well below the 1e-5
                // tolerance, even for 128 terms.
                for (std::int64_t k = 0; k < p; ++k) expected += double{a[row * p + k]} * b[k * n + column];
                EXPECT_NEAR(c[row * n + column], expected, 1e-5) << m << "x" << n << "x" << p;
            }
        }
    }
}

TEST(MatrixOperations, TransposeAgreesWithPlainLoops) {
    std::mt19937 generator(11);
    for (const auto& [rows, columns] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {3, 7}, {40, 33}, {0, 5}}) {
        const auto input = randomValues(static_cast<std::size_t>(rows * columns), generator);
        std::vector<float> output(input.size(), 99.0F);
        transpose(input, output, rows, columns);
        for (std::int64_t r = 0; r < rows; ++r) {
            // Transposing moves values without arithmetic, so exact equality is right here.
            for (std::int64_t c = 0; c < columns; ++c) EXPECT_EQ(output[c * rows + r], input[r * columns + c]);
        }
    }
}

TEST(MatrixOperationsDeathTest, MismatchedBuffersAndOversizedDimensionsStop) {
    std::vector<float> six(6);
    std::vector<float> none;
    // b and c fit at 2 * 3 = 6 elements; a should hold 2 * 2 = 4, so it alone is wrong.
    EXPECT_DEATH(matrixMultiply(six, six, six, 2, 3, 2), "precondition failed");
    // The zero n and p make the element counts 0, which the empty buffers match, so the stop has
    // to come from m, one past the largest 32-bit integer.
    EXPECT_DEATH(matrixMultiply(none, none, none, std::int64_t{1} << 31, 0, 0), "fit a 32-bit integer");
    EXPECT_DEATH(transpose(six, none, 2, 3), "precondition failed");
    EXPECT_DEATH(transpose(six, six, 4, 2), "precondition failed");
}

}  // namespace
}  // namespace platform::accelerate
