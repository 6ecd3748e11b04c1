/*
 * Turns tagged text into English words: `interpret`, at the bottom, cleans its input and routes it
 * to one helper per kind. The helpers pull integers out of the text and build phrases from two
 * shared pieces, `cardinalWords` for plain numbers and `ordinalWord` for ordinals, days and
 * denominators. Apart from digits and telephone numbers, a helper that cannot read its text hands
 * that text back, so failure travels as unchanged content rather than as an error. Nothing is kept
 * between calls except constant tables and patterns compiled on first use.
 */
#include "Sonavox/TTS/SSML/SayAsInterpreter.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/SpellOut.hpp"

namespace sonavox::SayAsInterpreter {
namespace {

namespace foundation = platform::foundation;
using foundation::RegularExpression;

// The index is the number itself, so entry 0 is only a placeholder. `ordinalWord` reads 1 to 19
// and `addOrdinalSuffix` reads 11 to 13; both check the range before indexing.
constexpr std::array<std::string_view, 20> ordinalWords{
    "",          "first",      "second",    "third",      "fourth",     "fifth",      "sixth",
    "seventh",   "eighth",     "ninth",     "tenth",      "eleventh",   "twelfth",    "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

// Indexed by month number from 1. `formatDate` rejects anything outside 1 to 12 before the lookup,
// so the empty entry 0 is not spoken.
constexpr std::array<std::string_view, 13> monthNames{"",     "January", "February",  "March",   "April",
                                                      "May",  "June",    "July",      "August",  "September",
                                                      "October", "November", "December"};

constexpr std::array<std::string_view, 10> digitWords{"zero", "one", "two",   "three", "four",
                                                      "five", "six", "seven", "eight", "nine"};

const RegularExpression& digitPattern() {
    static const RegularExpression pattern(R"(\d+)");
    return pattern;
}

const RegularExpression& minutePattern() {
    static const RegularExpression pattern(R"((\d+)')");
    return pattern;
}

const RegularExpression& secondPattern() {
    // The pattern contains `)"`, which would end a plain raw string early, hence the `re`
    // delimiter.
    static const RegularExpression pattern(R"re((\d+)")re");
    return pattern;
}

std::string stripped(std::string_view text) { return foundation::trimmingWhitespace(text); }

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

// The characters of `text` that pass `keep`, in order.
template <typename Keep>
std::string keptCharacters(std::string_view text, Keep keep) {
    std::string kept;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        if (keep(character)) kept += character;
    });
    return kept;
}

// Drops signs and separators as well as letters, so "1,000th" becomes "1000" and callers get no
// minus sign.
std::string numericCharacters(std::string_view text) {
    return keptCharacters(text, [](std::string_view character) { return foundation::isNumber(character); });
}

// The pieces of `text` between separators, empty pieces dropped.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further separator `find` gives npos, which `min` turns into the text's end.
        // The last piece is then taken and `start` moves past the size, which ends the loop.
        const auto end = std::min(text.find(separator, start), text.size());
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Joins the digits and hyphens that remain after everything else is dropped, so "1,234" is read as
// 1234. If nothing is left, or the rest does not parse or cannot be spelled, the input comes back
// as it was.
std::string interpretCardinal(std::string_view text) {
    const auto kept = keptCharacters(
        text, [](std::string_view character) { return character == "-" || foundation::isNumber(character); });
    if (kept.empty()) return std::string(text);
    const auto value = foundation::parseInteger(kept);
    if (!value) return std::string(text);
    return foundation::englishSpellOut(*value).value_or(std::string(text));
}

// Going through `interpretCardinal` gives the fallback for free: a value that cannot be spelled
// out comes back as its decimal digits.
std::string cardinalWords(std::int64_t value) { return interpretCardinal(std::to_string(value)); }

// Makes an ordinal from cardinal words by changing only their end. `number` must be the value that
// `spelled` spells, because its last digits choose the ending.
std::string addOrdinalSuffix(const std::string& spelled, std::int64_t number) {
    const auto lastTwo = number % 100;
    // 11, 12 and 13 replace the whole last word: for 112, "one hundred twelve" keeps "one hundred
    // " and gains "twelfth".
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
        const auto lastSpace = spelled.rfind(' ');
        const auto head = lastSpace == std::string::npos ? std::string() : spelled.substr(0, lastSpace + 1);
        return head + std::string(ordinalWords[static_cast<std::size_t>(lastTwo)]);
    }
    struct Ending {
        std::int64_t digit;
        std::string_view spelledEnding;
        std::size_t dropped;
        std::string_view appended;
    };
    // Each row drops `dropped` letters and appends the irregular ending: "twenty" loses "y" and
    // becomes "twentieth", "twenty-one" loses "one" and becomes "twenty-first".
    static constexpr std::array<Ending, 7> endings{{{0, "y", 1, "ieth"},
                                                    {1, "one", 3, "first"},
                                                    {2, "two", 3, "second"},
                                                    {3, "three", 5, "third"},
                                                    {5, "five", 4, "fifth"},
                                                    {8, "eight", 5, "eighth"},
                                                    {9, "nine", 4, "ninth"}}};
    for (const auto& ending : endings) {
        // The digit alone is not enough. 100 ends in 0 but "hundred" has no final "y", and 115
        // ends in 5 but "fifteen" does not end in "five"; both fall through to a plain "th".
        if (number % 10 == ending.digit && spelled.ends_with(ending.spelledEnding)) {
            return spelled.substr(0, spelled.size() - ending.dropped) + std::string(ending.appended);
        }
    }
    return spelled + "th";
}

// Small numbers come straight from the table and larger ones from their cardinal words. If those
// are unavailable, the digits with "th" are the last resort.
std::string ordinalWord(std::int64_t number) {
    if (number >= 1 && number <= 19) return std::string(ordinalWords[static_cast<std::size_t>(number)]);
    if (const auto spelled = foundation::englishSpellOut(number)) return addOrdinalSuffix(*spelled, number);
    return std::to_string(number) + "th";
}

std::string interpretOrdinal(std::string_view text) {
    if (const auto value = foundation::parseInteger(numericCharacters(text))) return ordinalWord(*value);
    return std::string(text);
}

// Reads four-digit years in pairs: 1984 is "nineteen eighty-four", 1905 "nineteen oh five" and
// 1900 "nineteen hundred". Values outside 1000 to 9999 are read as ordinary cardinals.
std::string interpretYear(std::int64_t year) {
    if (year < 1000 || year > 9999) return cardinalWords(year);
    const auto hundreds = year / 100;
    const auto rest = year % 100;
    if (rest == 0) return year == 2000 ? "two thousand" : cardinalWords(hundreds) + " hundred";
    // Must come before the "oh" case below, or 2005 would be read "twenty oh five" instead of "two
    // thousand five".
    if (year >= 2001 && year <= 2009) return "two thousand " + cardinalWords(rest);
    if (rest >= 10) return cardinalWords(hundreds) + " " + cardinalWords(rest);
    return cardinalWords(hundreds) + " oh " + cardinalWords(rest);
}

// Splits by grapheme cluster, so a letter and its combining accent stay together; "AB1" becomes "A
// B 1".
std::string interpretCharacters(std::string_view text) { return joined(foundation::graphemeClusters(text)); }

std::string interpretDigits(std::string_view text) {
    std::vector<std::string> words;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        // Only the ASCII digits have an entry in `digitWords`. Other characters are skipped, so
        // the result can be empty.
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            words.emplace_back(digitWords[static_cast<std::size_t>(character[0] - '0')]);
        }
    });
    return joined(words);
}

// Takes the digit runs in order of appearance whatever separates them: "12/25/2024" gives 12, 25,
// 2024. A run that does not parse is left out.
std::vector<std::int64_t> extractDateComponents(std::string_view text) {
    const foundation::UTF16Text utf16(text);
    std::vector<std::int64_t> components;
    for (const auto& match : digitPattern().matches(utf16)) {
        if (const auto value = foundation::parseInteger(utf16.substring(match.range()))) components.push_back(*value);
    }
    return components;
}

// Matches components to the layout's parts by position. With "mdy", 12, 25, 2024 become "December
// twenty-fifth twenty twenty-four". An empty result means failure, which `interpretDate` answers
// with the original text.
std::string formatDate(const std::vector<std::int64_t>& components, const std::string& format) {
    enum class Part { month, day, year };
    using enum Part;
    struct Layout {
        std::string_view format;
        std::vector<Part> parts;
    };
    static const std::vector<Layout> layouts{{"mdy", {month, day, year}}, {"dmy", {day, month, year}},
                                             {"ymd", {year, month, day}}, {"md", {month, day}},
                                             {"dm", {day, month}},        {"y", {year}},
                                             {"m", {month}},              {"d", {day}}};
    // A format that matches no layout keeps this default, month-day-year.
    const Layout* layout = &layouts.front();
    for (const auto& candidate : layouts) {
        if (candidate.format == format) layout = &candidate;
    }
    // Too few numbers fail the whole date; surplus ones are ignored because the loop runs over the
    // layout's parts.
    if (components.size() < layout->parts.size()) return "";
    std::vector<std::string> words;
    for (std::size_t index = 0; index < layout->parts.size(); ++index) {
        const auto value = components[index];
        switch (layout->parts[index]) {
        case month:
            if (value < 1 || value > 12) return "";
            words.emplace_back(monthNames[static_cast<std::size_t>(value)]);
            break;
        case day: words.push_back(ordinalWord(value)); break;
        case year: words.push_back(interpretYear(value)); break;
        }
    }
    return joined(words);
}

std::string interpretDate(const std::string& text, const std::optional<std::string>& format) {
    const auto components = extractDateComponents(text);
    if (components.empty()) return text;
    const auto result = formatDate(components, format ? foundation::lowercased(*format) : "mdy");
    return result.empty() ? text : result;
}

// Group 1 of the pattern's first match as an integer; 0 when there is none.
std::int64_t firstNumber(const RegularExpression& pattern, std::string_view text) {
    const foundation::UTF16Text utf16(text);
    foundation::TextCheckingResult match;
    if (!pattern.firstMatch(utf16, match)) return 0;
    return foundation::parseInteger(utf16.substring(match.range(1))).value_or(0);
}

// Reads minutes and seconds independently, so either may be absent: 5'30" gives "five minutes
// thirty seconds" and 0'45" only "forty-five seconds". A missing number arrives as 0 and is left
// out like a written zero; if both are 0 the text stays.
std::string interpretDuration(const std::string& text) {
    const auto minutes = firstNumber(minutePattern(), text);
    const auto seconds = firstNumber(secondPattern(), text);
    std::vector<std::string> parts;
    if (minutes >= 1) parts.push_back(cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds >= 1) parts.push_back(cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? text : joined(parts);
}

// Uses the first two numbers as hour and minute and ignores later ones: "7:00" is "seven o'clock",
// "3:05" is "three oh five", "10:30:15" is "ten thirty".
std::string interpretClockTime(const std::string& text) {
    std::vector<std::int64_t> numbers;
    for (const auto& piece : split(text, ':')) {
        if (const auto value = foundation::parseInteger(stripped(piece))) numbers.push_back(*value);
    }
    if (numbers.size() < 2) return text;
    const auto hour = numbers[0];
    const auto minute = numbers[1];
    if (minute == 0) return cardinalWords(hour) + " o'clock";
    if (minute >= 1 && minute <= 9) return cardinalWords(hour) + " oh " + cardinalWords(minute);
    return cardinalWords(hour) + " " + cardinalWords(minute);
}

std::string interpretTime(const std::string& text) {
    // Minute and second marks take precedence over a colon, so text holding both is read as a
    // duration.
    if (text.find('\'') != std::string::npos || text.find('"') != std::string::npos) return interpretDuration(text);
    if (text.find(':') != std::string::npos) return interpretClockTime(text);
    return text;
}

std::string interpretTelephone(std::string_view text) { return interpretDigits(numericCharacters(text)); }

// Halves and quarters need their own branches, since `ordinalWord` would give "second" and
// "fourth". Other denominators use the ordinal, with "s" unless the numerator is 1: 2/3 is "two
// thirds".
std::string spellFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 4) return numerator == 1 ? "one quarter" : cardinalWords(numerator) + " quarters";
    if (denominator == 2) return numerator == 1 ? "one half" : cardinalWords(numerator) + " halves";
    return cardinalWords(numerator) + " " + ordinalWord(denominator) + (numerator == 1 ? "" : "s");
}

// Needs exactly two non-empty sides that parse, with a denominator of at least 1. Blanks around
// the slash are allowed.
std::optional<std::string> parseFractionPart(std::string_view text) {
    const auto pieces = split(text, '/');
    if (pieces.size() != 2) return std::nullopt;
    const auto numerator = foundation::parseInteger(stripped(pieces[0]));
    const auto denominator = foundation::parseInteger(stripped(pieces[1]));
    if (!numerator || !denominator || *denominator < 1) return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

// Reads "1 1/2" and "1+1/2" alike as "one and one half".
std::string interpretFraction(const std::string& text) {
    std::string spaced = text;
    for (auto& character : spaced) {
        if (character == '+') character = ' ';
    }
    const auto pieces = split(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = foundation::parseInteger(pieces[0]);
        const auto fraction = parseFractionPart(pieces[1]);
        if (whole && fraction) return cardinalWords(*whole) + " and " + *fraction;
    }
    // Tries the untouched text as a plain fraction. This also catches "3 / 4", whose blanks split
    // it into three pieces above.
    return parseFractionPart(text).value_or(text);
}

}  // namespace

std::string interpret(std::string_view content, std::string_view interpretAs, const std::optional<std::string>& format) {
    // The tidied `kind` serves only for comparison. Helpers receive the stripped `text`, while the
    // year and unknown-kind fallbacks return the untouched `content`.
    const auto kind = stripped(foundation::lowercased(interpretAs));
    const auto text = stripped(content);
    if (kind == "characters" || kind == "spell-out") return interpretCharacters(text);
    if (kind == "cardinal" || kind == "number") return interpretCardinal(text);
    if (kind == "ordinal") return interpretOrdinal(text);
    if (kind == "year") {
        if (const auto year = foundation::parseInteger(numericCharacters(text))) return interpretYear(*year);
        return std::string(content);
    }
    if (kind == "digits") return interpretDigits(text);
    if (kind == "date") return interpretDate(text, format);
    if (kind == "time") return interpretTime(text);
    if (kind == "telephone") return interpretTelephone(text);
    if (kind == "fraction") return interpretFraction(text);
    return std::string(content);
}

}  // namespace sonavox::SayAsInterpreter
