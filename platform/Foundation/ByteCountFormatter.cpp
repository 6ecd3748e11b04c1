/*
 * Turns a byte count into short text such as "1.5 MB", with one routine behind the three public
 * functions, which differ in base (1024 or 1000) and language. Counts below the base are written
 * as whole bytes; larger ones are divided down to a unit, rounded, and written by `std::to_chars`
 * for English or ICU for German.
 */
#include "platform/Foundation/ByteCountFormatter.hpp"

#include <unicode/numberformatter.h>

#include <array>
#include <cmath>
#include <charconv>

namespace platform::foundation {

namespace {

enum class Language { english, german };

// The number as German writes it ("1,5"), through ICU.
std::string germanNumber(double value, int fractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    // A minimum of zero fraction digits makes ICU drop trailing zeros, which the English path does
    // by hand.
    const auto formatted = icu::number::NumberFormatter::withLocale(icu::Locale::getGerman())
                               .precision(icu::number::Precision::minMaxFraction(0, fractionDigits))
                               .grouping(UNUM_GROUPING_OFF)
                               .formatDouble(value, status);
    std::string text;
    formatted.toString(status).toUTF8String(text);
    return text;
}

std::string formatByteCount(std::uint64_t bytes, double base, Language language = Language::english) {
    const bool german = language == Language::german;
    if (bytes == 1) return german ? "1 Byte" : "1 byte";
    if (static_cast<double>(bytes) < base) return std::to_string(bytes) + (german ? " Byte" : " bytes");

    // German writes the kilo prefix in lower case, as the SI does.
    static constexpr std::array<const char*, 6> englishUnits = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr std::array<const char*, 6> germanUnits = {"kB", "MB", "GB", "TB", "PB", "EB"};
    const auto& units = german ? germanUnits : englishUnits;
    // Indexed by unit: kilobytes show no decimals, megabytes one, larger units two.
    static constexpr std::array<int, 6> fractionDigits = {0, 1, 2, 2, 2, 2};
    size_t unit = 0;
    double value = static_cast<double>(bytes) / base;
    while (value >= base && unit + 1 < units.size()) {
        value /= base;
        ++unit;
    }
    auto rounded = [&] {
        const double scale = std::pow(10.0, fractionDigits[unit]);
        return std::round(value * scale) / scale;
    };
    double shown = rounded();
    // Rounding can reach the base again. With base 1000, 999999 bytes are 999.999 KB, which rounds
    // to 1000, so the value moves up a unit and shows as "1 MB".
    if (shown >= base && unit + 1 < units.size()) {
        value /= base;
        ++unit;
        shown = rounded();
    }

    if (german) return germanNumber(shown, fractionDigits[unit]) + " " + units[unit];
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, shown, std::chars_format::fixed, fractionDigits[unit]).ptr;
    std::string number(text, end);
    // Only a number with a point is trimmed, or "100" would lose its zeros. "1.50" becomes "1.5",
    // and "2.00" becomes "2." and then "2".
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

}  // namespace

std::string formatMemoryByteCount(std::uint64_t bytes) {
    return formatByteCount(bytes, 1024.0);
}

std::string formatFileByteCount(std::uint64_t bytes) {
    return formatByteCount(bytes, 1000.0);
}

std::string formatGermanFileByteCount(std::uint64_t bytes) {
    return formatByteCount(bytes, 1000.0, Language::german);
}

}  // namespace platform::foundation
