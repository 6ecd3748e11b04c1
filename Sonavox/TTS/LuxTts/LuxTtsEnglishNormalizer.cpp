/*
 * Rewrites English text so that punctuation is uniform and abbreviations and numbers are spelled
 * out as words. normalize runs three stages in a fixed order: punctuation, abbreviations, numbers.
 * The number stage is a chain of regular-expression passes over the whole text, each working on
 * the result of the one before; several leave digits behind on purpose for the last pass to spell.
 * The expressions are compiled once and shared read-only by all calls.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsEnglishNormalizer.hpp"

#include <array>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UTF16Text.hpp"

namespace sonavox {
namespace {

using platform::foundation::RegularExpression;

// Applied row by row, so a later row sees the result of the earlier ones: three U+3002 become
// "..." through the second row and then one ellipsis through the last. Keep the "..." row after
// the one that produces dots.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> punctuations{{
    {"\uFF0C", ","},
    {"\u3002", "."},
    {"\uFF01", "!"},
    {"\uFF1F", "?"},
    {"\uFF1B", ";"},
    {"\uFF1A", ":"},
    {"\u3001", ","},
    {"\u2018", "'"},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2019", "'"},
    {"\u22EF", "\u2026"},
    {"\u00B7\u00B7\u00B7", "\u2026"},
    {"\u30FB\u30FB\u30FB", "\u2026"},
    {"...", "\u2026"},
}};

// Keys are matched as whole words in any case, and the replacement is inserted exactly as written
// here. No replacement contains another key as a word, so the order of rows does not matter; a new
// row should keep that true.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> abbreviationTable{{
    {"mrs", "misess"},  {"mr", "mister"},    {"dr", "doctor"},      {"st", "saint"},      {"co", "company"},
    {"jr", "junior"},   {"maj", "major"},    {"gen", "general"},    {"drs", "doctors"},   {"rev", "reverend"},
    {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"}, {"esq", "esquire"},
    {"ltd", "limited"}, {"col", "colonel"},  {"ft", "fort"},        {"etc", "et cetera"}, {"btw", "by the way"},
}};

// The index is the value, which cardinal and expandNumber both rely on.
constexpr std::array<std::string_view, 20> ones{"zero",    "one",     "two",       "three",    "four",
                                                "five",    "six",     "seven",     "eight",    "nine",
                                                "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; entries 0 and 1 are only placeholders, because cardinal answers
// everything up to 19 from ones.
constexpr std::array<std::string_view, 10> tens{"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy",
                                                "eighty", "ninety"};
// Must stay in descending order: cardinal takes off the largest scale first and carries the
// remainder to the next.
constexpr std::array<std::pair<std::uint64_t, std::string_view>, 4> scales{{
    {1'000'000'000'000ULL, "trillion"},
    {1'000'000'000ULL, "billion"},
    {1'000'000ULL, "million"},
    {1'000ULL, "thousand"},
}};
// Matched against the last word of a number only, so "two" also serves "twenty-two"; words not
// listed follow the regular endings in ordinalize.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> irregularOrdinals{{
    {"one", "first"},
    {"two", "second"},
    {"three", "third"},
    {"five", "fifth"},
    {"eight", "eighth"},
    {"nine", "ninth"},
    {"twelve", "twelfth"},
}};

// The number expressions overlap, so what each one matches depends on the order in which
// normalizeNumbers applies them. commaNumberRe needs at least three characters, starting and
// ending with a digit, so a comma followed by a space is left alone.
struct Patterns {
    std::vector<std::pair<RegularExpression, std::string>> abbreviations;
    RegularExpression commaNumberRe{"([0-9][0-9\\,]+[0-9])"};
    RegularExpression poundsRe{"\u00A3([0-9\\,]*[0-9]+)"};
    RegularExpression dollarsRe{"\\$([0-9\\.\\,]*[0-9]+)"};
    RegularExpression fractionRe{"([0-9]+)/([0-9]+)"};
    RegularExpression decimalRe{"([0-9]+\\.[0-9]+)"};
    RegularExpression percentRe{"([0-9\\.\\,]*[0-9]+%)"};
    RegularExpression ordinalRe{"[0-9]+(st|nd|rd|th)"};
    RegularExpression numberRe{"[0-9]+"};

    Patterns() {
        RegularExpression::Options caseInsensitive;
        caseInsensitive.caseInsensitive = true;
        abbreviations.reserve(abbreviationTable.size());
        for (const auto& [abbreviation, replacement] : abbreviationTable) {
            // The word boundaries keep "st" from matching inside "street", and also inside "1st",
            // where digit and letter are both word characters; ordinalRe therefore still finds it
            // later.
            abbreviations.emplace_back(RegularExpression("\\b" + std::string(abbreviation) + "\\b", caseInsensitive),
                                       std::string(replacement));
        }
    }
};

const Patterns& patterns() {
    // Built on the first call; the language guarantees that this happens once even when several
    // threads arrive together.
    static const Patterns shared;
    return shared;
}

using Captures = std::vector<std::string>;

// Every match replaced by the transform of its captures (group 0 the whole match, a group that
// took no part empty); the text itself when nothing matches.
std::string replace(const RegularExpression& pattern, std::string text,
                    const std::function<std::string(const Captures&)>& transform) {
    // Matches are given in UTF-16 positions while the result is assembled from UTF-8 bytes, so
    // each position has to go through utf8Offset before it can index source.
    const platform::foundation::UTF16Text utf16(text);
    const auto found = pattern.matches(utf16);
    if (found.empty()) return text;
    const std::string& source = utf16.utf8();
    std::string result;
    result.reserve(source.size() + source.size() / 2);
    // The byte offset up to which source has been dealt with; the text between two matches is
    // copied from here, and the tail after the last one.
    std::size_t copied = 0;
    Captures captures;
    for (const auto& match : found) {
        captures.clear();
        for (std::size_t group = 0; group < match.numberOfRanges(); ++group) {
            captures.push_back(utf16.substring(match.range(group)));
        }
        const auto begin = utf16.utf8Offset(match.range().location);
        result.append(source, copied, begin - copied);
        result += transform(captures);
        copied = utf16.utf8Offset(match.range().end());
    }
    result.append(source, copied, std::string::npos);
    return result;
}

std::string removing(std::string text, char character) {
    std::erase(text, character);
    return text;
}

std::string replacingAll(std::string text, std::string_view target, std::string_view replacement) {
    // The search resumes after the inserted text, so a replacement is not itself searched and the
    // loop ends even if it contains the target. The target must not be empty, since that would
    // match at every position.
    for (auto at = text.find(target); at != std::string::npos; at = text.find(target, at + replacement.size())) {
        text.replace(at, target.size(), replacement);
    }
    return text;
}

// The fallback stands in whenever parseInteger yields no value, so callers need no error path.
std::int64_t integerOr(std::string_view digits, std::int64_t fallback) {
    // Pieces here hold digits, "." and "," only: a sign cannot reach the parse.
    return platform::foundation::parseInteger(digits).value_or(fallback);
}

// Builds the words recursively, without "and": 234 is "two hundred thirty-four", and 1234 becomes
// "one thousand" with remainder 234, giving "one thousand, two hundred thirty-four".
std::string cardinal(std::uint64_t n) {
    if (n <= 19) return std::string(ones[n]);
    if (n <= 99) {
        std::string words(tens[n / 10]);
        if (n % 10 != 0) (words += "-") += ones[n % 10];
        return words;
    }
    if (n <= 999) {
        std::string words = std::string(ones[n / 100]) + " hundred";
        if (n % 100 != 0) words += " " + cardinal(n % 100);
        return words;
    }
    std::string words;
    // The count of a scale is itself spelled by cardinal, so counts of trillions above 999 work
    // too: 10^15 is "one thousand trillion".
    for (const auto& [value, name] : scales) {
        if (n < value) continue;
        if (!words.empty()) words += ", ";
        (words += cardinal(n / value) + " ") += name;
        n %= value;
    }
    // From 1000 up at least one scale has matched, so words is not empty and the comma has
    // something before it.
    if (n > 0) words += ", " + cardinal(n);
    return words;
}

// Numbers from 1001 to 2999 are read like years, in two halves: 1999 is "nineteen ninety-nine",
// 1905 "nineteen oh five", 1900 "nineteen hundred". 2000 to 2009 are "two thousand" and the digit,
// and 2010 is "twenty ten". Numbers outside the range, 1000 included, are plain cardinals. The
// spaces at both ends keep the words apart from letters that touched the digits.
std::string expandNumber(std::int64_t n) {
    if (n < 1001 || n > 2999) return " " + LuxTtsEnglishNormalizer::cardinalWords(n) + " ";
    if (n == 2000) return " two thousand ";
    if (n < 2010 && n > 2000) return " two thousand " + std::string(ones[n - 2000]) + " ";
    const auto high = LuxTtsEnglishNormalizer::cardinalWords(n / 100);
    const auto low = n % 100;
    if (low == 0) return " " + high + " hundred ";
    if (low < 10) return " " + high + " oh " + LuxTtsEnglishNormalizer::cardinalWords(low) + " ";
    return " " + high + " " + LuxTtsEnglishNormalizer::cardinalWords(low) + " ";
}

// Halves and quarters have their own words; other denominators become ordinals, so 1/3 gives "one
// third" and 3/4 "three quarters".
std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (numerator == 1 && denominator == 2) return " one half ";
    if (numerator == 1 && denominator == 4) return " one quarter ";
    const auto words = LuxTtsEnglishNormalizer::cardinalWords(numerator);
    if (denominator == 2) return " " + words + " halves ";
    if (denominator == 4) return " " + words + " quarters ";
    return " " + words + " " + LuxTtsEnglishNormalizer::ordinalize(LuxTtsEnglishNormalizer::cardinalWords(denominator)) +
           " ";
}

// Returns digits rather than words, for the last number pass to spell: "3.50" becomes "3 dollars,
// 50 cents". A part that is zero is dropped, so "0.50" is just "50 cents".
std::string expandDollars(const std::string& amount) {
    std::vector<std::string_view> pieces;
    std::string_view rest(amount);
    for (auto dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
        pieces.push_back(rest.substr(0, dot));
        rest.remove_prefix(dot + 1);
    }
    // The rest after the last dot is always added, so pieces[0] exists even without a dot.
    pieces.push_back(rest);
    // More than one dot is not an amount of dollars and cents, so the text is kept and only the
    // unit added.
    if (pieces.size() > 2) return " " + amount + " dollars ";
    const auto dollars = integerOr(pieces[0], 0);
    const auto cents = pieces.size() == 2 ? integerOr(pieces[1], 0) : 0;
    const std::string dollarWord = dollars == 1 ? "dollar" : "dollars";
    const std::string centWord = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        return " " + std::to_string(dollars) + " " + dollarWord + ", " + std::to_string(cents) + " " + centWord + " ";
    }
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarWord + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centWord + " ";
    return " zero dollars ";
}

}  // namespace

std::string LuxTtsEnglishNormalizer::normalize(std::string text) {
    // Comes first so that the later expressions need only ASCII forms: "1，000" with a full-width
    // comma is "1,000" by the time commaNumberRe looks for it.
    text = mapPunctuations(std::move(text));
    for (const auto& abbreviation : patterns().abbreviations) {
        const auto& replacement = abbreviation.second;
        text = replace(abbreviation.first, std::move(text), [&replacement](const Captures&) { return replacement; });
    }
    return normalizeNumbers(std::move(text));
}

std::string LuxTtsEnglishNormalizer::mapPunctuations(std::string text) {
    for (const auto& [target, replacement] : punctuations) text = replacingAll(std::move(text), target, replacement);
    return text;
}

// The order matters. Commas go first, so that later passes see unbroken digits. Dollars come
// before decimals, or "$3.50" would lose its dot to " point ". Ordinals come before plain numbers,
// or "21st" would be split into a cardinal and a stray "st".
std::string LuxTtsEnglishNormalizer::normalizeNumbers(std::string text) {
    const auto& shared = patterns();
    text = replace(shared.commaNumberRe, std::move(text), [](const Captures& match) { return removing(match[0], ','); });
    text = replace(shared.poundsRe, std::move(text), [](const Captures& match) { return match[1] + " pounds"; });
    text = replace(shared.dollarsRe, std::move(text), [](const Captures& match) { return expandDollars(match[1]); });
    text = replace(shared.fractionRe, std::move(text), [](const Captures& match) {
        return expandFraction(integerOr(match[1], 0), integerOr(match[2], 1));
    });
    text = replace(shared.decimalRe, std::move(text),
                   [](const Captures& match) { return replacingAll(match[1], ".", " point "); });
    // The decimal pass has already run, so "3.5%" arrives as "3 point 5%"; only "5%" matches here,
    // and the last pass then gives "three point five percent".
    text = replace(shared.percentRe, std::move(text),
                   [](const Captures& match) { return replacingAll(match[1], "%", " percent"); });
    text = replace(shared.ordinalRe, std::move(text),
                   [](const Captures& match) { return " " + ordinalWords(match[0]) + " "; });
    // Spells every run of digits still left, including those put back by the currency, decimal and
    // percent passes.
    return replace(shared.numberRe, std::move(text),
                   [](const Captures& match) { return expandNumber(integerOr(match[0], 0)); });
}

std::string LuxTtsEnglishNormalizer::cardinalWords(std::int64_t n) {
    // Negating in unsigned arithmetic also works for the smallest int64, whose positive
    // counterpart does not fit the signed type.
    if (n < 0) return "minus " + cardinal(0 - static_cast<std::uint64_t>(n));
    return cardinal(static_cast<std::uint64_t>(n));
}

// Only the leading digits count; the suffix is dropped without being checked, so "22nd" goes
// through "twenty-two" to "twenty-second". Text without leading digits, or with digits that do not
// parse, comes back unchanged.
std::string LuxTtsEnglishNormalizer::ordinalWords(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return text;
    const auto value = platform::foundation::parseInteger(std::string_view(text).substr(0, digits));
    if (!value) return text;
    return ordinalize(cardinalWords(*value));
}

// Changes only the part after the last space or hyphen and keeps the rest: "thirty-one" becomes
// "thirty-first".
std::string LuxTtsEnglishNormalizer::ordinalize(const std::string& words) {
    const auto separator = words.find_last_of(" -");
    const auto lastStart = separator == std::string::npos ? 0 : separator + 1;
    const std::string_view last = std::string_view(words).substr(lastStart);
    std::string ordinal;
    for (const auto& [word, irregular] : irregularOrdinals) {
        if (last == word) ordinal = irregular;
    }
    if (ordinal.empty()) {
        // Regular endings: a final "y" turns into "ieth", as in "twenty" to "twentieth", and other
        // words take "th", as in "four" to "fourth".
        ordinal = last.ends_with('y') ? std::string(last.substr(0, last.size() - 1)) + "ieth" : std::string(last) + "th";
    }
    return words.substr(0, lastStart) + ordinal;
}

}  // namespace sonavox
