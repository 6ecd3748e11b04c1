#include "platform/Crypto/SHA256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace platform::crypto::SHA256 {

std::array<std::uint8_t, 32> hash(std::string_view bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        throw std::runtime_error("SHA-256 failed");
    }
    return digest;
}

std::string hexDigest(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const auto byte : hash(bytes)) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

}  // namespace platform::crypto::SHA256
