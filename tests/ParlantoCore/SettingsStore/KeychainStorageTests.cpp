#include <gtest/gtest.h>

#include <functional>

#include "ParlantoCore/SettingsStore/KeychainStorage.hpp"
#include "platform/Keychain/MemoryKeychain.hpp"
#include "tests/support/VoiceErrorText.hpp"

namespace parlanto::core {
namespace {

using testsupport::voiceErrorText;

using platform::keychain::MemoryKeychain;

class KeychainStorageTest : public ::testing::Test {
protected:
    std::optional<std::string> stored() const {
        const auto items = keychain.items();
        const auto found = items.find({"com.tarvello.Parlanto", "cloud-api-key"});
        if (found == items.end()) return std::nullopt;
        return found->second;
    }

    MemoryKeychain keychain;
    KeychainStorage storage{"com.tarvello.Parlanto", "cloud-api-key", keychain};
};

TEST_F(KeychainStorageTest, StoresExactlyWhatWasGivenAndRemovesOnBlank) {
    EXPECT_EQ(storage.key(), std::nullopt);
    storage.setKey("  sk-1  ");
    EXPECT_EQ(storage.key(), "  sk-1  ");
    storage.setKey("sk-2");  // replaces
    EXPECT_EQ(stored(), "sk-2");
    EXPECT_EQ(keychain.items().size(), 1u);

    storage.setKey(" \n\t ");
    EXPECT_EQ(storage.key(), std::nullopt);
    EXPECT_NO_THROW(storage.setKey(""));  // removing what is not there is no error
    EXPECT_NO_THROW(storage.deleteKey());
}

TEST_F(KeychainStorageTest, RefusesKeysWithLineBreaksOrControlCharacters) {
    storage.setKey("sk-old");
    for (const std::string& key : std::vector<std::string>{"sk-1\n", "sk\r\n1", std::string("sk\0" "1", 4), "sk\x1b" "1", "sk\xE2\x80\xA8" "1",
                                  "sk\xE2\x80\x8B" "1", "sk\xFF"}) {
        EXPECT_EQ(voiceErrorText([&] { storage.setKey(key); }),
                  "Der API-Schlüssel darf keine Zeilenumbrüche oder Steuerzeichen enthalten. Bitte den Schlüssel erneut "
                  "einfügen.");
        EXPECT_EQ(stored(), "sk-old");
    }
}

// A locked keyring and one that does not answer are told apart from a missing key and from each
// other, in words rather than status numbers.
TEST_F(KeychainStorageTest, FailuresSayWhatHappened) {
    using namespace platform::keychain;
    for (const auto& [status, failed] : std::initializer_list<std::pair<OSStatus, const char*>>{
             {errSecInteractionNotAllowed, "Der Schlüsselbund ist gesperrt. Bitte entsperre ihn und versuche es erneut."},
             {errSecNotAvailable, "Der Schlüsselbund antwortet nicht. Bitte prüfe, ob er läuft, und versuche es erneut."},
             {errSecDuplicateItem, "Schlüsselbund-Zugriff fehlgeschlagen."}}) {
        keychain.setFailure(status);
        EXPECT_EQ(voiceErrorText([&] { storage.key(); }), failed);
        EXPECT_EQ(voiceErrorText([&] { storage.setKey("sk"); }), failed);
        EXPECT_EQ(voiceErrorText([&] { storage.deleteKey(); }), failed);
    }

    keychain.setFailure(platform::keychain::errSecSuccess);
    keychain.add({"com.tarvello.Parlanto", "cloud-api-key"}, "\xC3\x28");
    EXPECT_EQ(voiceErrorText([&] { storage.key(); }), "API-Schlüssel im Schlüsselbund ist nicht lesbar");
    keychain.update({"com.tarvello.Parlanto", "cloud-api-key"}, "");
    EXPECT_EQ(storage.key(), "");  // stored empty data is the empty text
}

}  // namespace
}  // namespace parlanto::core
