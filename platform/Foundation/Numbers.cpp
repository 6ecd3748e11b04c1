/*
 * Converts between numbers and text independently of the process locale, and adds integers without
 * overflow. The parsers accept a text only as a whole and return nothing otherwise.
 */
#include "platform/Foundation/Numbers.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <cmath>
#include <limits>
#include <vector>

namespace platform::foundation {

std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the minimum value is reachable.
    std::int64_t value = 0;
    constexpr auto minimum = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests for overflow before it happens. With -922337203685477580 so far, a digit 8 gives
        // the limit -922337203685477580 and passes, reaching the minimum exactly; a digit 9 gives
        // -922337203685477579 and is refused.
        if (value < (minimum + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 is accepted only with a
    // minus sign.
    if (value == minimum) return std::nullopt;
    return -value;
}

std::optional<float> parseFloat(std::string_view text) {
    if (text.empty()) return std::nullopt;
    switch (text.front()) {
        // strtof_l would skip leading blanks by itself, so they are refused beforehand.
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
        default: break;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string owned(text);
    char* end = nullptr;
    const float value = strtof_l(owned.c_str(), &end, cLocale);
    if (end != owned.c_str() + owned.size()) return std::nullopt;
    return value;
}

std::string formatFixed(double value, int fractionDigits) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Room for the 309 integer digits of the largest double, a sign, the point and the fraction,
    // with a little to spare.
    std::vector<char> buffer(static_cast<size_t>(std::numeric_limits<double>::max_exponent10 + fractionDigits + 8));
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      fractionDigits);
    return std::string(buffer.data(), result.ptr);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b alone tells
    // which end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

double shortestDecimalDouble(float value) {
    if (!std::isfinite(value)) return value;
    char buffer[64];
    const auto printed = std::to_chars(buffer, buffer + sizeof buffer, value);
    double result = 0;
    std::from_chars(buffer, printed.ptr, result);
    return result;
}

}  // namespace platform::foundation
