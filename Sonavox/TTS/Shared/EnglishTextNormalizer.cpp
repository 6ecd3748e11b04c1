/*
 * Rewrites Roman enumerators and then digit forms in English text as spoken words. Every rewrite
 * goes through `apply`, which finds a pattern's matches and asks a small function for the
 * replacement; that function may decline, leaving the text for a later pass. The spoken words come
 * from `SayAsInterpreter`, with hyphens opened into spaces for all but digit-by-digit readings.
 * The numeric passes run from specific to general, and the last ones depend on that order.
 */
#include "Sonavox/TTS/Shared/EnglishTextNormalizer.hpp"

#include <array>

#include "Sonavox/TTS/SSML/SayAsInterpreter.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/RegularExpression.hpp"

namespace sonavox::EnglishTextNormalizer {
namespace {

namespace foundation = platform::foundation;
using foundation::RegularExpression;
using Groups = std::vector<std::string>;

// Digits that touch letters, other digits or number punctuation are kept from every pass.
const std::string notAfterNumberText = R"((?<![A-Za-z0-9.,:]))";
// Together with the lookbehind this leaves "3,000" and "1.2.3" alone, while a number before a
// sentence's final full stop still matches.
const std::string notBeforeNumberPunctuation = R"((?![.,:][0-9]))";

// Patterns that end in letters, such as the one for "1980s", pass false because no digit run needs
// guarding at their end.
RegularExpression numeric(const std::string& core, bool guardsPunctuationAfter = true) {
    return RegularExpression(notAfterNumberText + core + (guardsPunctuationAfter ? notBeforeNumberPunctuation : ""));
}

struct Patterns {
    // The lookbehind refuses a bracket that directly follows a letter, so "f(x)" is not taken for
    // an enumerator.
    RegularExpression romanParenthesized{R"((?<!\p{L})\(([ivx]{1,7}|[IVX]{1,7})\)(?![\p{L}0-9]))"};
    // Group 1 is the line start or the punctuation before the numeral, and group 3 the closing
    // bracket or full stop. Both are part of the match and must be put back. A numeral right after
    // "(" does not match here, so it is not counted twice.
    RegularExpression romanEnumerator{R"((^[ \t]*|[;:,.]\s)([ivx]{1,7}|[IVX]{1,7})(\)(?![\p{L}0-9])|\.(?=\s)))",
                                      RegularExpression::Options{.anchorsMatchLines = true}};
    RegularExpression romanForm{R"(^(X{0,3})(IX|IV|V?I{0,3})$)"};
    RegularExpression meridiemTime =
        numeric(R"((1[0-2]|[1-9]):([0-5][0-9])\s*([AaPp])(?:\.[Mm]\.?|[Mm])(?![A-Za-z]))", false);
    RegularExpression decade = numeric(R"('?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9]))", false);
    RegularExpression decimal = numeric(R"(([0-9]+)\.([0-9]+)(?![A-Za-z0-9]))");
    RegularExpression ordinal = numeric(R"(([0-9]+)(st|nd|rd|th)(?![A-Za-z]))", false);
    RegularExpression leadingZero = numeric(R"((0[0-9]+)(?![A-Za-z0-9]))");
    RegularExpression year = numeric(R"(([0-9]{4})(?![A-Za-z0-9]))");
    // Excluding digits in the lookahead stops backtracking: otherwise "12a" could match as just
    // "1".
    RegularExpression cardinal = numeric(R"(([0-9]+)(?![A-Za-z0-9]))");
};

// Compiled on the first call and shared by all later ones.
const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

constexpr std::array<std::string_view, 10> romanUnits{"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};

bool containsDigit(std::string_view text) {
    bool found = false;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        found = found || foundation::isNumber(character);
    });
    return found;
}

// The interpreter's words with hyphens as spaces; nothing when a digit is left in them.
std::optional<std::string> words(std::string_view kind, std::string_view content) {
    auto spoken = SayAsInterpreter::interpret(content, kind);
    for (auto& character : spoken) {
        if (character == '-') character = ' ';
    }
    // The interpreter returns its input when it cannot spell it, so a remaining digit reveals that
    // failure.
    if (containsDigit(spoken)) return std::nullopt;
    return spoken;
}

std::optional<std::string> digitWords(std::string_view content) {
    auto spoken = SayAsInterpreter::interpret(content, "digits");
    if (containsDigit(spoken)) return std::nullopt;
    return spoken;
}

// Reads numerals up to 39 in either case. For "xiv" the tens group "X" counts 10 per letter and
// "IV" is entry 4 of `romanUnits`, giving 14. Irregular forms such as "iiii" give nothing.
std::optional<int> romanValue(const std::string& candidate) {
    const foundation::UTF16Text upper(foundation::uppercased(candidate));
    foundation::TextCheckingResult match;
    if (!patterns().romanForm.firstMatch(upper, match)) return std::nullopt;
    const auto tens = upper.substring(match.range(1));
    const auto units = upper.substring(match.range(2));
    for (std::size_t value = 0; value < romanUnits.size(); ++value) {
        if (romanUnits[value] == units) return static_cast<int>(10 * tens.size() + value);
    }
    return std::nullopt;
}

// Decides whether a numeral standing alone in the text may be spelled. Lowercase "i", "ii" or "iv"
// qualify; "v", "x", "xx" and anything with capitals do not.
bool isSelfEvidentEnumerator(const std::string& numeral) {
    if (numeral != foundation::lowercased(numeral)) return false;
    return numeral == "i" || (numeral.size() >= 2 && numeral.find_first_not_of('x') != std::string::npos);
}

// Turns "nineteen eighty" into "nineteen eighties" and "nineteen hundred" into "nineteen
// hundreds".
std::string pluralizeLastWord(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) return text;
    auto& last = pieces.back();
    if (last.ends_with('y')) {
        last.pop_back();
        last += "ies";
    } else {
        last += "s";
    }
    std::string joined;
    for (const auto& piece : pieces) joined += (joined.empty() ? "" : " ") + piece;
    return joined;
}

std::optional<std::string> spellMeridiemTime(const Groups& g) {
    const auto spoken = words("time", g[1] + ":" + g[2]);
    if (!spoken) return std::nullopt;
    return *spoken + (foundation::lowercased(g[3]) == "p" ? " p m" : " a m");
}

// Accepts only non-zero numbers ending in 0. Four digits are read as a year and two as a cardinal,
// so "'90s" becomes "nineties", its apostrophe being part of the match.
std::optional<std::string> spellDecade(const Groups& g) {
    const auto& digits = g[1];
    const auto value = foundation::parseInteger(digits);
    if (!digits.ends_with('0') || !value || *value == 0) return std::nullopt;
    const auto spoken = words(digits.size() == 4 ? "year" : "cardinal", digits);
    if (!spoken || spoken->empty()) return std::nullopt;
    return pluralizeLastWord(*spoken);
}

std::optional<std::string> spellDecimal(const Groups& g) {
    const auto integer = words("cardinal", g[1]);
    // Fraction digits are read one by one, which keeps their zeros: "2.05" is "two point zero
    // five".
    const auto fraction = digitWords(g[2]);
    if (!integer || !fraction) return std::nullopt;
    return *integer + " point " + *fraction;
}

// Spells the number only if its suffix is the right one: "22nd" becomes "twenty second", while
// "22th" stays. The 11 to 13 check comes first because 112 takes "th" despite its final 2.
std::optional<std::string> spellOrdinal(const Groups& g) {
    const auto value = foundation::parseInteger(g[1]);
    if (!value) return std::nullopt;
    const auto lastTwo = *value % 100;
    const auto last = *value % 10;
    const std::string expected = lastTwo >= 11 && lastTwo <= 13 ? "th"
                                 : last == 1                     ? "st"
                                 : last == 2                     ? "nd"
                                 : last == 3                     ? "rd"
                                                                 : "th";
    if (foundation::lowercased(g[2]) != expected) return std::nullopt;
    return words("ordinal", g[1]);
}

std::optional<std::string> spellYear(const Groups& g) {
    const auto value = foundation::parseInteger(g[1]);
    // Four-digit numbers outside this range are declined here and reach the cardinal pass.
    if (!value || *value < 1000 || *value > 2099) return std::nullopt;
    return words("year", g[1]);
}

}  // namespace

std::string apply(const RegularExpression& pattern, std::string_view text, const Transform& transform) {
    const foundation::UTF16Text utf16(text);
    const auto matches = pattern.matches(utf16);
    if (matches.empty()) return std::string(text);
    std::string copy = utf16.utf8();
    // Replacing from the last match to the first keeps earlier offsets valid, since they refer to
    // the original text and replacements may change its length. Matches are located in UTF-16 and
    // converted to byte offsets for the edit.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        Groups groups;
        for (std::size_t group = 0; group < match->numberOfRanges(); ++group) {
            groups.push_back(utf16.substring(match->range(group)));
        }
        const auto replacement = transform(groups);
        if (!replacement) continue;
        const auto start = utf16.utf8Offset(match->range().location);
        const auto end = utf16.utf8Offset(match->range().end());
        copy.replace(start, end - start, *replacement);
    }
    return copy;
}

// Lists the numerals of both enumerator styles, bracketed ones first rather than in text order,
// and discards those without a value of at least 1.
std::vector<std::string> romanEnumeratorMatches(std::string_view text) {
    const foundation::UTF16Text utf16(text);
    std::vector<std::string> candidates;
    for (const auto& match : patterns().romanParenthesized.matches(utf16)) candidates.push_back(utf16.substring(match.range(1)));
    for (const auto& match : patterns().romanEnumerator.matches(utf16)) candidates.push_back(utf16.substring(match.range(2)));
    std::erase_if(candidates, [](const std::string& candidate) {
        const auto value = romanValue(candidate);
        return !value || *value < 1;
    });
    return candidates;
}

std::string spellRomanEnumerators(std::string_view text) {
    const auto found = romanEnumeratorMatches(text);
    if (found.empty()) return std::string(text);
    // Two or more numerals anywhere in the text support each other, so even "(v)" and "(x)" are
    // spelled. The count is taken before any replacement, so both passes below share one decision.
    const bool force = found.size() >= 2;
    const auto spell = [force](const std::string& numeral) -> std::optional<std::string> {
        if (!force && !isSelfEvidentEnumerator(numeral)) return std::nullopt;
        const auto value = romanValue(numeral);
        if (!value || *value < 1) return std::nullopt;
        return words("cardinal", std::to_string(*value));
    };
    const auto parenthesized = apply(patterns().romanParenthesized, text, [&](const Groups& g) -> std::optional<std::string> {
        const auto spoken = spell(g[1]);
        if (!spoken) return std::nullopt;
        return "(" + *spoken + ")";
    });
    return apply(patterns().romanEnumerator, parenthesized, [&](const Groups& g) -> std::optional<std::string> {
        const auto spoken = spell(g[2]);
        if (!spoken) return std::nullopt;
        return g[1] + *spoken + g[3];
    });
}

// `leadingZero` and `year` must precede `cardinal`, which would otherwise take "007" as seven and
// "1984" as a plain quantity. Replaced numbers are words by then, so later passes do not see them.
std::string spellNumericForms(std::string_view text) {
    const auto& p = patterns();
    auto result = apply(p.meridiemTime, text, spellMeridiemTime);
    result = apply(p.decade, result, spellDecade);
    result = apply(p.decimal, result, spellDecimal);
    result = apply(p.ordinal, result, spellOrdinal);
    result = apply(p.leadingZero, result, [](const Groups& g) { return digitWords(g[1]); });
    result = apply(p.year, result, spellYear);
    return apply(p.cardinal, result, [](const Groups& g) { return words("cardinal", g[1]); });
}

std::string normalize(std::string_view text) { return spellNumericForms(spellRomanEnumerators(text)); }

}  // namespace sonavox::EnglishTextNormalizer
