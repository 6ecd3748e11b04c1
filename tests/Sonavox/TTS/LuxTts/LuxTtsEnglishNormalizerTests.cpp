/*
 * Checks the rewriting of English text into speakable words: money, fractions, percentages,
 * ordinals, years, plain numbers, abbreviations and punctuation. The tables run whole sentences
 * through normalize, where one pass works on what the earlier ones left, and then test the number
 * and punctuation helpers directly. Two further tests pin that unchanged text keeps its storage
 * and that threads may call the static functions at once.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsEnglishNormalizer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sonavox {
namespace {

using Normalizer = LuxTtsEnglishNormalizer;

// The text with every run of spaces taken as one and none at either end.
std::string collapsed(const std::string& text) {
    // Extraction splits at whitespace of any kind. The sentence tables can thus ignore the extra
    // spaces that replacements leave, though a space before a full stop, as in "twenty-first .",
    // still shows.
    std::istringstream words(text);
    std::string word;
    std::string result;
    while (words >> word) result += (result.empty() ? "" : " ") + word;
    return result;
}

TEST(LuxTtsEnglishNormalizer, ReadsNumbersMoneyAndAbbreviationsInPassOrder) {
    // Denominators 2 and 4 have words of their own (5/2 is "five halves"); others use their
    // ordinal. Numbers between 1000 and 3000 are read as years in pairs, 1905 as "nineteen oh
    // five", but 2000 and 2005 as cardinals, like the limits 1000 and 3000 themselves. The ordinal
    // comes from the number, not the suffix, so "2st" is "second", and a capital suffix is not
    // taken for one. Abbreviations match in either case.
    const struct {
        std::string text;
        std::string expected;
    } table[] = {
        {"I paid $5.50 for 1,000 apples on the 21st.",
         "I paid five dollars, fifty cents for one thousand apples on the twenty-first ."},
        {"$0.99", "ninety-nine cents"},
        {"$1", "one dollar"},
        {"$1.01 $0.01 $0 $.5 $5.5", "one dollar, one cent one cent zero dollars five cents five dollars, five cents"},
        {"$1.2.3", "one point two . three dollars"},
        {"\xC2\xA3" "1,000", "one thousand pounds"},
        {"1/2 3/4 2/3 5/8 1/4 5/2 3/1 0/7", "one half three quarters two third five eighth one quarter five halves "
                                            "three first zero seventh"},
        // Digit runs beyond 64 bits fall back to a numerator of 0 and a denominator of 1.
        {"99999999999999999999/3 2/99999999999999999999", "zero third two first"},
        {"12.5% 50%", "twelve point five percent fifty percent"},
        {"3.14", "three point fourteen"},
        {"2st 1ST 3rd 12th 100th", "second one ST third twelfth one hundredth"},
        {"1999 2000 2005 2010 1000 3000 1900 2100 1905 2024 1001 2999",
         "nineteen ninety-nine two thousand two thousand five twenty ten one thousand three thousand nineteen "
         "hundred twenty-one hundred nineteen oh five twenty twenty-four ten oh one twenty-nine ninety-nine"},
        {"12345678901234567890123", "zero"},
        {"3,4", "thirty-four"},
        {"Mr. Jones & Co.", "mister. Jones & company."},
        {"Mrs. Cost, Drs. Dr. DR ST. etc. BTW", "misess. Cost, doctors. doctor. doctor saint. et cetera. by the way"},
    };
    for (const auto& row : table) EXPECT_EQ(collapsed(Normalizer::normalize(row.text)), row.expected) << row.text;
}

TEST(LuxTtsEnglishNormalizer, MapsPunctuation) {
    EXPECT_EQ(Normalizer::normalize("Wait..."), "Wait\u2026");
    // Full-width marks become their ASCII forms. Exactly three dots of one kind make an ellipsis,
    // so four full stops give an ellipsis and one stop, and two middle dots stay as they are.
    EXPECT_EQ(Normalizer::mapPunctuations("\uFF0C\u3002\uFF01\uFF1F\uFF1B\uFF1A\u3001\u2018\u201C\u201D\u2019\u22EF"
                                          "\u00B7\u00B7\u00B7\u30FB\u30FB\u30FB.... \u00B7\u00B7"),
              ",.!?;:,'\"\"'\u2026\u2026\u2026\u2026. \u00B7\u00B7");
}

TEST(LuxTtsEnglishNormalizer, ReturnsTextWithNothingToChangeUncopied) {
    // Long enough to live on the heap in the usual string implementations; a short text stored
    // inside the string object would change its address with each move.
    std::string text = "Nothing here needs rewriting, said the stranger in the cottage.";
    const char* const storage = text.data();
    // Copied before the move, after which the content of text is unspecified.
    const std::string expected = text;
    const auto result = Normalizer::normalize(std::move(text));
    EXPECT_EQ(result, expected);
    EXPECT_EQ(result.data(), storage);
}

TEST(LuxTtsEnglishNormalizer, CardinalAndOrdinalWords) {
    // Groups of three digits are joined by commas, without "and". Trillion is the largest scale,
    // so what lies above it is itself read as a number: 10^15 is "one thousand trillion". The
    // smallest value ends in "eight" where the largest ends in "seven", since its magnitude is one
    // more and does not fit the signed type.
    const struct {
        std::int64_t n;
        std::string words;
    } cardinals[] = {
        {0, "zero"},
        {19, "nineteen"},
        {20, "twenty"},
        {42, "forty-two"},
        {123, "one hundred twenty-three"},
        {1'000'001, "one million, one"},
        {2'500'000, "two million, five hundred thousand"},
        {1'000'000'000'000'000, "one thousand trillion"},
        {-5, "minus five"},
        {std::numeric_limits<std::int64_t>::max(),
         "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six billion, "
         "eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred seven"},
        {std::numeric_limits<std::int64_t>::min(),
         "minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
         "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred eight"},
    };
    for (const auto& row : cardinals) EXPECT_EQ(Normalizer::cardinalWords(row.n), row.words) << row.n;

    // Only the last word changes, found after a space or a hyphen, so "twenty-one" becomes
    // "twenty-first". Irregular words are replaced whole, a final y turns into "ieth", and the
    // rest add "th", even to an empty text.
    const struct {
        std::string words;
        std::string ordinal;
    } ordinals[] = {
        {"one", "first"},       {"two", "second"},         {"three", "third"},
        {"five", "fifth"},      {"eight", "eighth"},       {"nine", "ninth"},
        {"twelve", "twelfth"},  {"eleven", "eleventh"},    {"twenty", "twentieth"},
        {"twenty-one", "twenty-first"}, {"one hundred", "one hundredth"},
        {"one thousand, two hundred three", "one thousand, two hundred third"},
        {"", "th"},
    };
    for (const auto& row : ordinals) EXPECT_EQ(Normalizer::ordinalize(row.words), row.ordinal) << row.words;

    EXPECT_EQ(Normalizer::ordinalWords("21st"), "twenty-first");
    // The suffix is optional, but the text must start with a number that fits 64 bits; otherwise
    // it comes back unchanged.
    EXPECT_EQ(Normalizer::ordinalWords("3"), "third");
    EXPECT_EQ(Normalizer::ordinalWords("st21"), "st21");
    EXPECT_EQ(Normalizer::ordinalWords("99999999999999999999th"), "99999999999999999999th");
}

TEST(LuxTtsEnglishNormalizer, SharedFromSeveralThreads) {
    const std::string text = "Dr. Lee paid $3.25 on the 2nd of May 1984, 1/4 of 12.5%.";
    // Sized before the threads start, so the references they hold stay valid.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&text, &result] {
            for (int round = 0; round < 20; ++round) result = Normalizer::normalize(text);
        });
    }
    for (auto& thread : threads) thread.join();
    // Computed after the threads, so that when this test runs alone the first calls to normalize
    // happen at the same time.
    const std::string expected = Normalizer::normalize(text);
    for (const auto& result : results) EXPECT_EQ(result, expected);
    // Agreement between threads alone would not show a wrong result, so the text is also compared
    // with its written-out form.
    EXPECT_EQ(collapsed(expected), "doctor. Lee paid three dollars, twenty-five cents on the second of May nineteen "
                                   "eighty-four , one quarter of twelve point five percent.");
}

}  // namespace
}  // namespace sonavox
