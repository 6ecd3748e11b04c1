/*
 * Checks scaling a vector to unit length and the logarithm of a sum of exponentials, mostly at the
 * inputs where the plain formulas break down: empty, zero, tiny, huge and infinite values.
 */
#include "Sonavox/Shared/VDSPOperations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace sonavox {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

TEST(VDSPOperations, L2NormalizeScalesToUnitLength) {
    using V = std::vector<float>;
    EXPECT_EQ(VDSPOperations::l2Normalize(V{}), V{});
    // A zero vector comes back as zeros, not as the NaN that 0 / 0 would give.
    EXPECT_EQ(VDSPOperations::l2Normalize(V{0, 0}), (V{0, 0}));
    const auto unit = VDSPOperations::l2Normalize(V{3, 4});
    ASSERT_EQ(unit.size(), 2u);
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
    const auto tiny = VDSPOperations::l2Normalize(V{1e-20f, 0});  // norm floored at 1e-12
    EXPECT_FLOAT_EQ(tiny[0], 1e-8f);
}

TEST(VDSPOperations, LogSumExp) {
    using V = std::vector<float>;
    const float ln2 = std::log(2.0f);
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(V{0, 0}), ln2);
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(V{1000, 1000}), 1000 + ln2);  // no overflow
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(V{-1000, -1000}), -1000 + ln2);  // no underflow
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(V{std::log(1.0f), std::log(3.0f)}), std::log(4.0f));
    // A term of minus infinity adds exp(-inf) = 0 to the sum, so only the 2 remains.
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(V{-infinity, 2}), 2.0f);
    // An empty sum is 0, and its logarithm is minus infinity.
    EXPECT_EQ(VDSPOperations::logSumExp(V{}), -infinity);
    EXPECT_EQ(VDSPOperations::logSumExp(V{-infinity, -infinity}), -infinity);  // all probabilities zero
    // Subtracting the maximum first, the usual way to avoid overflow, would compute infinity minus
    // infinity here and give NaN.
    EXPECT_EQ(VDSPOperations::logSumExp(V{1, infinity, 3}), infinity);
}

}  // namespace
}  // namespace sonavox
