#include "platform/Foundation/ByteCountFormatter.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(ByteCountFormatter, MemoryStyleUsesBinaryUnitsAndPerUnitPrecision) {
    constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},                        // KB has no fraction digits; half rounds away from zero
        {1023 * KiB + 600, "1 MB"},            // rounds up to 1024 KB and moves to the next unit
        {MiB + MiB / 2, "1.5 MB"},
        {24 * GiB, "24 GB"},
        {GiB * 1555 / 100, "15.55 GB"},
        {GiB + GiB / 10, "1.1 GB"},            // trailing zero dropped
        {2 * TiB, "2 TB"},
        {UINT64_MAX, "16 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatMemoryByteCount(c.bytes), c.text) << c.bytes;
}

TEST(ByteCountFormatter, FileStyleUsesDecimalUnits) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1024, "1 KB"},
        {999'600, "1 MB"},             // 999.6 KB rounds up to 1000 KB and moves on
        {1'500'000, "1.5 MB"},
        {2'470'000'000, "2.47 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFileByteCount(c.bytes), c.text) << c.bytes;
}

// German sentences show German numbers and units: a decimal comma, "Byte", "kB".
TEST(ByteCountFormatter, GermanFileStyleWritesADecimalComma) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {1, "1 Byte"},         {999, "999 Byte"},         {1000, "1 kB"},          {1500, "2 kB"},
        {999'600, "1 MB"},
        {1'500'000, "1,5 MB"}, {2'470'000'000, "2,47 GB"}, {2'400'000'000'000, "2,4 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatGermanFileByteCount(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace platform::foundation
