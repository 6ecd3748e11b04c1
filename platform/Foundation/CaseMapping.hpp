#pragma once

#include <string>
#include <string_view>

namespace platform::foundation {

// The original platform's lower-casing of a string: every scalar replaced by its full Unicode
// lower-case mapping (one scalar may become several), independent of locale and of the
// surrounding scalars. Invalid byte sequences become U+FFFD.
std::string lowercased(std::string_view text);

// Only the ASCII letters A-Z lower-cased, every other byte kept: for protocol tokens, header
// values and file names, which compare without regard to ASCII case.
std::string asciiLowercased(std::string_view text);

// The same for the full upper-case mapping ("ß" becomes "SS").
std::string uppercased(std::string_view text);

// Full Unicode case folding, the comparison form of case-insensitive matching ("Straße" and
// "STRASSE" fold alike). Invalid byte sequences become U+FFFD.
std::string caseFolded(std::string_view text);

}  // namespace platform::foundation
