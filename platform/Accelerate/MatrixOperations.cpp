/*
 * Multiplies and transposes dense row-major float matrices held in the caller's spans. Both entry
 * points check dimensions against span sizes before touching an element; the product then goes to
 * CBLAS, while the transpose is a tiled loop. No state is kept between calls.
 */
#include "platform/Accelerate/MatrixOperations.hpp"

#include <cblas.h>

#include <algorithm>
#include <limits>

#include "platform/Foundation/Precondition.hpp"

namespace platform::accelerate {
namespace {

using foundation::precondition;

bool fitsBlasInteger(std::int64_t dimension) {
    return dimension >= 0 && dimension <= std::numeric_limits<std::int32_t>::max();
}

// The product is formed in 128 bits so that large dimensions cannot wrap round to a matching size.
// Callers must rule out negative dimensions first: -2 by -3 would pass for a size of 6.
bool holds(std::size_t size, std::int64_t rows, std::int64_t columns) {
    return static_cast<unsigned __int128>(rows) * static_cast<unsigned __int128>(columns) == size;
}

}  // namespace

void matrixMultiply(std::span<const float> a, std::span<const float> b, std::span<float> c, std::int64_t m,
                    std::int64_t n, std::int64_t p) {
    precondition(fitsBlasInteger(m) && fitsBlasInteger(n) && fitsBlasInteger(p),
                 "matrix dimensions must fit a 32-bit integer");
    precondition(holds(a.size(), m, p) && holds(b.size(), p, n) && holds(c.size(), m, n),
                 "matrix buffers must match their dimensions");
    if (c.empty()) return;
    // Every sum over an empty inner dimension is 0. Returning here also keeps a leading dimension
    // of 0 away from BLAS, which requires at least 1.
    if (p == 0) {
        std::fill(c.begin(), c.end(), 0.0F);
        return;
    }
    const auto rows = static_cast<blasint>(m);
    const auto columns = static_cast<blasint>(n);
    const auto inner = static_cast<blasint>(p);
    // Rows are packed, so each leading dimension equals the row length. The second scale, 0, makes
    // c overwritten whatever it held.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, inner, 1.0F, a.data(), inner, b.data(),
                columns, 0.0F, c.data(), columns);
}

void transpose(std::span<const float> input, std::span<float> output, std::int64_t rows, std::int64_t columns) {
    precondition(rows >= 0 && columns >= 0 && holds(input.size(), rows, columns) && output.size() == input.size(),
                 "matrix buffers must match their dimensions");
    // Tiles keep both the rows read and the rows written in cache.
    constexpr std::int64_t tile = 32;
    for (std::int64_t r0 = 0; r0 < rows; r0 += tile) {
        // With 40 rows the tiles cover 0 to 31 and 32 to 39.
        const std::int64_t r1 = std::min(rows, r0 + tile);
        for (std::int64_t c0 = 0; c0 < columns; c0 += tile) {
            const std::int64_t c1 = std::min(columns, c0 + tile);
            for (std::int64_t r = r0; r < r1; ++r) {
                for (std::int64_t c = c0; c < c1; ++c) {
                    output[static_cast<std::size_t>(c * rows + r)] = input[static_cast<std::size_t>(r * columns + c)];
                }
            }
        }
    }
}

}  // namespace platform::accelerate
