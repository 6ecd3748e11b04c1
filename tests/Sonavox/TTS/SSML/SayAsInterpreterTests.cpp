/*
 * Checks the spoken English produced for say-as content of each kind. Tables of content, expected
 * reading and optional format run through one helper, which calls the interpreter with a fixed
 * kind per table. The recurring rule is the fallback: content that can't be read as its kind comes
 * back unchanged, spaces included, while the digit and telephone kinds give an empty string
 * instead. The last test calls the interpreter from several threads at once.
 */
#include "Sonavox/TTS/SSML/SayAsInterpreter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonavox {
namespace {

// One table row. A row that leaves the format out passes nullopt, which for dates means month,
// day, year.
struct Case {
    std::string content;
    std::string expected;
    std::optional<std::string> format = std::nullopt;
};

// Puts the kind, content and format in the failure message, since the line reported is the same
// for every row.
void expectReadings(const std::string& kind, const std::vector<Case>& cases) {
    for (const auto& [content, expected, format] : cases) {
        EXPECT_EQ(SayAsInterpreter::interpret(content, kind, format), expected)
            << kind << " '" << content << "' format " << format.value_or("(none)");
    }
}

TEST(SayAsInterpreter, Cardinals) {
    // Separators between digits drop out, so 1,234 reads as 1234 and 3.5 as 35. A minus counts at
    // the front alone, so 12-34 comes back as it was. Twenty nines exceed 64 bits and are also
    // returned unchanged.
    expectReadings("cardinal", {{"1,234", "one thousand two hundred thirty-four"},
                                {"-5", "minus five"},
                                {"abc", "abc"},
                                {"3.5", "thirty-five"},
                                {"12-34", "12-34"},
                                {" 7 ", "seven"},
                                {"-", "-"},
                                {"99999999999999999999", "99999999999999999999"}});
    expectReadings("number", {{"21", "twenty-one"}});
}

TEST(SayAsInterpreter, Ordinals) {
    // Only the last word turns ordinal: 112 is one hundred plus twelfth, and 42 is forty-second.
    // The suffix in 21st is ignored, and content with no digits is returned as given.
    expectReadings("ordinal", {{"21st", "twenty-first"},
                               {"12", "twelfth"},
                               {"20", "twentieth"},
                               {"100", "one hundredth"},
                               {"112", "one hundred twelfth"},
                               {"113", "one hundred thirteenth"},
                               {"111", "one hundred eleventh"},
                               {"0", "zeroth"},
                               {"3", "third"},
                               {"42", "forty-second"},
                               {"53", "fifty-third"},
                               {"24", "twenty-fourth"},
                               {"35", "thirty-fifth"},
                               {"58", "fifty-eighth"},
                               {"99", "ninety-ninth"},
                               {"1000", "one thousandth"},
                               {"th", "th"}});
}

TEST(SayAsInterpreter, CharactersDigitsAndTelephone) {
    // Splitting goes by whole characters, so an e with its combining accent stays together and no
    // space falls between them. Letter case is kept.
    expectReadings("characters", {{"AB1", "A B 1"}, {"abc", "a b c"}, {"e\u0301x", "e\u0301 x"}});
    expectReadings("spell-out", {{"ok", "o k"}});
    // ASCII digits alone count here: the Arabic-Indic digit one gives an empty string, just as
    // letters do.
    expectReadings("digits", {{"2024", "two zero two four"}, {"12-34", "one two three four"}, {"abc", ""}, {"\u0661", ""}});
    expectReadings("telephone", {{"(555) 123-4567", "five five five one two three four five six seven"}, {"call", ""}});
}

TEST(SayAsInterpreter, Years) {
    // 1984 splits into 19 and 84, and a second half below ten gains an "oh", as in 1905. 2000 and
    // 2005 read as whole numbers, while 2010 goes back to pairs. 999 and 10000 don't have four
    // digits and read as plain numbers. Words around the digits are dropped when a number is
    // found.
    expectReadings("year", {{"1984", "nineteen eighty-four"},
                            {"2000", "two thousand"},
                            {"2005", "two thousand five"},
                            {"2024", "twenty twenty-four"},
                            {"1905", "nineteen oh five"},
                            {"1900", "nineteen hundred"},
                            {"999", "nine hundred ninety-nine"},
                            {"2010", "twenty ten"},
                            {"10000", "ten thousand"},
                            {"in 1984", "nineteen eighty-four"},
                            {" abc ", " abc "}});
}

TEST(SayAsInterpreter, Dates) {
    // The format's letters, in either case, set both which number is which and the order they are
    // spoken in. An unknown format such as xyz falls back to month, day, year, and numbers beyond
    // those needed are ignored. In 13/25/2023 the month is out of range, so the content comes back
    // whole. A lone 7 needs a format to say which part it is.
    expectReadings("date", {{"12/25/2023", "December twenty-fifth twenty twenty-three"},
                            {"2023-12-25", "twenty twenty-three December twenty-fifth", "ymd"},
                            {"25.12.2023", "twenty-fifth December twenty twenty-three", "DMY"},
                            {"13/25/2023", "13/25/2023"},
                            {"7", "July", "m"},
                            {"7", "7"},
                            {"3/4", "March fourth", "md"},
                            {"4/3", "fourth March", "dm"},
                            {"2024", "twenty twenty-four", "y"},
                            {"22", "twenty-second", "d"},
                            {"1/2/2024/99", "January second twenty twenty-four"},
                            {"1/2/2024", "January second twenty twenty-four", "xyz"},
                            {"no date", "no date"},
                            // A run too long for 64 bits and a run of other digits are skipped.
                            {"99999999999999999999 1 2 2024", "January second twenty twenty-four"},
                            {"\u0661 1 2 2024", "January second twenty twenty-four"}});
}

TEST(SayAsInterpreter, ClockTimesAndDurations) {
    // A colon makes a clock time and quote marks make a duration. Seconds after a second colon are
    // accepted but not spoken, while a trailing PM stops the match. A bare 0' has nothing to say
    // and is returned unchanged.
    expectReadings("time", {{"3:05", "three oh five"},
                            {"10:30", "ten thirty"},
                            {"3:00", "three o'clock"},
                            {"10:30:15", "ten thirty"},
                            {"3:05 PM", "3:05 PM"},
                            {"3", "3"},
                            {"1'", "one minute"},
                            {"0'", "0'"},
                            {"5'30\"", "five minutes thirty seconds"},
                            {"45\"", "forty-five seconds"},
                            {"1\"", "one second"}});
}

TEST(SayAsInterpreter, Fractions) {
    // The numerator decides singular or plural, so 1/4 is one quarter and 3/4 three quarters. A
    // whole number may come first, joined by a blank or a plus sign. A zero denominator or a
    // second slash leaves the content as it was.
    expectReadings("fraction", {{"3/4", "three quarters"},
                                {"1/4", "one quarter"},
                                {"1/2", "one half"},
                                {"3/2", "three halves"},
                                {"2/3", "two thirds"},
                                {"1/3", "one third"},
                                {"5/8", "five eighths"},
                                {"1 1/2", "one and one half"},
                                {"2+3/4", "two and three quarters"},
                                {"5/0", "5/0"},
                                {"1/2/3", "1/2/3"},
                                {"half", "half"}});
}

TEST(SayAsInterpreter, KindsAreLowerCasedAndStrippedAndUnknownKindsKeepTheContent) {
    EXPECT_EQ(SayAsInterpreter::interpret("42", " CARDINAL\t"), "forty-two");
    // The dollar amount keeps its outer blanks: an unknown kind returns the raw content, not a
    // trimmed copy.
    EXPECT_EQ(SayAsInterpreter::interpret(" $5 ", "currency"), " $5 ");
    EXPECT_EQ(SayAsInterpreter::interpret("x", ""), "x");
}

TEST(SayAsInterpreter, ConcurrentCallersShareTheFormatterAndPatterns) {
    // Each jthread joins when the vector is destroyed, so all checks have run before the test
    // ends.
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([] {
            for (int round = 0; round < 50; ++round) {
                EXPECT_EQ(SayAsInterpreter::interpret("12/25/2023", "date"), "December twenty-fifth twenty twenty-three");
                EXPECT_EQ(SayAsInterpreter::interpret("5'30\"", "time"), "five minutes thirty seconds");
            }
        });
    }
}

}  // namespace
}  // namespace sonavox
