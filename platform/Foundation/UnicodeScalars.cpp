#include "platform/Foundation/UnicodeScalars.hpp"

#include <unicode/utf8.h>

namespace platform::foundation {

std::u32string unicodeScalars(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::u32string scalars;
    scalars.reserve(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        scalars.push_back(static_cast<char32_t>(scalar));
    }
    return scalars;
}

bool isValidUTF8(std::string_view bytes) {
    const auto length = static_cast<int32_t>(bytes.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT(bytes.data(), offset, length, scalar);
        if (scalar < 0) return false;
    }
    return true;
}

}  // namespace platform::foundation
