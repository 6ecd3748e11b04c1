#pragma once

#include <optional>
#include <string>

#include "platform/Keychain/Keychain.hpp"

namespace parlanto::core {

// One secret text in the user's keyring, as a generic password item named by service and account:
// the cloud formatter's API key (service "com.tarvello.Parlanto", account "cloud-api-key"). Holds no
// state of its own; failures throw `VoiceError`, a missing item is never one.
class KeychainStorage {
public:
    KeychainStorage(std::string service, std::string account);
    KeychainStorage(std::string service, std::string account, platform::keychain::Keychain& keychain);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    // The stored key, or nothing when there is no item.
    std::optional<std::string> key() const;
    // Stores the key exactly as given, replacing a stored one. A key that is empty after trimming
    // white space and line breaks removes the item instead; one that contains a line break or another
    // control character is refused.
    void setKey(const std::string& key) const;
    void deleteKey() const;

private:
    platform::keychain::GenericPasswordQuery query() const { return {service_, account_}; }
    static void check(platform::keychain::OSStatus status);

    std::string service_;
    std::string account_;
    platform::keychain::Keychain* keychain_;
};

}  // namespace parlanto::core
