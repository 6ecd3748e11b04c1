/*
 * Compares German and English texts with their comparable words: lower-cased, with typographic
 * apostrophes made plain, umlauts composed and other punctuation separating words, so that "3,5"
 * gives "3" and "5" and bare dots give none.
 */
#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"

#include <gtest/gtest.h>

namespace parlanto::core {
namespace {

TEST(LexicalSequence, ComparableWords) {
    using Words = std::vector<std::string>;
    const std::pair<const char*, Words> cases[] = {
        {"Das ist’s, Herr Müller!", {"das", "ist's", "herr", "müller"}},
        {"It’s", {"it's"}},
        {"it's", {"it's"}},
        {"e-mail", {"e", "mail"}},
        {"Mu\u0308ller 3,5", {"müller", "3", "5"}},  // decomposed umlaut composed
        {" ... ", {}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(lexicalSequence(text), words) << text;
}

}  // namespace
}  // namespace parlanto::core
