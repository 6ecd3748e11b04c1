#include "platform/Foundation/CaseMapping.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(CaseMapping, LowerCasesEveryScalarWithoutContext) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hello WORLD", "hello world"},
        {"\u00C4\u00D6\u00DC \u1E9E", "\u00E4\u00F6\u00FC \u00DF"},
        {"\u0130", "i\u0307"},                      // full mapping: one scalar becomes two
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},  // no final-sigma rule
        {"\u2581The", "\u2581the"},
        {"I", "i"},                                 // no Turkish rule
        {"\U00010400", "\U00010428"},               // beyond the basic plane
        {"a\xff", "a\uFFFD"},
        {"", ""},
    };
    for (const auto& [text, lower] : cases) EXPECT_EQ(lowercased(text), lower) << text;
}

}  // namespace
}  // namespace platform::foundation

namespace platform::foundation {
namespace {

TEST(CaseMapping, UppercasesWithFullMappings) {
    EXPECT_EQ(uppercased("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(uppercased("\xC3\xA9t\xC3\xA9 abc"), "\xC3\x89T\xC3\x89 ABC");
    EXPECT_EQ(uppercased(""), "");
}

}  // namespace
}  // namespace platform::foundation
