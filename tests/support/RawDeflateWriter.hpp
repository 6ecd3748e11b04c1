#pragma once

#include <string>

namespace testsupport {

// The bytes as one raw DEFLATE stream (no zlib header or checksum), as the library's compressed
// data files are written.
std::string deflateRaw(const std::string& bytes);

}  // namespace testsupport
