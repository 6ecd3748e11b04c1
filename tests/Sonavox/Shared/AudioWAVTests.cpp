/*
 * Encodes short sample lists with AudioWAV::data and checks the resulting bytes: the 44-byte
 * header, then 16-bit mono samples. The helpers decode little-endian fields by offset, so a test
 * can look at one header entry or one sample without spelling out the whole file.
 */
#include "Sonavox/Shared/AudioWAV.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace sonavox {
namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Bytes promote to int, where a top byte of 128 or more shifted by 24 would reach the sign
    // bit, hence the cast.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::int16_t sampleAt(const std::vector<std::uint8_t>& b, std::size_t index) {
    return static_cast<std::int16_t>(u16(b, 44 + 2 * index));
}

TEST(AudioWAV, WritesTheCanonicalHeaderAndLittleEndianSamples) {
    const std::vector<float> samples{0.0f, 0.5f, -1.0f};
    const auto bytes = AudioWAV::data(samples, 16000, false);
    // The RIFF size is 36 + 6 data bytes = 42, and the byte rate is 16000 × 2. The sample 0.5 ×
    // 32767 = 16383.5 is cut to 16383, or 0x3FFF.
    const std::vector<std::uint8_t> expected{
        'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
        0x80, 0x3E, 0, 0,      // 16000
        0x00, 0x7D, 0, 0,      // 32000
        2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0, 0, 0,
        0, 0, 0xFF, 0x3F,      // 0, 16383
        0x01, 0x80};           // -32767
    EXPECT_EQ(bytes, expected);
}

TEST(AudioWAV, EmptyInputIsTheBareHeader) {
    const auto bytes = AudioWAV::data({}, 24000, true);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(u32(bytes, 4), 36u);
    EXPECT_EQ(u32(bytes, 40), 0u);
}

TEST(AudioWAV, ClipsEveryValueIntoTheSymmetricRange) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Fractions are cut toward zero, so -0.5 gives -16383, not -16384.
    const struct {
        float value;
        std::int16_t encoded;
    } cases[] = {{1.0f, 32767},   {2.5f, 32767},   {-1.0f, -32767}, {-7.0f, -32767}, {0.5f, 16383},
                 {-0.5f, -16383}, {inf, 32767},    {-inf, -32767},  {1e-6f, 0},      {-0.0f, 0},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};  // NaN is silence, not a full-scale click
    for (const auto& c : cases) {
        const auto bytes = AudioWAV::data(std::vector<float>{c.value}, 16000, false);
        EXPECT_EQ(sampleAt(bytes, 0), c.encoded) << c.value;
    }
}

TEST(AudioWAV, NormalizesByThePeakUnlessAllSilent) {
    // The peak is 0.25, so 0.1 becomes 0.4 and 0.125 becomes 0.5.
    const auto loud = AudioWAV::data(std::vector<float>{0.1f, -0.25f, 0.125f}, 16000, true);
    EXPECT_EQ(sampleAt(loud, 0), 13106);  // 0.4 × 32767
    EXPECT_EQ(sampleAt(loud, 1), -32767);
    EXPECT_EQ(sampleAt(loud, 2), 16383);

    // NaN does not count toward the peak, so 0.5 still reaches full scale.
    const auto withNaN = AudioWAV::data(std::vector<float>{std::nanf(""), 0.5f}, 16000, true);
    EXPECT_EQ(sampleAt(withNaN, 0), 0);
    EXPECT_EQ(sampleAt(withNaN, 1), 32767);

    const auto silent = AudioWAV::data(std::vector<float>(3, 0.0f), 16000, true);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sampleAt(silent, i), 0);
}

TEST(AudioWAV, TruncatesFractionalRatesAndRefusesRatesTheHeaderCannotHold) {
    const auto bytes = AudioWAV::data(std::vector<float>{0}, 22050.5, false);
    EXPECT_EQ(u32(bytes, 24), 22050u);
    // The byte rate is doubled before it is truncated: 22050.5 × 2 = 44101.
    EXPECT_EQ(u32(bytes, 28), 44101u);
    // 3e9 itself fits in 32 bits, but its byte rate of 6e9 does not.
    EXPECT_THROW(AudioWAV::data(std::vector<float>{0}, 3e9, false), std::length_error);
    EXPECT_THROW(AudioWAV::data(std::vector<float>{0}, -1, false), std::length_error);
    EXPECT_THROW(AudioWAV::data(std::vector<float>{0}, std::nan(""), false), std::length_error);
}

}  // namespace
}  // namespace sonavox
