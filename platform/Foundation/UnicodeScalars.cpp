/*
 * Converts between UTF-8 and scalars with ICU's macros, and checks or repairs UTF-8. Decoding and
 * encoding both put U+FFFD in place of what is invalid, so neither fails.
 */
#include "platform/Foundation/UnicodeScalars.hpp"

#include <unicode/utf8.h>

namespace platform::foundation {

std::u32string unicodeScalars(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::u32string scalars;
    // Each scalar takes at least one byte, so the byte count is an upper bound.
    scalars.reserve(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
        scalars.push_back(static_cast<char32_t>(scalar));
    }
    return scalars;
}

std::string utf8(std::u32string_view scalars) {
    std::string text;
    text.reserve(scalars.size());
    for (auto scalar : scalars) {
        // Must come before the append macro, which checks nothing and would encode surrogates or
        // oversized values as they are.
        if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
        uint8_t bytes[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, scalar);
        text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    return text;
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

std::string repairedUTF8(std::string_view bytes) {
    // Valid text is copied without being decoded into scalars.
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string repaired;
    repaired.reserve(bytes.size() + 8);
    for (const char32_t scalar : unicodeScalars(bytes)) {
        char encoded[U8_MAX_LENGTH];
        int32_t length = 0;
        // Decoding has already replaced invalid bytes, so the unchecked append gets only valid
        // scalars: 61 FF 62 becomes 61 EF BF BD 62.
        U8_APPEND_UNSAFE(encoded, length, scalar);
        repaired.append(encoded, static_cast<std::size_t>(length));
    }
    return repaired;
}

}  // namespace platform::foundation
