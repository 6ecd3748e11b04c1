/*
 * Holds a text as UTF-8 and UTF-16 side by side, with a table that gives the starting byte of each
 * unit's character. The constructor decodes the input once and fills all three together; the
 * offset lookups and substrings then only read the table. The UTF-8 side is encoded anew, so byte
 * offsets refer to `utf8()`, which differs from the input where that was invalid.
 */
#include "platform/Foundation/UTF16Text.hpp"

#include <algorithm>

#include "platform/Foundation/UnicodeScalars.hpp"

namespace platform::foundation {
namespace {

void appendUTF8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        // U+00E9 becomes C3 A9: the top bits go into the lead byte, the low six into the
        // continuation byte.
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

}  // namespace

UTF16Text::UTF16Text(std::string_view utf8) {
    const auto scalars = unicodeScalars(utf8);
    utf8_.reserve(utf8.size());
    units_.reserve(scalars.size());
    byteOffsets_.reserve(scalars.size() + 1);
    for (const char32_t scalar : scalars) {
        const std::size_t offset = utf8_.size();
        appendUTF8(utf8_, scalar);
        if (scalar < 0x10000) {
            units_ += static_cast<char16_t>(scalar);
            byteOffsets_.push_back(offset);
        } else {
            // U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give
            // D83D DE00.
            units_ += static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10));
            units_ += static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF));
            // Both halves get the same offset, keeping one entry per unit.
            byteOffsets_.push_back(offset);
            byteOffsets_.push_back(offset);
        }
    }
    // The extra entry makes the end offset valid: "a" followed by U+1F600 gives 0, 1, 1, 5.
    byteOffsets_.push_back(utf8_.size());
}

std::size_t UTF16Text::utf8Offset(std::size_t utf16Offset) const {
    return byteOffsets_[std::min(utf16Offset, units_.size())];
}

std::size_t UTF16Text::utf16Offset(std::size_t utf8Offset) const {
    // The table never decreases, so a binary search works; for a surrogate pair it finds the first
    // half.
    return static_cast<std::size_t>(std::lower_bound(byteOffsets_.begin(), byteOffsets_.end(), utf8Offset) -
                                    byteOffsets_.begin());
}

std::string UTF16Text::substring(NSRange range) const {
    if (range.location == NSRange::notFound) return {};
    const auto begin = utf8Offset(range.location);
    return utf8_.substr(begin, utf8Offset(range.end()) - begin);
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t length = 0;
    for (const char32_t scalar : unicodeScalars(utf8)) length += scalar < 0x10000 ? 1 : 2;
    return length;
}

}  // namespace platform::foundation
