#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::foundation {

// The bytes of standard base64 text ("A-Z", "a-z", "0-9", "+", "/", padded with "=" to a multiple
// of four characters). With `ignoreUnknownCharacters` every other character (line breaks, blanks)
// is skipped first; without it, any is an error. Nothing for text that is not base64: a length
// that is not a multiple of four, padding other than one or two "=" at the very end, or bits
// set after the last whole byte.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text, bool ignoreUnknownCharacters);

}  // namespace platform::foundation
