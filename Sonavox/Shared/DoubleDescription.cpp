/*
 * Picks fixed or scientific notation by magnitude and lets std::to_chars find the shortest digits
 * that read back.
 */
#include "Sonavox/Shared/DoubleDescription.hpp"

#include <charconv>
#include <cmath>

namespace sonavox {

std::string doubleDescription(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(value);
    // The upper bound is 2^53, past which doubles skip integers. Zero stays fixed.
    const bool exponential = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);
    char text[400];
    const auto end =
        std::to_chars(text, text + sizeof text, value, exponential ? std::chars_format::scientific : std::chars_format::fixed)
            .ptr;
    std::string result(text, end);
    // 48000 comes out as "48000" and gains ".0".
    if (!exponential && result.find('.') == std::string::npos) result += ".0";
    return result;
}

}  // namespace sonavox
