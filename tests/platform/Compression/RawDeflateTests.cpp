#include "platform/Compression/RawDeflate.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/RawDeflateWriter.hpp"

namespace platform::compression {
namespace {

using testsupport::deflateRaw;

std::string failure(const std::string& bytes) {
    try {
        inflateRaw(bytes);
    } catch (const CompressionError& error) {
        return error.what();
    }
    return "inflated";
}

TEST(RawDeflate, InflatesWholeStreamsLargerThanOneChunk) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += "word" + std::to_string(i * 7919 % 1000) + "\tˈwɜːd\n";
    EXPECT_EQ(inflateRaw(deflateRaw(text)), text);
    EXPECT_EQ(inflateRaw(deflateRaw("")), "");
}

TEST(RawDeflate, RefusesDamagedTruncatedAndPaddedStreams) {
    const auto stream = deflateRaw(std::string(5000, 'a') + "bcd");
    const std::string prefix = "The data couldn’t be decompressed: ";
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
