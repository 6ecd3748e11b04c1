/*
 * Checks the letter test and the two case properties on scalars where they disagree.
 */
#include "platform/Foundation/ScalarProperties.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(ScalarProperties, LetterCategoryAndCaseProperties) {
    struct Case { char32_t scalar; bool letter, upper, lower; };
    // Case does not imply a letter: the Roman numerals U+2160 and U+2170 have case but are
    // numbers. U+01C5 is a titlecase letter and so neither upper nor lower.
    const Case cases[] = {
        {U'A', true, true, false}, {U'z', true, false, true}, {0xC9, true, true, false}, {0x1C5, true, false, false},
        {0x2160, false, true, false}, {0x2170, false, false, true}, {0x301, false, false, false},
        {0x65E5, true, false, false}, {U'7', false, false, false}, {U'\'', false, false, false},
    };
    for (const auto& c : cases) {
        // The cast makes the failure message show the scalar as a hexadecimal number, since C++20
        // streams refuse char32_t.
        EXPECT_EQ(isLetter(c.scalar), c.letter) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(hasUppercaseProperty(c.scalar), c.upper) << std::hex << static_cast<unsigned>(c.scalar);
        EXPECT_EQ(hasLowercaseProperty(c.scalar), c.lower) << std::hex << static_cast<unsigned>(c.scalar);
    }
}

}  // namespace
}  // namespace platform::foundation
