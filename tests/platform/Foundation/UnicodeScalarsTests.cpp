#include "platform/Foundation/UnicodeScalars.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(UnicodeScalars, DecodesUtf8AndRepairsInvalidBytes) {
    EXPECT_EQ(unicodeScalars(""), U"");
    EXPECT_EQ(unicodeScalars("aß\u2581😀"), U"aß\u2581😀");
    EXPECT_EQ(unicodeScalars("a\xff" "b"), U"a\uFFFDb");
    EXPECT_EQ(unicodeScalars("\xe2\x96"), U"\uFFFD");  // truncated sequence
}

}  // namespace
}  // namespace platform::foundation
