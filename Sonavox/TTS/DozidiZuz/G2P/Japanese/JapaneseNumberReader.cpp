/*
 * Spells a number by breaking it into groups of up to four digits and joining table readings with
 * the units between them. Commas and leading zeros are removed first, then the length of what is
 * left selects the helper. The helpers index their digits without checks, so each relies on its
 * caller for the right length.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseNumberReader.hpp"

#include <algorithm>

namespace sonavox {
namespace {

// Readings are built from parts separated by spaces; `hiragana` removes them at the end.
using Digits = std::string_view;

// A key without an entry gives an empty string, so an unexpected character drops out of the
// reading.
std::string value(std::string_view key) {
    const auto& table = JapaneseNumberReader::table();
    const auto found = table.find(key);
    return found == table.end() ? std::string() : found->second;
}

std::string one(Digits d) { return value(d.substr(0, 1)); }

std::string two(Digits d) {
    // A leading zero comes from four, where 2005 passes on "05" and only ご is read.
    if (d[0] == '0') return one(d.substr(1));
    if (d == "10") return value("10");
    if (d[0] == '1') return value("10") + " " + one(d.substr(1));
    if (d[1] == '0') return one(d) + " " + value("10");
    return one(d) + " " + value("10") + " " + one(d.substr(1));
}

// The first digit must not be 0, or it would be read aloud before ひゃく; the callers see to that.
std::string three(Digits d) {
    std::string head;
    switch (d[0]) {
        case '1': head = value("100"); break;
        case '3': head = value("300"); break;
        case '6': head = value("600"); break;
        case '8': head = value("800"); break;
        default: head = one(d) + " " + value("100");
    }
    if (d[1] == '0' && d[2] == '0') return head;
    if (d[1] == '0') return head + " " + one(d.substr(2));
    return head + " " + two(d.substr(1));
}

// Takes exactly four digits, with leading zeros allowed. `standalone` picks the reading of a
// leading 1: 1500 alone starts with せん, but the same digits inside 11500 start with いっせん. "0000"
// gives nothing, so 20000 ends after まん.
std::string four(Digits d, bool standalone) {
    if (d == "0000") return {};
    const auto first = std::min(d.find_first_not_of('0'), d.size());
    const auto rest = d.substr(first);
    if (rest.size() == 3) return three(rest);
    if (rest.size() == 2) return two(rest);
    if (rest.size() == 1) return one(rest);
    std::string head;
    switch (d[0]) {
        case '1': head = standalone ? value("1000") : value("01000"); break;
        case '3': head = value("3000"); break;
        case '8': head = value("8000"); break;
        default: head = one(d) + " " + value("1000");
    }
    if (d.substr(1) == "000") return head;
    if (d[1] == '0') return head + " " + two(d.substr(2));
    return head + " " + three(d.substr(1));
}

std::string readUpToFour(Digits d) {
    switch (d.size()) {
        case 1: return one(d);
        case 2: return two(d);
        case 3: return three(d);
        default: return four(d, false);
    }
}

// Takes five to nine digits. In a nine-digit number the first digit counts おく and the next four
// count まん: 120003000 splits into 1, 2000 and 3000 and reads いちおくにせんまんさんぜん.
std::string long_(Digits d) {
    const auto high = d.substr(0, d.size() - 4);
    const auto low = d.substr(d.size() - 4);
    std::string reading;
    if (high.size() <= 4) {
        reading = readUpToFour(high) + " " + value("10000");
    } else {
        const auto afterFirst = high.substr(1);
        reading = one(high) + " " + value("100000000") + " " + four(afterFirst, false);
        // Without this test 100000005 would gain a stray まん after おく.
        if (afterFirst != "0000") reading += " " + value("10000");
    }
    return reading + " " + four(low, false);
}

std::string convert(Digits d) {
    switch (d.size()) {
        case 1: return one(d);
        case 2: return two(d);
        case 3: return three(d);
        case 4: return four(d, true);
        default: return long_(d);
    }
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& JapaneseNumberReader::table() {
    // Keys are text, not numbers, so "01000" can hold いっせん beside the せん of "1000". The
    // transparent comparator allows lookup by string_view.
    static const std::map<std::string, std::string, std::less<>> table{
        {".", "てん"},     {"0", "ゼロ"},       {"1", "いち"},     {"2", "に"},
        {"3", "さん"},     {"4", "よん"},       {"5", "ご"},       {"6", "ろく"},
        {"7", "なな"},     {"8", "はち"},       {"9", "きゅう"},   {"10", "じゅう"},
        {"100", "ひゃく"}, {"1000", "せん"},    {"10000", "まん"}, {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"},
        {"3000", "さんぜん"},  {"8000", "はっせん"},  {"01000", "いっせん"},
    };
    return table;
}

std::string JapaneseNumberReader::hiragana(std::string_view digits) {
    std::string text(digits);
    std::erase(text, ',');
    if (text.empty()) return {};
    // Leading zeros still count here, so 0000000012 is read digit by digit.
    if (text.size() > 9) {
        std::string reading;
        for (std::size_t index = 0; index < text.size(); ++index) reading += value(std::string_view(text).substr(index, 1));
        return reading;
    }
    // The last digit always stays, so "000" is read as ゼロ.
    std::string_view rest = text;
    while (rest.size() > 1 && rest[0] == '0') rest.remove_prefix(1);
    auto reading = convert(rest);
    std::erase(reading, ' ');
    return reading;
}

}  // namespace sonavox
