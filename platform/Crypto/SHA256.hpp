#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::crypto {

// SHA-256 digests of byte strings.
namespace SHA256 {

std::array<std::uint8_t, 32> hash(std::string_view bytes);
// The digest as 64 lower-case hexadecimal digits.
std::string hexDigest(std::string_view bytes);
// The same for a file's contents, read a megabyte at a time; std::filesystem::filesystem_error
// when it cannot be opened or read.
std::string fileHexDigest(const std::filesystem::path& file);

}  // namespace SHA256

}  // namespace platform::crypto
