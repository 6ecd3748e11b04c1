/*
 * Checks the double-precision matrix products, which compute alpha * op(A) * op(B) + beta * C in
 * place on row-major spans, against a plain triple loop and small examples. The dimensions of the
 * matrix product describe the operands after transposition, those of the matrix-vector product the
 * matrix as stored. Spans too short for their dimensions end the process.
 */
#include "platform/Accelerate/DoubleMatrixProducts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform::accelerate {
namespace {

// Element (r, c) of the stored rows x columns matrix, or of its transpose.
double at(const std::vector<double>& m, std::int64_t columns, Transpose t, std::int64_t r, std::int64_t c,
          std::int64_t rowsOfOp) {
    // A transposed operand is stored with rowsOfOp columns, so its indices swap. For a 3 x 4
    // operand, element (1, 2) is at 1 * 4 + 2 = 6 as it stands, but at 2 * 3 + 1 = 7 when stored
    // as 4 x 3.
    return t == Transpose::no ? m[r * columns + c] : m[c * rowsOfOp + r];
}

TEST(DoubleMatrixProducts, MultipliesRowMajorMatricesInEveryTransposition) {
    // Three different sizes, so that mixing up two dimensions changes the result.
    const std::int64_t m = 3, n = 2, k = 4;
    for (const auto ta : {Transpose::no, Transpose::yes}) {
        for (const auto tb : {Transpose::no, Transpose::yes}) {
            std::vector<double> a(m * k), b(k * n);
            for (std::size_t i = 0; i < a.size(); ++i) a[i] = 0.5 * static_cast<double>(i) - 2;
            for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + static_cast<double>(i * i % 7);
            std::vector<double> c = {1, 2, 3, 4, 5, 6};
            // Starts non-zero and is copied, because the product overwrites c and the check needs
            // the old values for the beta term of -1.
            const auto before = c;
            multiplyMatrices(ta, tb, m, n, k, 2.0, a, b, -1.0, c);
            for (std::int64_t r = 0; r < m; ++r) {
                for (std::int64_t col = 0; col < n; ++col) {
                    double sum = 0;
                    for (std::int64_t i = 0; i < k; ++i) {
                        sum += at(a, k, ta, r, i, m) * at(b, n, tb, i, col, k);
                    }
                    EXPECT_DOUBLE_EQ(c[r * n + col], 2 * sum - before[r * n + col]);
                }
            }
        }
    }
    std::vector<double> none;
    // An empty result with empty spans is valid and must simply return.
    multiplyMatrices(Transpose::no, Transpose::no, 0, 0, 3, 1.0, none, none, 0.0, none);
    std::vector<double> zeros(4, 9.0);
    multiplyMatrices(Transpose::no, Transpose::no, 2, 2, 0, 1.0, none, none, 0.0, zeros);
    EXPECT_EQ(zeros, std::vector<double>(4, 0.0));  // an empty inner dimension: beta * c
}

TEST(DoubleMatrixProducts, MultipliesAMatrixByAVector) {
    const std::vector<double> a = {1, 2, 3, 4, 5, 6};  // 2 x 3
    std::vector<double> y = {1, 1};
    // Row 0 gives 1 - 3 = -2, plus 3 * 1 from the old y, which is 1; row 1 gives 4 - 6 + 3 = 1.
    multiplyMatrixVector(Transpose::no, 2, 3, 1.0, a, std::vector<double>{1, 0, -1}, 3.0, y);
    EXPECT_EQ(y, (std::vector<double>{1, 1}));
    std::vector<double> sums(3);
    // 2 and 3 remain the stored shape, so the transposed product takes 2 values and yields 3, the
    // column sums.
    multiplyMatrixVector(Transpose::yes, 2, 3, 1.0, a, std::vector<double>{1, 1}, 0.0, sums);
    EXPECT_EQ(sums, (std::vector<double>{5, 7, 9}));
}

TEST(DoubleMatrixProductsDeathTest, RefusesSpansThatDoNotHoldTheirMatrices) {
    // a and b fit 2 x 3 and 3 x 2 exactly; only c is short, with 3 elements for a 2 x 2 result.
    std::vector<double> a(6), b(6), c(3);
    EXPECT_DEATH(multiplyMatrices(Transpose::no, Transpose::no, 2, 2, 3, 1.0, a, b, 0.0, c), "precondition");
    std::vector<double> y(2);
    // y has the right size for the result, but as the input vector it is one short of 3.
    EXPECT_DEATH(multiplyMatrixVector(Transpose::no, 2, 3, 1.0, a, y, 0.0, y), "precondition");
}

}  // namespace
}  // namespace platform::accelerate
