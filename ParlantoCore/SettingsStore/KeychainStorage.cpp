/*
 * Reads, replaces and removes one password item, which `query()` names anew on each call. Nothing
 * is cached, so a change made elsewhere in the keychain shows at the next read. `check()` turns a
 * failed status into a message for the user, and the methods deal with `errSecItemNotFound` before
 * they call it, because there it would count as a failed access.
 */
#include "ParlantoCore/SettingsStore/KeychainStorage.hpp"

#include <algorithm>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {

using namespace platform::keychain;

KeychainStorage::KeychainStorage(std::string service, std::string account)
    : KeychainStorage(std::move(service), std::move(account), Keychain::system()) {}

// The keychain is held by pointer and not owned, so it must outlive this object.
KeychainStorage::KeychainStorage(std::string service, std::string account, Keychain& keychain)
    : service_(std::move(service)), account_(std::move(account)), keychain_(&keychain) {}

void KeychainStorage::check(OSStatus status) {
    // Told apart, so that a stored key is never asked for again; no status numbers.
    switch (status) {
    case errSecSuccess: return;
    case errSecInteractionNotAllowed:
        throw VoiceError::message("Der Schlüsselbund ist gesperrt. Bitte entsperre ihn und versuche es erneut.");
    case errSecNotAvailable:
        throw VoiceError::message("Der Schlüsselbund antwortet nicht. Bitte prüfe, ob er läuft, und versuche es erneut.");
    default: throw VoiceError::message("Schlüsselbund-Zugriff fehlgeschlagen.");
    }
}

std::optional<std::string> KeychainStorage::key() const {
    std::optional<std::string> data;
    const auto status = keychain_->copyMatching(query(), data);
    if (status == errSecItemNotFound) return std::nullopt;
    check(status);
    if (!data || !platform::foundation::isValidUTF8(*data)) {
        throw VoiceError::message("API-Schlüssel im Schlüsselbund ist nicht lesbar");
    }
    return data;
}

void KeychainStorage::setKey(const std::string& key) const {
    // Trimming serves this test alone. A key of two spaces removes the item, while "abc" followed
    // by a line break passes on and is refused below, not shortened.
    if (platform::foundation::trimmingWhitespaceAndNewlines(key).empty()) {
        deleteKey();
        return;
    }
    const auto scalars = platform::foundation::unicodeScalars(key);
    const bool clean = platform::foundation::isValidUTF8(key) &&
                       std::none_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
                           return platform::foundation::isControl(scalar) || platform::foundation::isNewline(scalar);
                       });
    if (!clean) {
        throw VoiceError::message(
            "Der API-Schlüssel darf keine Zeilenumbrüche oder Steuerzeichen enthalten. Bitte den Schlüssel erneut einfügen.");
    }
    // Updating first replaces an existing item; one is added only when there is none. The status
    // of the addition then takes the place of the not-found, so `check()` judges the step that
    // counted.
    auto status = keychain_->update(query(), key);
    if (status == errSecItemNotFound) status = keychain_->add(query(), key);
    check(status);
}

void KeychainStorage::deleteKey() const {
    const auto status = keychain_->deleteItem(query());
    if (status != errSecItemNotFound) check(status);
}

}  // namespace parlanto::core
