#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::foundation {

// A random (version 4) universally unique identifier; its text is upper-case canonical form.
class UUID {
public:
    UUID();
    static std::optional<UUID> fromString(const std::string& text);

    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;

private:
    explicit UUID(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

    std::array<std::uint8_t, 16> bytes_;
};

}  // namespace platform::foundation
