/*
 * Checks the Fourier transforms against the defining sum and against each other, and the
 * element-wise vector operations on small examples. A setup is made for one length and then
 * executed on spans of that length; length zero gives no setup. The complex transform is verified
 * first by a slow double-precision sum, then serves as the yardstick for the real one.
 */
#include "platform/Accelerate/DFT.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "platform/Accelerate/RealDFT.hpp"
#include "platform/Accelerate/VectorOperations.hpp"

namespace platform::accelerate {
namespace {

TEST(DFT, MatchesTheDefinitionForAnyLength) {
    // A fixed seed gives the same input on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const std::size_t n : {1u, 2u, 7u, 400u, 512u, 1000u}) {
        std::vector<float> re(n), im(n), outRe(n), outIm(n);
        for (std::size_t i = 0; i < n; ++i) re[i] = uniform(random), im[i] = uniform(random);
        auto setup = DFTSetup::makeForward(n);
        ASSERT_TRUE(setup) << n;
        setup->execute(re, im, outRe, outIm);
        for (std::size_t k = 0; k < n; ++k) {
            std::complex<double> expected;
            for (std::size_t j = 0; j < n; ++j) {
                // Reducing k * j modulo n leaves the root of unity unchanged, as it repeats every
                // n steps, and keeps the angle small and thus accurate.
                expected += std::complex<double>(re[j], im[j]) *
                            std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * j % n) / n);
            }
            EXPECT_NEAR(outRe[k], expected.real(), 1e-3) << "n=" << n << " k=" << k;
            EXPECT_NEAR(outIm[k], expected.imag(), 1e-3) << "n=" << n << " k=" << k;
        }
    }
}

TEST(DFT, OutputsMayAliasInputsAndNoSetupForLengthZero) {
    auto setup = DFTSetup::makeForward(4);
    std::vector<float> re{1, 2, 3, 4}, im{0, 0, 0, 0};
    // Writing into the inputs must not spoil values still to be read. Bin 1 is 1 - 2i - 3 + 4i =
    // -2 + 2i.
    setup->execute(re, im, re, im);
    EXPECT_EQ(re, (std::vector<float>{10, -2, -2, -2}));
    EXPECT_EQ(im, (std::vector<float>{0, 2, 0, -2}));
    EXPECT_FALSE(DFTSetup::makeForward(0));
}

// Even lengths take the real-input transform, odd ones the complex one: both must agree with it.
TEST(RealDFT, PowerOfTheLowerHalfMatchesTheComplexTransform) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const std::size_t n : {1u, 2u, 7u, 400u, 512u}) {
        std::vector<float> re(n), im(n, 0.0f), outRe(n), outIm(n);
        for (auto& value : re) value = uniform(random);
        DFTSetup::makeForward(n)->execute(re, im, outRe, outIm);
        auto setup = RealDFTSetup::makeForward(n);
        ASSERT_TRUE(setup) << n;
        std::vector<float> power(setup->binCount());
        // Real input makes the upper bins mirror the lower ones, so n / 2 + 1 suffice: 4 for n =
        // 7, 201 for n = 400.
        ASSERT_EQ(power.size(), n / 2 + 1);
        setup->squaredMagnitudes(re, power);
        for (std::size_t k = 0; k < power.size(); ++k) {
            const float expected = outRe[k] * outRe[k] + outIm[k] * outIm[k];
            // Relative above a power of 1, absolute below, since a purely relative bound would be
            // too strict near zero.
            EXPECT_NEAR(power[k], expected, 1e-4f * std::max(1.0f, expected)) << "n=" << n << " k=" << k;
        }
    }
    EXPECT_FALSE(RealDFTSetup::makeForward(0));
}

TEST(VectorOperations, ElementWiseArithmetic) {
    const std::vector<float> a{1, -2, 3}, b{4, 5, -6};
    std::vector<float> out(3);
    square(a, out);
    EXPECT_EQ(out, (std::vector<float>{1, 4, 9}));
    add(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{5, 3, -3}));
    multiply(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{4, -10, -18}));
    // Computes a * scalar + b, so the first element is 1 * -0.5 + 4 = 3.5.
    multiplyScalarAdd(a, -0.5f, b, out);
    EXPECT_EQ(out, (std::vector<float>{3.5f, 6, -7.5f}));
}

}  // namespace
}  // namespace platform::accelerate
