#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::compression {

// A stream that does not inflate; its text is the description a caller passes on.
class CompressionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Inflates a whole raw DEFLATE stream (RFC 1951: no zlib header, no checksum). The stream must end
// with its final block and fill the buffer: damaged, truncated or trailing data is a
// CompressionError.
std::string inflateRaw(std::string_view compressed);

}  // namespace platform::compression
