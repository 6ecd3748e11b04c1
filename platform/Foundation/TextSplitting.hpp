#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

// The runs of a text between whitespace and line breaks (`isWhitespaceOrNewline`), in order; views
// into the text. Invalid UTF-8 bytes count as part of a run.
std::vector<std::string_view> splitAtWhitespace(std::string_view text);

// The lines of a text, split at every line break (`isNewline`; CR LF is one break), empty lines
// kept: "a\n" gives "a" and "". Views into the text.
std::vector<std::string_view> lines(std::string_view text);

// The text without any whitespace or line break.
std::string removingWhitespace(std::string_view text);

}  // namespace platform::foundation
