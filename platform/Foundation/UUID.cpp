/*
 * Makes, parses and prints 16-byte identifiers. New ones are filled with random bytes and then
 * stamped with version and variant; parsed ones keep their bits as given, whatever version they
 * state. Parsing takes either letter case and printing gives upper case, so a round trip can
 * change the text but not the value.
 */
#include "platform/Foundation/UUID.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace platform::foundation {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

// 122 random bits from the kernel for each identifier: no state in the process that a fork copies
// or that two launches could share.
UUID::UUID() {
    // Continues after a short or interrupted read, so no byte stays unset.
    for (std::size_t filled = 0; filled < bytes_.size();) {
        const auto count = ::getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
        filled += static_cast<std::size_t>(count);
    }
    // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xAB turns into
    // 0x4B, 0xFF into 0xBF.
    bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);
    bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::optional<UUID> UUID::fromString(const std::string& text) {
    // 32 digits and four dashes. This length also keeps the second digit's read in bounds, as the
    // last pair sits at 34 and 35.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[++i]);
        if (high < 0 || low < 0 || isDashPosition(i)) return std::nullopt;
        bytes[next++] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0F];
    }
    return text;
}

}  // namespace platform::foundation
