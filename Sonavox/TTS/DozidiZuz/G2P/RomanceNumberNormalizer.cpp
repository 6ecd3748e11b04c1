/*
 * Finds numbers in digits with a regular expression per language and replaces each with words,
 * copying the text between matches unchanged. A match is cut into integer part, decimal part and
 * percent sign, and the integer part goes to the language's speller, which splits off millions and
 * thousands and builds the remainder from word tables. Both languages share this path and differ
 * in a settings record of pattern pieces, words and a speller pointer. Settings and patterns are
 * built on first use and only read afterwards.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/RomanceNumberNormalizer.hpp"

#include <array>
#include <optional>
#include <vector>

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::RomanceNumberNormalizer {
namespace {

namespace foundation = platform::foundation;
using foundation::RegularExpression;

// Up to this limit the count of Spanish "millones" stays below a million and that of French
// "milliards" below a thousand, so neither word is ever nested in itself for an integer part.
constexpr std::int64_t largestSpoken = 999'999'999'999;

// Indexed by value from 0 to 29, the range that Spanish writes as single words.
constexpr std::array<std::string_view, 30> spanishUnits{
    "cero",       "un",         "dos",        "tres",        "cuatro",      "cinco",       "seis",        "siete",
    "ocho",       "nueve",      "diez",       "once",        "doce",        "trece",       "catorce",     "quince",
    "dieciséis",  "diecisiete", "dieciocho",  "diecinueve",  "veinte",      "veintiún",    "veintidós",   "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
// Indexed by the tens digit. The first three stay empty because `spanishUnits` covers everything
// below 30.
constexpr std::array<std::string_view, 10> spanishTens{"",          "",          "",        "treinta", "cuarenta",
                                                       "cincuenta", "sesenta",   "setenta", "ochenta", "noventa"};
// "ciento" serves 101 to 199; exactly 100 is "cien" and is handled before this table is read.
constexpr std::array<std::string_view, 10> spanishHundreds{"",            "ciento",       "doscientos",  "trescientos",
                                                           "cuatrocientos", "quinientos", "seiscientos", "setecientos",
                                                           "ochocientos", "novecientos"};
constexpr std::array<std::string_view, 20> frenchUnits{"zéro",   "un",      "deux",     "trois",    "quatre",
                                                       "cinq",   "six",     "sept",     "huit",     "neuf",
                                                       "dix",    "onze",    "douze",    "treize",   "quatorze",
                                                       "quinze", "seize",   "dix-sept", "dix-huit", "dix-neuf"};
// Ends at sixty because French builds 70 to 99 on "soixante" and "quatre-vingt".
constexpr std::array<std::string_view, 7> frenchTens{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};

// `groupSeparator` and `percentSuffix` are regular expression fragments pasted into the patterns.
// `percentWords` begins with its own space because it is appended directly.
struct Settings {
    std::string groupSeparator;
    std::string percentSuffix;
    std::string decimalWord;
    std::string zeroWord;
    std::string percentWords;
    std::string (*speller)(std::int64_t);
};

const Settings& settings(Language language) {
    static const Settings spanishSettings{"[.]", "%?", "coma", "cero", " por ciento", spanish};
    // The space before a percent sign is optional together with the sign, so a no-break space
    // followed by something else stays in the text.
    static const Settings frenchSettings{"[.\u00A0\u202F ]", "(?:[\u00A0\u202F ]?%)?", "virgule", "zéro", " pour cent", french};
    return language == Language::spanish ? spanishSettings : frenchSettings;
}

// The search pattern and the grouping test of a language, compiled once.
struct Patterns {
    RegularExpression search;
    RegularExpression grouped;
};

Patterns makePatterns(const Settings& setting) {
    const auto& group = setting.groupSeparator;
    const auto& percent = setting.percentSuffix;
    // The grouped form must come first, as the first alternative that fits wins: in "1.234.567"
    // the plain form would stop after "1.234". The second pattern is anchored at both ends and
    // tells whether the points of a whole number are separators.
    return {RegularExpression(R"(\d{1,3}(?:)" + group + R"(\d{3})+(?:,\d+)?)" + percent + R"(|\d+(?:[,.]\d+)?)" + percent),
            RegularExpression(R"(^\d{1,3}()" + group + R"(\d{3})+$)")};
}

const Patterns& patterns(Language language) {
    static const Patterns spanishPatterns = makePatterns(settings(Language::spanish));
    static const Patterns frenchPatterns = makePatterns(settings(Language::french));
    return language == Language::spanish ? spanishPatterns : frenchPatterns;
}

// Takes 0 to 999. For 145 it joins "ciento" and "cuarenta y cinco".
std::string spanishBelowThousand(int n) {
    if (n == 100) return "cien";
    std::vector<std::string> parts;
    if (n >= 100) parts.emplace_back(spanishHundreds[static_cast<std::size_t>(n / 100)]);
    const int rest = n % 100;
    // Zero is spoken only when it is the whole number, so 200 is "doscientos" with nothing after
    // it.
    if (n == 0 || rest > 0) {
        if (rest <= 29) {
            parts.emplace_back(spanishUnits[static_cast<std::size_t>(rest)]);
        } else {
            std::string tens(spanishTens[static_cast<std::size_t>(rest / 10)]);
            if (rest % 10 != 0) tens += " y " + std::string(spanishUnits[static_cast<std::size_t>(rest % 10)]);
            parts.push_back(std::move(tens));
        }
    }
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
    return joined;
}

std::string frenchBelowHundred(int n) {
    const auto unit = [](int index) { return std::string(frenchUnits[static_cast<std::size_t>(index)]); };
    const int tens = n / 10;
    const int units = n % 10;
    if (n < 20) return unit(n);
    if (n < 70) {
        const std::string head(frenchTens[static_cast<std::size_t>(tens)]);
        if (units == 0) return head;
        // 21 is "vingt et un", 22 is "vingt-deux".
        return units == 1 ? head + " et un" : head + "-" + unit(units);
    }
    // The seventies add 10 to 19 to sixty: 75 takes unit 10 + 5, giving "soixante-quinze". Only 71
    // is joined with "et".
    if (n < 80) return n == 71 ? "soixante et onze" : "soixante-" + unit(10 + units);
    // 80 alone has the final s. 81 and 91 take a hyphen and no "et".
    if (n < 90) return n == 80 ? "quatre-vingts" : "quatre-vingt-" + unit(units);
    return "quatre-vingt-" + unit(10 + units);
}

std::string frenchBelowThousand(int n) {
    const int rest = n % 100;
    std::vector<std::string> parts;
    if (n >= 100 && n < 200) {
        parts.emplace_back("cent");
    } else if (n >= 200) {
        // "cents" has its s only when nothing follows: 200 is "deux cents", 201 "deux cent un".
        parts.push_back(std::string(frenchUnits[static_cast<std::size_t>(n / 100)]) + (rest == 0 ? " cents" : " cent"));
    }
    if (n == 0 || rest > 0) parts.push_back(frenchBelowHundred(rest));
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
    return joined;
}

// Drops group separators, so "1.234" becomes "1234" and can be parsed.
std::string numericCharacters(std::string_view text) {
    std::string kept;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        if (foundation::isNumber(character)) kept += character;
    });
    return kept;
}

std::string spacedCharacters(std::string_view text) {
    std::string spaced;
    for (const auto& character : foundation::graphemeClusters(text)) spaced += (spaced.empty() ? "" : " ") + character;
    return spaced;
}

std::string read(std::string_view token, Language language) {
    const auto& setting = settings(language);
    std::string number(token);
    const bool percent = number.ends_with('%');
    if (percent) {
        number.pop_back();
        // The French pattern may take a no-break space before the percent sign. Left at the end,
        // it would fail the anchored grouping test, and "1.234" would be read as a decimal.
        auto scalars = foundation::unicodeScalars(number);
        while (!scalars.empty() && foundation::hasWhiteSpaceProperty(scalars.back())) scalars.pop_back();
        number = foundation::utf8(scalars);
    }

    std::string integerPart = number;
    std::optional<std::string> decimalPart;
    // A comma is the decimal mark in both languages: "1.234,5" splits into "1.234" and "5", and
    // the point is dropped when the digits are gathered.
    if (const auto comma = number.find(','); comma != std::string::npos) {
        integerPart = number.substr(0, comma);
        decimalPart = number.substr(comma + 1);
    } else if (!patterns(language).grouped.isMatch(number)) {
        // Without a comma, a point is decimal only if the number does not look grouped: "3.14"
        // splits into 3 and 14, while "3.141" is read as 3141.
        if (const auto point = number.find('.'); point != std::string::npos) {
            integerPart = number.substr(0, point);
            decimalPart = number.substr(point + 1);
        }
    }

    const auto digits = numericCharacters(integerPart);
    const auto value = foundation::parseInteger(digits);
    // The fallback spells the whole token, decimal part and percent sign included, so nothing may
    // be appended after it.
    if (digits.empty() || !value || *value > largestSpoken) return spacedCharacters(token);
    auto words = setting.speller(*value);

    if (decimalPart && !decimalPart->empty()) {
        std::vector<std::string> decimalWords;
        // Parsing the decimals as an integer would lose their leading zeros, so these are spoken
        // one by one: "3,05" gives "tres coma cero cinco", and "2,75" gives "dos coma setenta y
        // cinco".
        std::size_t zeros = 0;
        while (zeros < decimalPart->size() && (*decimalPart)[zeros] == '0') ++zeros;
        decimalWords.assign(zeros, setting.zeroWord);
        const auto rest = decimalPart->substr(zeros);
        if (!rest.empty()) {
            if (const auto restValue = foundation::parseInteger(rest)) decimalWords.push_back(setting.speller(*restValue));
        }
        std::string joined;
        for (const auto& word : decimalWords) joined += (joined.empty() ? "" : " ") + word;
        words += " " + setting.decimalWord + " " + joined;
    }
    if (percent) words += setting.percentWords;
    return words;
}

}  // namespace

std::string spanish(std::int64_t n) {
    if (n >= 1'000'000) {
        // The count of millions is spelled by the same function and may itself hold thousands:
        // 3,000,000,000 becomes "tres mil millones". One million needs the singular.
        auto words = n >= 2'000'000 ? spanish(n / 1'000'000) + " millones" : std::string("un millón");
        if (n % 1'000'000 != 0) words += " " + spanish(n % 1'000'000);
        return words;
    }
    if (n < 1000) return spanishBelowThousand(static_cast<int>(n));
    // One thousand is plain "mil", without a count before it.
    auto words = n >= 2000 ? spanishBelowThousand(static_cast<int>(n / 1000)) + " mil" : std::string("mil");
    if (n % 1000 != 0) words += " " + spanishBelowThousand(static_cast<int>(n % 1000));
    return words;
}

std::string french(std::int64_t n) {
    // Larger units are split off first, and each remainder goes back through the function:
    // 1,002,000,000 gives "un milliard" and then "deux millions".
    if (n >= 1'000'000'000) {
        auto words = n >= 2'000'000'000 ? french(n / 1'000'000'000) + " milliards" : std::string("un milliard");
        if (n % 1'000'000'000 != 0) words += " " + french(n % 1'000'000'000);
        return words;
    }
    if (n >= 1'000'000) {
        auto words = n >= 2'000'000 ? french(n / 1'000'000) + " millions" : std::string("un million");
        if (n % 1'000'000 != 0) words += " " + french(n % 1'000'000);
        return words;
    }
    if (n < 1000) return frenchBelowThousand(static_cast<int>(n));
    const auto head = n >= 2000 ? frenchBelowThousand(static_cast<int>(n / 1000)) + " mille" : std::string("mille");
    const auto rest = static_cast<int>(n % 1000);
    if (rest == 0) return head;
    // 1001 is "mille et un", but 2001 is "deux mille un".
    if (rest == 1 && n < 2000) return "mille et un";
    return head + " " + frenchBelowThousand(rest);
}

std::string normalize(std::string_view text, Language language) {
    const foundation::UTF16Text utf16(text);
    const auto matches = patterns(language).search.matches(utf16);
    if (matches.empty()) return std::string(text);
    const auto& source = utf16.utf8();
    std::string result;
    std::size_t cursor = 0;
    for (const auto& match : matches) {
        const auto start = utf16.utf8Offset(match.range().location);
        const auto end = utf16.utf8Offset(match.range().end());
        // A match whose ends do not survive the conversion to UTF-8 offsets and back is left
        // alone. As the cursor does not move, its text is copied with the next stretch.
        if (utf16.utf16Offset(start) != match.range().location || utf16.utf16Offset(end) != match.range().end()) continue;
        result.append(source, cursor, start - cursor);
        result += read(std::string_view(source).substr(start, end - start), language);
        cursor = end;
    }
    // Copies what follows the last replaced match.
    result.append(source, cursor);
    return result;
}

}  // namespace sonavox::RomanceNumberNormalizer
