/*
 * Decompresses in a loop that hands zlib an empty 64 KiB chunk each round, checks what came out
 * against the limit and only then appends it. The loop ends on the first status other than Z_OK.
 * The stream is then released, and the final status and the count of unread input decide between
 * the result and a CompressionError.
 */
#include "platform/Compression/RawDeflate.hpp"

#include <zlib.h>

#include <array>
#include <limits>

namespace platform::compression {

namespace {

// A negative value tells zlib to expect no header or checksum; 15 is the largest window, 32 KiB.
constexpr int rawWindowBits = -15;

std::string failure(const z_stream& stream, int status) {
    const std::string detail = stream.msg ? stream.msg : zError(status);
    return "The data couldn’t be decompressed: " + detail;
}

}  // namespace

std::string inflateRaw(std::string_view compressed, std::size_t maximumBytes) {
    // `avail_in` is a uInt, so a larger size would be cut by the cast below.
    if (compressed.size() > std::numeric_limits<uInt>::max()) {
        throw CompressionError("The data couldn’t be decompressed: input too large");
    }
    z_stream stream{};
    if (inflateInit2(&stream, rawWindowBits) != Z_OK) throw CompressionError(failure(stream, Z_MEM_ERROR));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());

    std::string output;
    std::array<char, 1 << 16> chunk;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const auto produced = chunk.size() - stream.avail_out;
        // `output` never exceeds the limit, so the subtraction can't wrap. With a limit of 100000,
        // a full first chunk of 65536 leaves 34464, and a second chunk of 40000 throws.
        if (produced > maximumBytes - output.size()) {
            inflateEnd(&stream);
            throw CompressionError("The data couldn’t be decompressed: output larger than " +
                                   std::to_string(maximumBytes) + " bytes");
        }
        output.append(chunk.data(), produced);
        // No progress with input left over means the stream is cut short.
        if (status == Z_BUF_ERROR || (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)) {
            status = Z_BUF_ERROR;
        }
    }
    const auto left = stream.avail_in;
    // Built before `inflateEnd`, while the stream's state still exists.
    std::string message = status == Z_STREAM_END ? "" : failure(stream, status);
    inflateEnd(&stream);
    if (status == Z_BUF_ERROR) throw CompressionError("The data couldn’t be decompressed: truncated stream");
    if (status != Z_STREAM_END) throw CompressionError(message);
    if (left != 0) throw CompressionError("The data couldn’t be decompressed: data after the end of the stream");
    return output;
}

}  // namespace platform::compression
