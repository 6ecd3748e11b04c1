/*
 * Rewrites digits as Chinese numerals by passing the text through a fixed list of
 * regular-expression rules, each working on the result of the one before. `normalize` drives the
 * list, `apply` performs one rule, and the rule's transform builds the replacement from the
 * captured groups. Quantities go through `cardinal` or `decimal`, while years are spelled out by
 * `digitString`. The order of the rules matters, since digits already turned into numerals no
 * longer match the later patterns.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <array>
#include <functional>
#include <vector>

#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/RegularExpression.hpp"

namespace sonavox::MandarinNumberNormalizer {
namespace {

namespace foundation = platform::foundation;
using Captures = std::vector<std::string>;

// Indexed by the digit's value, so the order must stay zero to nine.
constexpr std::array<std::string_view, 10> digits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Indexed by the group of four digits, counted from the lowest. Four entries are why `cardinal`
// stops using units at a fifth group.
constexpr std::array<std::string_view, 4> groupUnits{"", "万", "亿", "兆"};

// If the parser yields no integer, the text is handed back as it came, still in digits.
std::string intToHanzi(const std::string& text) {
    if (const auto value = foundation::parseInteger(text)) return cardinal(*value);
    return text;
}

// Reads one group, 0 to 9999; zero gives an empty text. A gap between written digits becomes a
// single 零: 1005 gives 一千零五, 1050 gives 一千零五十 and 305 gives 三百零五.
std::string fourDigitChunk(int n, bool isHighest) {
    if (n == 0) return {};
    const auto digit = [](int value) { return std::string(digits[static_cast<std::size_t>(value)]); };
    const int thousands = n / 1000;
    const int hundreds = n / 100 % 10;
    const int tens = n / 10 % 10;
    const int ones = n % 10;
    std::string out;
    if (n >= 1000) {
        out += digit(thousands) + "千";
        if (hundreds == 0) {
            if (tens == 0) return ones > 0 ? out + "零" + digit(ones) : out;
            out += "零";
        }
    }
    if (hundreds > 0) {
        out += digit(hundreds) + "百";
        if (tens == 0) return ones > 0 ? out + "零" + digit(ones) : out;
    }
    if (tens > 0) {
        // The leading 一 drops only for 10 to 19 in the highest group: 12 gives 十二, but 112 gives
        // 一百一十二, and the low group of 10012 gives 一十二.
        out += n < 100 && tens == 1 && isHighest ? std::string("十") : digit(tens) + "十";
        return ones > 0 ? out + digit(ones) : out;
    }
    return out + digit(ones);
}

// A pattern with the function that builds its replacement. The captures passed in hold the whole
// match at index 0 and the pattern's groups from 1 on.
struct Rule {
    foundation::RegularExpression pattern;
    std::function<std::string(const Captures&)> transform;
};

// The fourteen rules in order; compiled once (nothing observable changes).
const std::vector<Rule>& pipeline() {
    static const std::vector<Rule> rules = [] {
        // Shared by two rules, whose patterns both capture year, month and day in that order. The
        // year is read digit by digit and the rest as numbers: 2024, 12 and 5 give 二零二四年十二月五日.
        const auto date = [](const Captures& g) {
            return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月" + intToHanzi(g[3]) + "日";
        };
        std::vector<Rule> list;
        const auto add = [&list](const char* pattern, std::function<std::string(const Captures&)> transform) {
            list.push_back({foundation::RegularExpression(pattern), std::move(transform)});
        };
        // Longer forms stand before the shorter ones they contain: full date, then year and month,
        // then year alone. The bare integer rule is last, as it would consume the digits that the
        // others look for.
        add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", date);
        add(R"((\d{4})年(\d{1,2})月)", [](const Captures& g) { return digitString(g[1]) + "年" + intToHanzi(g[2]) + "月"; });
        // Has to precede the fraction rule, which would take 2024/5 out of 2024/5/6.
        add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", date);
        add(R"((\d{4})年)", [](const Captures& g) { return digitString(g[1]) + "年"; });
        add(R"((\d{1,2}):(\d{2}):(\d{2}))", [](const Captures& g) {
            return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分" + intToHanzi(g[3]) + "秒";
        });
        // Runs after the form with seconds; before it, 12:30:45 would lose 12:30 to this rule and
        // leave :45 behind.
        add(R"((\d{1,2}):(\d{2}))", [](const Captures& g) { return intToHanzi(g[1]) + "点" + intToHanzi(g[2]) + "分"; });
        add(R"([¥￥](\d+(?:\.\d+)?))", [](const Captures& g) { return decimal(g[1]) + "元"; });
        add(R"(\$(\d+(?:\.\d+)?))", [](const Captures& g) { return decimal(g[1]) + "美元"; });
        add(R"(€(\d+(?:\.\d+)?))", [](const Captures& g) { return decimal(g[1]) + "欧元"; });
        add(R"(£(\d+(?:\.\d+)?))", [](const Captures& g) { return decimal(g[1]) + "英镑"; });
        add(R"((\d+(?:\.\d+)?)%)", [](const Captures& g) { return "百分之" + decimal(g[1]); });
        // The denominator is spoken first, so the groups swap: 3/4 gives 四分之三.
        add(R"((\d+)/(\d+))", [](const Captures& g) { return intToHanzi(g[2]) + "分之" + intToHanzi(g[1]); });
        // Must come before the integer rule, which would turn 3.14 into 三.十四.
        add(R"(\d+\.\d+)", [](const Captures& g) { return decimal(g[0]); });
        add(R"(\d+)", [](const Captures& g) { return intToHanzi(g[0]); });
        return list;
    }();
    return rules;
}

// The text with every match of the rule replaced by its transform; the text itself when nothing
// matches.
foundation::UTF16Text apply(const Rule& rule, foundation::UTF16Text text) {
    const auto matches = rule.pattern.matches(text);
    if (matches.empty()) return text;
    std::string result;
    std::size_t cursor = 0;
    for (const auto& match : matches) {
        // Match ranges count UTF-16 units while the result is assembled from UTF-8 bytes, so both
        // ends of a match are converted before use as offsets.
        const auto start = text.utf8Offset(match.range().location);
        if (start > cursor) result.append(text.utf8(), cursor, start - cursor);
        Captures captures;
        for (std::size_t group = 0; group < match.numberOfRanges(); ++group) {
            captures.push_back(text.substring(match.range(group)));
        }
        result += rule.transform(captures);
        cursor = text.utf8Offset(match.range().end());
    }
    result.append(text.utf8(), cursor);
    return foundation::UTF16Text(result);
}

}  // namespace

std::string cardinal(std::int64_t value) {
    if (value == 0) return "零";
    if (value < 0) return "负" + cardinal(-value);
    std::vector<int> groups;
    // Splits the value into groups of four digits, lowest first: 20000005 becomes 5 and 2000.
    for (auto rest = value; rest > 0; rest /= 10000) groups.push_back(static_cast<int>(rest % 10000));
    if (groups.size() >= 5) return digitString(std::to_string(value));
    std::string out;
    bool written = false;
    for (auto index = groups.size(); index-- > 0;) {
        const int group = groups[index];
        if (group == 0) continue;
        // A later group below 1000 has an empty thousands place, which is spoken as 零. Groups of
        // zero are skipped, so a longer gap still gives one: 100000005 reads 一亿零五.
        if (written && group < 1000) out += "零";
        out += fourDigitChunk(group, !written);
        out += groupUnits[index];
        written = true;
    }
    return out;
}

std::string decimal(std::string_view text) {
    const auto dot = text.find('.');
    const auto integerPart = std::string(text.substr(0, dot));
    const auto parsed = foundation::parseInteger(integerPart);
    // An integer part that cannot be parsed is spelled digit by digit instead.
    const auto integerWords = parsed ? cardinal(*parsed) : digitString(integerPart);
    if (dot == std::string_view::npos) return integerWords;
    // Trailing zeros go but one character is kept, so 3.140 reads 三点一四, while 5.00 shrinks to "0"
    // and reads plain 五.
    auto fraction = text.substr(dot + 1);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
    if (!fraction.empty() && fraction != "0") return integerWords + "点" + digitString(fraction);
    return integerWords;
}

std::string digitString(std::string_view text) {
    std::string out;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        if (character == "-") {
            out += "负";
        } else if (character == ".") {
            out += "点";
        } else if (const auto value = foundation::wholeNumberValue(character); value && *value >= 0 && *value <= 9) {
            // The range test above keeps the index inside the table; a character valued above nine
            // adds nothing.
            out += digits[static_cast<std::size_t>(*value)];
        }
    });
    return out;
}

std::string normalize(std::string_view text) {
    foundation::UTF16Text current(text);
    for (const auto& rule : pipeline()) current = apply(rule, std::move(current));
    return current.utf8();
}

}  // namespace sonavox::MandarinNumberNormalizer
