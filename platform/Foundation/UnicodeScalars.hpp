#pragma once

#include <string>
#include <string_view>

namespace platform::foundation {

// The Unicode scalars of a UTF-8 text, in order; each invalid byte sequence reads as U+FFFD.
std::u32string unicodeScalars(std::string_view text);

// The UTF-8 text of a sequence of scalars; a value that is not a scalar becomes U+FFFD.
std::string utf8(std::u32string_view scalars);

// Whether the bytes are well-formed UTF-8 throughout.
bool isValidUTF8(std::string_view bytes);

// The text with each invalid byte sequence replaced by U+FFFD, as `unicodeScalars` reads it.
std::string repairedUTF8(std::string_view bytes);

}  // namespace platform::foundation
