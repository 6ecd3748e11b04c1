/*
 * Compresses with zlib into raw DEFLATE, either in one call from a whole string or piecewise from
 * a repeated line. In both, the negative window bits (-15) select a stream without header and
 * checksum, with a 32 KB window.
 */
#include "tests/support/RawDeflateWriter.hpp"

#include <zlib.h>

namespace testsupport {

std::string deflateRaw(const std::string& bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single Z_FINISH call is enough; the string is
    // then cut to what was written.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string deflateRawRepeated(const std::string& line, std::size_t count) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    char buffer[1 << 16];
    const auto drain = [&](int flush) {
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            // A completely filled buffer may mean that more output is pending, so the loop goes on
            // until a call leaves room.
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    for (std::size_t i = 0; i < count; ++i) {
        // Set anew each round, because deflate moves next_in forward and counts avail_in down to
        // zero.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(line.data()));
        stream.avail_in = static_cast<uInt>(line.size());
        drain(Z_NO_FLUSH);
    }
    drain(Z_FINISH);
    deflateEnd(&stream);
    return out;
}

}  // namespace testsupport
