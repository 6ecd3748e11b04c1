#pragma once

#include <string>
#include <string_view>

namespace platform::foundation {

// The original platform's whitespace set: the space separators (general category Zs) and
// CHARACTER TABULATION; line breaks are not in it.
bool isWhitespace(char32_t scalar);

// Whitespace plus the line breaks: line feed to carriage return, next line, and the line and
// paragraph separators.
bool isWhitespaceOrNewline(char32_t scalar);

// The text without the whitespace scalars (or also line breaks) at either end. Invalid UTF-8 is
// kept as it is.
std::string trimmingWhitespace(std::string_view text);
std::string trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace platform::foundation
