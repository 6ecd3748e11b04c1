#include "platform/Foundation/ByteCountFormatter.hpp"

#include <array>
#include <cmath>
#include <charconv>

namespace platform::foundation {

std::string formatMemoryByteCount(std::uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return std::to_string(bytes) + " bytes";

    static constexpr std::array<const char*, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr std::array<int, 6> fractionDigits = {0, 1, 2, 2, 2, 2};
    size_t unit = 0;
    double value = static_cast<double>(bytes) / 1024.0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    auto rounded = [&] {
        const double scale = std::pow(10.0, fractionDigits[unit]);
        return std::round(value * scale) / scale;
    };
    double shown = rounded();
    if (shown >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
        shown = rounded();
    }

    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, shown, std::chars_format::fixed, fractionDigits[unit]).ptr;
    std::string number(text, end);
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

}  // namespace platform::foundation
