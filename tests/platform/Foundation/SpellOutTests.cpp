/*
 * Checks the English words for whole numbers, the switch to digits for very large ones, and calls
 * from several threads at once.
 */
#include "platform/Foundation/SpellOut.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace platform::foundation {
namespace {

TEST(SpellOut, EnglishCardinalWordsWithoutAndWithHyphenatedTens) {
    // Tens and units are joined by a hyphen, and no "and" follows the hundreds. The smallest value
    // is the one digit result without grouping commas.
    const struct {
        std::int64_t value;
        const char* words;
    } table[] = {
        {1234, "one thousand two hundred thirty-four"},
        {21, "twenty-one"},
        {0, "zero"},
        {-5, "minus five"},
        {100, "one hundred"},
        {1'000'000'000'000'000, "one quadrillion"},
        // From 10^18 on, ICU's English rules write digits instead of words.
        {1'000'000'000'000'000'000, "1,000,000,000,000,000,000"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [value, words] : table) EXPECT_EQ(englishSpellOut(value), words) << value;
}

TEST(SpellOut, OneFormatterServesConcurrentCallers) {
    // A jthread joins when it is destroyed, so the vector's end waits for all four callers before
    // the test returns.
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([] {
            // The factor spreads the values up to 1,575,881, so the threads pass through thousands
            // and millions.
            for (int value = 0; value < 200; ++value) EXPECT_TRUE(englishSpellOut(value * 7919).has_value());
        });
    }
}

}  // namespace
}  // namespace platform::foundation
