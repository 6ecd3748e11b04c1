/*
 * Binds the keychain interface to the desktop's Secret Service through one object, built on the
 * first call to system() and shared by later ones.
 */
#include "platform/Keychain/Keychain.hpp"

#include "platform/Keychain/SecretServiceKeychain.hpp"

namespace platform::keychain {

Keychain& Keychain::system() {
    static SecretServiceKeychain keychain;
    return keychain;
}

}  // namespace platform::keychain
