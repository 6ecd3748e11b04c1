#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::crypto {

// SHA-256 digests of byte strings.
namespace SHA256 {

std::array<std::uint8_t, 32> hash(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string hexDigest(std::string_view bytes);

}  // namespace SHA256

}  // namespace platform::crypto
