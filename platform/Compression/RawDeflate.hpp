#pragma once

#include <cstddef>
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
// with its final block and fill the buffer: damaged, truncated or trailing data, or an output
// longer than `maximumBytes` (found as it grows, never held in full), is a CompressionError.
std::string inflateRaw(std::string_view compressed, std::size_t maximumBytes);

}  // namespace platform::compression
