/*
 * Prints floating-point numbers through std::to_chars without a precision, which yields the
 * shortest digits that read back to the same value. Both overloads share one template and differ
 * in where exponents begin.
 */
#include "platform/Foundation/NumberDescription.hpp"

#include <charconv>
#include <cmath>

namespace platform::foundation {
namespace {

// Fixed notation from 1e-4 up to 2^53 (2^24 for floats), exponential outside it.
template <typename Number>
std::string describe(Number value, Number exponentialFrom) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const Number magnitude = std::fabs(value);
    // Zero is exempt from the lower limit and prints as "0.0".
    const bool exponential = magnitude != 0 && (magnitude < Number(1e-4) || magnitude >= exponentialFrom);
    char text[400];
    const auto end =
        std::to_chars(text, text + sizeof text, value, exponential ? std::chars_format::scientific : std::chars_format::fixed)
            .ptr;
    std::string result(text, end);
    // Whole numbers come out bare, so 48000 becomes "48000.0"; exponential text such as "1e-05" is
    // left alone.
    if (!exponential && result.find('.') == std::string::npos) result += ".0";
    return result;
}

}  // namespace

std::string description(double value) { return describe(value, 9007199254740992.0); }

std::string description(float value) { return describe(value, 16777216.0f); }

}  // namespace platform::foundation
