/*
 * Pins the mean square and the peak magnitude of a short row, and the 0 that both give for an
 * empty one.
 */
#include "platform/Accelerate/VectorStatistics.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::accelerate {
namespace {

TEST(VectorStatistics, MeanSquareAndPeakMagnitude) {
    const std::vector<float> row{0.5f, -2.0f, 1.0f, -0.5f};
    // 0.25 + 4 + 1 + 0.25 = 5.5 over four values.
    EXPECT_FLOAT_EQ(meanSquare(row), 5.5f / 4);
    EXPECT_EQ(maximumMagnitude(row), 2.0f);
    EXPECT_EQ(meanSquare({}), 0.0f);
    EXPECT_EQ(maximumMagnitude({}), 0.0f);
}

}  // namespace
}  // namespace platform::accelerate
