#pragma once

#include "platform/Keychain/Keychain.hpp"

namespace platform::keychain {

// Generic password items in the Secret Service (GNOME Keyring, KWallet) of the session's D-Bus,
// through libsecret, as items with the attributes "service" and "account" in the default
// collection. A keyring that cannot be reached or does not answer within 5 s gives
// errSecNotAvailable, a locked one errSecInteractionNotAllowed (it is never unlocked from here).
class SecretServiceKeychain : public Keychain {
public:
    OSStatus copyMatching(const GenericPasswordQuery& query, std::optional<std::string>& data) override;
    OSStatus update(const GenericPasswordQuery& query, const std::string& data) override;
    OSStatus add(const GenericPasswordQuery& query, const std::string& data) override;
    OSStatus deleteItem(const GenericPasswordQuery& query) override;
};

}  // namespace platform::keychain
