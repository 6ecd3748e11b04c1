/*
 * Round-trips text through a test deflater and the inflater, then pins the exact error text for
 * outputs over the limit and for damaged streams. The failure helper turns a refusal into a
 * string, so the refusal tests are plain string comparisons.
 */
#include "platform/Compression/RawDeflate.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "tests/support/RawDeflateWriter.hpp"

namespace platform::compression {
namespace {

using testsupport::deflateRaw;

constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

// An unexpected success comes back as "inflated" and so shows as a mismatch. Exceptions of other
// types are not caught and fail the test.
std::string failure(const std::string& bytes, std::size_t maximumBytes = unbounded) {
    try {
        inflateRaw(bytes, maximumBytes);
    } catch (const CompressionError& error) {
        return error.what();
    }
    return "inflated";
}

TEST(RawDeflate, InflatesWholeStreamsLargerThanOneChunk) {
    std::string text;
    // The numbers run through 0 to 999 in a scrambled order, which brings the text to about 675
    // kB.
    for (int i = 0; i < 40000; ++i) text += "word" + std::to_string(i * 7919 % 1000) + "\tˈwɜːd\n";
    EXPECT_EQ(inflateRaw(deflateRaw(text), unbounded), text);
    // The limit is inclusive: an output of exactly that size passes, as does an empty output with
    // a limit of 0.
    EXPECT_EQ(inflateRaw(deflateRaw(text), text.size()), text);
    EXPECT_EQ(inflateRaw(deflateRaw(""), 0), "");
}

TEST(RawDeflate, StopsAnOutputPastItsLimitAsItGrows) {
    EXPECT_EQ(failure(deflateRaw("abc"), 2), "The data couldn’t be decompressed: output larger than 2 bytes");
    // 64 MiB from 64 KiB: refused once the first MiB is out.
    const auto bomb = testsupport::deflateRawRepeated(std::string(1 << 20, '\0'), 64);
    EXPECT_EQ(failure(bomb, 1 << 20), "The data couldn’t be decompressed: output larger than 1048576 bytes");
}

TEST(RawDeflate, RefusesDamagedTruncatedAndPaddedStreams) {
    const auto stream = deflateRaw(std::string(5000, 'a') + "bcd");
    const std::string prefix = "The data couldn’t be decompressed: ";
    // The last row gives its length of 6 explicitly, because a string built from the bare literal
    // would end at the first zero byte.
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"", prefix + "truncated stream"},
        {stream.substr(0, stream.size() - 2), prefix + "truncated stream"},
        {stream + "x", prefix + "data after the end of the stream"},
        {"\xff\xff\xff\xff", prefix + "invalid block type"},
        // A stream with a zlib header is not raw.
        {std::string("x\x9c\x03\x00\x00\x00", 6), prefix + "invalid stored block lengths"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.bytes), c.message) << c.message;
}

}  // namespace
}  // namespace platform::compression
