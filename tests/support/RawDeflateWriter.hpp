#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// The bytes as one raw DEFLATE stream (no zlib header or checksum), as the library's compressed
// data files are written.
std::string deflateRaw(const std::string& bytes);
// A small stream that inflates to `line` repeated `count` times, made without holding the output.
std::string deflateRawRepeated(const std::string& line, std::size_t count);

}  // namespace testsupport
