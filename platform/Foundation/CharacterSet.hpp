#pragma once

#include <string>
#include <string_view>

namespace platform::foundation {

// The original platform's whitespace set: the space separators (general category Zs) and
// CHARACTER TABULATION; line breaks are not in it.
bool isWhitespace(char32_t scalar);

// The text without the whitespace scalars at either end. Invalid UTF-8 is kept as it is.
std::string trimmingWhitespace(std::string_view text);

// The line breaks: U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isNewline(char32_t scalar);

// The text without whitespace and line breaks at either end. Invalid UTF-8 is kept as it is.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace platform::foundation
