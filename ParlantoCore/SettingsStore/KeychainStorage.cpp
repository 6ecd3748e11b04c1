#include "ParlantoCore/SettingsStore/KeychainStorage.hpp"

#include <unicode/utf8.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::core {
namespace {

using namespace platform::keychain;

// Decodes the UTF-8 scalars of `text` into `visit`; false when the text is not valid UTF-8.
template <typename Visit>
bool forEachScalar(const std::string& text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t offset = 0; offset < length;) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) return false;
        visit(static_cast<char32_t>(scalar));
    }
    return true;
}

}  // namespace

KeychainStorage::KeychainStorage(std::string service, std::string account)
    : KeychainStorage(std::move(service), std::move(account), Keychain::system()) {}

KeychainStorage::KeychainStorage(std::string service, std::string account, Keychain& keychain)
    : service_(std::move(service)), account_(std::move(account)), keychain_(&keychain) {}

void KeychainStorage::check(OSStatus status) {
    if (status != errSecSuccess) {
        throw VoiceError::message("Schlüsselbund-Zugriff fehlgeschlagen (" + std::to_string(status) + ")");
    }
}

std::optional<std::string> KeychainStorage::key() const {
    std::optional<std::string> data;
    const auto status = keychain_->copyMatching(query(), data);
    if (status == errSecItemNotFound) return std::nullopt;
    check(status);
    if (!data || !forEachScalar(*data, [](char32_t) {})) {
        throw VoiceError::message("API-Schlüssel im Schlüsselbund ist nicht lesbar");
    }
    return data;
}

void KeychainStorage::setKey(const std::string& key) const {
    if (platform::foundation::trimmingWhitespaceAndNewlines(key).empty()) {
        deleteKey();
        return;
    }
    bool clean = true;
    const bool valid = forEachScalar(key, [&](char32_t scalar) {
        clean = clean && !platform::foundation::isControl(scalar) && !platform::foundation::isNewline(scalar);
    });
    if (!valid || !clean) {
        throw VoiceError::message(
            "Der API-Schlüssel darf keine Zeilenumbrüche oder Steuerzeichen enthalten. Bitte den Schlüssel erneut einfügen.");
    }
    auto status = keychain_->update(query(), key);
    if (status == errSecItemNotFound) status = keychain_->add(query(), key);
    check(status);
}

void KeychainStorage::deleteKey() const {
    const auto status = keychain_->deleteItem(query());
    if (status != errSecItemNotFound) check(status);
}

}  // namespace parlanto::core
