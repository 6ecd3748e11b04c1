/*
 * Checks the shapes of row-major double matrices and vectors, then passes the products to CBLAS.
 * Both functions follow the same order: dimensions are bounded first, then span sizes are compared
 * with them, then the output is tested for overlap with the inputs, and an empty output returns
 * before BLAS is reached.
 */
#include "platform/Accelerate/DoubleMatrixProducts.hpp"

#include <cblas.h>

#include <limits>

#include "platform/Foundation/Precondition.hpp"

namespace platform::accelerate {

namespace {

constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// Besides fitting BLAS's int arguments, the bound keeps products such as m * k below 2^62, so the
// size checks cannot overflow std::int64_t.
bool fitsBLAS(std::int64_t value) { return value >= 0 && value <= int32Max; }

CBLAS_TRANSPOSE blasTranspose(Transpose transpose) { return transpose == Transpose::yes ? CblasTrans : CblasNoTrans; }

bool overlaps(std::span<const double> a, std::span<const double> b) {
    if (a.empty() || b.empty()) return false;
    // The ranges are half-open, so neighbouring blocks of one array that merely touch do not count
    // as overlapping.
    return a.data() < b.data() + b.size() && b.data() < a.data() + a.size();
}

}  // namespace

void multiplyMatrices(Transpose transposeA, Transpose transposeB, std::int64_t m, std::int64_t n, std::int64_t k,
                      double alpha, std::span<const double> a, std::span<const double> b, double beta,
                      std::span<double> c) {
    foundation::precondition(fitsBLAS(m) && fitsBLAS(n) && fitsBLAS(k), "matrix dimension outside 0...2^31-1");
    foundation::precondition(a.size() == static_cast<std::size_t>(m * k) && b.size() == static_cast<std::size_t>(k * n) &&
                                 c.size() == static_cast<std::size_t>(m * n),
                             "matrix spans do not hold their dimensions");
    foundation::precondition(!overlaps(c, a) && !overlaps(c, b), "product aliases a factor");
    // A k of 0 is not an early return: the sum is then empty, but BLAS still has to scale c by
    // beta.
    if (m == 0 || n == 0) return;
    // Stored shapes: a is m x k, or k x m when transposed; likewise b.
    const auto lda = static_cast<int>(transposeA == Transpose::yes ? m : k);
    // With k = 3 and n = 4, b is stored 3 x 4 with ldb 4, or 4 x 3 with ldb 3 when transposed.
    // BLAS rejects a leading dimension of 0, hence the minimum of 1 in the call.
    const auto ldb = static_cast<int>(transposeB == Transpose::yes ? k : n);
    cblas_dgemm(CblasRowMajor, blasTranspose(transposeA), blasTranspose(transposeB), static_cast<int>(m),
                static_cast<int>(n), static_cast<int>(k), alpha, a.data(), lda > 0 ? lda : 1, b.data(),
                ldb > 0 ? ldb : 1, beta, c.data(), static_cast<int>(n));
}

void multiplyMatrixVector(Transpose transposeA, std::int64_t rows, std::int64_t columns, double alpha,
                          std::span<const double> a, std::span<const double> x, double beta, std::span<double> y) {
    foundation::precondition(fitsBLAS(rows) && fitsBLAS(columns), "matrix dimension outside 0...2^31-1");
    // A stored 2 x 3 matrix takes an x of 3 and gives a y of 2; transposed, it takes 2 and gives
    // 3.
    const std::int64_t xLength = transposeA == Transpose::yes ? rows : columns;
    const std::int64_t yLength = transposeA == Transpose::yes ? columns : rows;
    foundation::precondition(a.size() == static_cast<std::size_t>(rows * columns) &&
                                 x.size() == static_cast<std::size_t>(xLength) &&
                                 y.size() == static_cast<std::size_t>(yLength),
                             "matrix or vector span does not hold its dimensions");
    foundation::precondition(!overlaps(y, a) && !overlaps(y, x), "product aliases a factor");
    if (yLength == 0) return;
    // Rows, columns and leading dimension describe the matrix as stored, so they stay the same
    // when it is transposed.
    cblas_dgemv(CblasRowMajor, blasTranspose(transposeA), static_cast<int>(rows), static_cast<int>(columns), alpha,
                a.data(), columns > 0 ? static_cast<int>(columns) : 1, x.data(), 1, beta, y.data(), 1);
}

}  // namespace platform::accelerate
