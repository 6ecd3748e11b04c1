#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "platform/Crypto/SHA256.hpp"

namespace platform::crypto {
namespace {

TEST(SHA256, KnownDigests) {
    EXPECT_EQ(SHA256::hexDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(SHA256::hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SHA256::hexDigest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Bytes, not a C string: a zero byte is hashed like any other.
    EXPECT_EQ(SHA256::hexDigest(std::string("a\0b", 3)), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
    const auto digest = SHA256::hash("abc");
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

// A file is read in slices: one over two of them hashes like the same bytes in memory.
TEST(SHA256, FileDigestsMatchInMemoryDigests) {
    const auto path = std::filesystem::temp_directory_path() / ("sha256-" + std::to_string(::getpid()));
    std::string bytes(2'500'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(SHA256::fileHexDigest(path), SHA256::hexDigest(bytes));
    std::filesystem::remove(path);
    EXPECT_THROW(SHA256::fileHexDigest(path), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace platform::crypto
