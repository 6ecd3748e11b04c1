#pragma once

#include <cstdint>
#include <span>

namespace platform::accelerate {

// Double-precision BLAS products (OpenBLAS's dgemm and dgemv) on dense row-major matrices whose
// leading dimension is their column count. Every dimension fits a signed 32-bit integer, each span
// holds its matrix exactly (as stored, before transposition), and the output aliases no input:
// violations are fatal.
enum class Transpose { no, yes };

// c (m x n) = alpha * op(a) * op(b) + beta * c, op(a) being m x k and op(b) k x n.
void multiplyMatrices(Transpose transposeA, Transpose transposeB, std::int64_t m, std::int64_t n, std::int64_t k,
                      double alpha, std::span<const double> a, std::span<const double> b, double beta,
                      std::span<double> c);

// y = alpha * op(a) * x + beta * y, for `a` stored as rows x columns.
void multiplyMatrixVector(Transpose transposeA, std::int64_t rows, std::int64_t columns, double alpha,
                          std::span<const double> a, std::span<const double> x, double beta, std::span<double> y);

}  // namespace platform::accelerate
