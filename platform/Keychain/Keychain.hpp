#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::keychain {

// Result codes of keychain calls, as the original platform numbers them.
using OSStatus = std::int32_t;
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecDuplicateItem = -25299;
// The keyring cannot be reached.
inline constexpr OSStatus errSecNotAvailable = -25291;
// The keyring is locked and may not ask the user.
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;

// A generic password item, named by its service and account.
struct GenericPasswordQuery {
    std::string service;
    std::string account;
};

// The user's keychain of generic password items. Each call returns a status code; a failure never
// throws. Safe to use from any thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The item's data when the status is errSecSuccess.
    virtual OSStatus copyMatching(const GenericPasswordQuery& query, std::optional<std::string>& data) = 0;
    // Replaces the data of an existing item; errSecItemNotFound when there is none.
    virtual OSStatus update(const GenericPasswordQuery& query, const std::string& data) = 0;
    // Adds an item that stays on this device and is readable only while the keyring is unlocked;
    // errSecDuplicateItem when one exists.
    virtual OSStatus add(const GenericPasswordQuery& query, const std::string& data) = 0;
    virtual OSStatus deleteItem(const GenericPasswordQuery& query) = 0;

    // The user's keyring: the Secret Service of the desktop session.
    static Keychain& system();
};

}  // namespace platform::keychain
