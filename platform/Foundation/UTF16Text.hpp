#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/NSRange.hpp"

namespace platform::foundation {

// A UTF-8 text together with its UTF-16 form, for code that counts positions in UTF-16 units as
// the original platform's strings do. Invalid byte sequences become U+FFFD.
class UTF16Text {
public:
    explicit UTF16Text(std::string_view utf8);

    const std::string& utf8() const { return utf8_; }
    const std::u16string& units() const { return units_; }
    // The length in UTF-16 units.
    std::size_t length() const { return units_.size(); }

    // The byte offset in `utf8()` of a UTF-16 offset (clamped to the end; an offset inside a
    // surrogate pair maps to the start of its character).
    std::size_t utf8Offset(std::size_t utf16Offset) const;
    // The UTF-16 offset of a byte offset that starts a character (or the end).
    std::size_t utf16Offset(std::size_t utf8Offset) const;
    // The text of a UTF-16 range; empty for a range that was not found.
    std::string substring(NSRange range) const;

private:
    std::string utf8_;
    std::u16string units_;
    // The byte offset of each UTF-16 unit, and one past the end.
    std::vector<std::size_t> byteOffsets_;
};

// The length of a UTF-8 text in UTF-16 units.
std::size_t utf16Length(std::string_view utf8);

}  // namespace platform::foundation
