/*
 * Exercises strided copies, logarithms, dot products and thresholds on floats, and the length and
 * channel checks that vector routines, transforms and audio buffers make. Expected values are
 * written out, or computed by the standard library or a plain loop. Logarithm and threshold also
 * run with the same buffer as input and output, which they have to support.
 */
#include "platform/Accelerate/VectorOperations.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "platform/Accelerate/DFT.hpp"
#include "platform/Accelerate/Float16.hpp"

namespace platform::accelerate {
namespace {

// Broken caller contracts stop the process in every build type, before any memory is touched.
TEST(Preconditions, UnequalLengthsAndMissingChannelsAreFatalInEveryBuild) {
    std::vector<float> three(3);
    std::vector<float> two(2);
    std::vector<Float16Bits> halves(2);
    EXPECT_DEATH(dotProduct(three, two), "precondition failed: buffers of unequal lengths");
    EXPECT_DEATH(add(three, three, two), "precondition failed");
    EXPECT_DEATH(convertFloatToFloat16(three, halves), "precondition failed");
    // The four buffers agree with each other at 3 elements, so the stop has to come from comparing
    // them with the transform's length of 8.
    EXPECT_DEATH(
        {
            auto setup = DFTSetup::makeForward(8);
            setup->execute(three, three, three, three);
        },
        "precondition failed");
    const auto format = avfaudio::AVAudioFormat::make(avfaudio::AVAudioCommonFormat::pcmFormatFloat32, 16000, 2, false);
    const auto buffer = avfaudio::AVAudioPCMBuffer::make(*format, 4);
    // The format has two channels, so 0 and 1 are valid and 2 is the first index out of range.
    EXPECT_DEATH(buffer->floatChannelData(2), "precondition failed: no such channel");
}

TEST(VectorOperations, CopyStridedWalksBothStrides) {
    const std::vector<float> source{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<float> destination(12, -1);
    // Reads indices 0, 2, 4, 6 and writes slots 0, 3, 6, 9; the slots between and after them must
    // keep their -1.
    copyStrided(4, source.data(), 2, destination.data(), 3);
    EXPECT_EQ(destination, (std::vector<float>{0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1}));

    std::vector<float> contiguous(3, -1);
    copyStrided(3, source.data() + 5, 1, contiguous.data(), 1);
    EXPECT_EQ(contiguous, (std::vector<float>{5, 6, 7}));

    std::vector<float> backwards(3, -1);
    // A negative stride starts at the pointer it is given and walks down, here through indices 6,
    // 3 and 0, so the caller passes the highest element.
    copyStrided(3, source.data() + 6, -3, backwards.data(), 1);
    EXPECT_EQ(backwards, (std::vector<float>{6, 3, 0}));

    // A zero or negative count copies nothing, so the earlier result must still be there.
    copyStrided(0, source.data(), 1, backwards.data(), 1);
    copyStrided(-2, source.data(), 1, backwards.data(), 1);
    EXPECT_EQ(backwards, (std::vector<float>{6, 3, 0}));
}

TEST(VectorOperations, LogarithmWithinOneUlpAndSpecialValuesAsTheLibrary) {
    std::vector<float> input;
    // Walks the bit patterns of the positive normal floats, from the smallest up to just below
    // infinity. The step gives some 53,000 inputs spread over the exponents with varied mantissas.
    for (std::uint32_t bits = 0x00800000; bits < 0x7F800000; bits += 40009) input.push_back(std::bit_cast<float>(bits));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Specials in the middle of a block of ordinary values, and a tail shorter than a block.
    input.insert(input.begin() + 70, {0.0f, -0.0f, -1.0f, 1e-40f, infinity, nan, 1.0f});
    std::vector<float> output(input.size());
    logarithm(input, output);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // This float result sorts the cases: NaN for -1 and NaN, infinite for both zeros and
        // infinity, finite for the rest, including the subnormal 1e-40.
        const float expected = std::log(input[i]);
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(output[i])) << input[i];
        } else if (std::isinf(expected)) {
            EXPECT_EQ(output[i], expected) << input[i];
        } else {
            // One ulp is the gap from the expected magnitude to the next float up. The error is
            // measured against the double logarithm, so the float reference's own rounding is not
            // charged to the output.
            const float ulp = std::nextafter(std::fabs(expected), infinity) - std::fabs(expected);
            EXPECT_LE(std::fabs(output[i] - std::log(static_cast<double>(input[i]))), ulp) << input[i];
        }
    }

    // Runs in place. The NaN at index 75 would make a comparison of the whole vectors fail, so a
    // stretch of ordinary values past the specials is compared.
    logarithm(input, input);
    EXPECT_EQ(std::vector<float>(input.begin() + 80, input.begin() + 90),
              std::vector<float>(output.begin() + 80, output.begin() + 90));
}

TEST(VectorOperations, DotProductAndThresholdOverOddLengths) {
    std::vector<float> a(19), b(19);
    // Small whole numbers keep the products and sums exact, so a different order of addition still
    // gives an equal total: 2 for each of the six full triples, then 18 * -1, makes -6.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i), b[i] = static_cast<float>(i % 3) - 1;
    float expected = 0;
    for (std::size_t i = 0; i < a.size(); ++i) expected += a[i] * b[i];
    EXPECT_EQ(dotProduct(a, b), expected);
    EXPECT_EQ(dotProduct(std::span(a).first(3), std::span(b).first(3)), 2.0f);
    EXPECT_EQ(dotProduct({}, {}), 0.0f);

    std::vector<float> values{-1, 0.5f, std::numeric_limits<float>::quiet_NaN(), 2};
    // Values below 0.75 are raised to it, while the NaN has to pass through instead of turning
    // into the limit.
    threshold(values, 0.75f, values);
    EXPECT_EQ(values[0], 0.75f);
    EXPECT_EQ(values[1], 0.75f);
    EXPECT_TRUE(std::isnan(values[2]));
    EXPECT_EQ(values[3], 2.0f);
}

}  // namespace
}  // namespace platform::accelerate
