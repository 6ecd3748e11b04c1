/*
 * Computes SHA-256 digests through OpenSSL, in one call for bytes in memory and piece by piece for
 * files, so a large file is never held in memory whole. Both hexadecimal forms share one
 * formatter.
 */
#include "platform/Crypto/SHA256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace platform::crypto::SHA256 {
namespace {

constexpr std::size_t fileChunk = 1'048'576;

// Writes the high four bits first, so the byte 0xa5 becomes "a5" and 0x07 keeps its leading zero.
std::string hexText(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

std::array<std::uint8_t, 32> hash(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

std::string hexDigest(std::string_view bytes) {
    const auto digest = hash(bytes);
    return hexText(digest.data(), digest.size());
}

std::string fileHexDigest(const std::filesystem::path& file) {
    const int handle = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        throw std::filesystem::filesystem_error("cannot open the file to hash", file,
                                                std::error_code(errno, std::generic_category()));
    }
    // The context is freed on each way out of the function, while the file handle is a plain
    // integer and has to be closed by hand.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(handle);
        throw std::runtime_error("SHA-256 failed");
    }
    std::vector<std::uint8_t> buffer(fileChunk);
    while (true) {
        const auto read = ::read(handle, buffer.data(), buffer.size());
        // A signal interrupted the read before it delivered data; nothing was consumed, so it is
        // simply repeated.
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) {
            // Taken before `close`, which may overwrite `errno`.
            const std::error_code error(errno, std::generic_category());
            ::close(handle);
            throw std::filesystem::filesystem_error("cannot read the file to hash", file, error);
        }
        // Zero means end of file; a short read is normal, and only the bytes received are hashed.
        if (read == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(read));
    }
    ::close(handle);
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    return hexText(digest, length);
}

}  // namespace platform::crypto::SHA256
