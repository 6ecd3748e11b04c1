#include "ParlantoCore/SettingsStore/SettingsStore.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/LanguageCode.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "ParlantoCore/SettingsStore/CloudEndpoint.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/OwnerOnlyFile.hpp"

namespace parlanto::core {

// The content of the settings file and of the undo file.
struct SettingsStore::StoredSettings {
    std::int64_t version = 1;
    Settings settings;
    std::vector<DictionaryEntry> dictionary;
    std::optional<MigrationProvenance> wisprImport;

    ExportDocument document() const { return {.version = version, .settings = settings, .dictionary = dictionary}; }

    nlohmann::json json() const {
        nlohmann::json json = {{"version", version}, {"settings", settings}, {"dictionary", dictionary}};
        if (wisprImport) json["wisprImport"] = *wisprImport;
        return json;
    }

    // Pretty-printed with sorted keys, the form of the files.
    std::string encoded() const { return json().dump(2); }

    static StoredSettings decode(const std::string& data) {
        using namespace platform::foundation::JSONDecoding;
        const auto json = nlohmann::json::parse(data);
        StoredSettings stored;
        stored.version = decodeInteger(requiredValue(json, "version"));
        stored.settings = requiredValue(json, "settings").get<Settings>();
        for (const auto& entry : decodeArray(requiredValue(json, "dictionary"))) {
            stored.dictionary.push_back(entry.get<DictionaryEntry>());
        }
        if (const auto provenance = optionalValue(json, "wisprImport")) {
            stored.wisprImport = provenance->get().get<MigrationProvenance>();
        }
        return stored;
    }
};

namespace {

constexpr std::uint64_t allowedModifiers = 0x9e0000;
constexpr std::uint16_t highestKeyCode = 126;
// The undo file's record of the settings file as the import left it.
constexpr const char* importedDigestKey = "importedDigest";

const std::string invalidDocument = "Ungültige Einstellungen oder Wörterbucheinträge";
const std::string invalidShortcut = "Ungültiges Tastenkürzel";

bool isValidEntry(const DictionaryEntry& entry) {
    return !entry.id.empty() && !platform::foundation::trimmingWhitespaceAndNewlines(entry.phrase).empty() &&
           platform::foundation::graphemeCount(entry.phrase) <= SettingsStore::maximumPhraseCharacters &&
           (!entry.replacement || entry.replacement->size() <= SettingsStore::maximumReplacementBytes);
}

bool isValidShortcut(const Shortcut& shortcut) {
    if ((shortcut.modifiers & ~allowedModifiers) != 0) return false;
    return shortcut.keyCode ? *shortcut.keyCode <= highestKeyCode : shortcut.modifiers != 0;
}

// Every shortcut of the settings keeps the recorder's rule; a stored file from before the rule is
// still read, and refused only when it is written again.
void checkRecordable(const Settings& settings, const std::string& message) {
    std::vector<std::pair<Shortcut, bool>> shortcuts{{settings.shortcut, false}};
    if (const auto& bindings = settings.shortcutBindings) {
        for (const auto* list : {&bindings->holdExtras, &bindings->handsFree, &bindings->copyLast, &bindings->pasteLast}) {
            for (const auto& shortcut : *list) shortcuts.emplace_back(shortcut, false);
        }
        for (const auto& shortcut : bindings->cancel) shortcuts.emplace_back(shortcut, true);
    }
    if (!std::all_of(shortcuts.begin(), shortcuts.end(),
                     [](const auto& item) { return SettingsStore::isRecordable(item.first, item.second); })) {
        throw VoiceError::message(message);
    }
}

void writeFile(const std::filesystem::path& url, const std::string& bytes) {
    platform::foundation::OwnerOnlyFile::createFolder(url.parent_path());
    platform::foundation::AtomicFile::write(url, bytes, 0600);
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path url) : url_(std::move(url)) {
    // Copies of the settings and of the undo file that a write cut short left behind.
    platform::foundation::AtomicFile::removeStaleCopies(url_);
    platform::foundation::AtomicFile::removeStaleCopies(undoURL());
}

std::filesystem::path SettingsStore::undoURL() const { return url_.parent_path() / "wispr-import-undo.json"; }

void SettingsStore::validate(const ExportDocument& document) {
    if (document.version != 1) throw VoiceError::message("Unbekannte Exportversion");
    const auto& languages = document.settings.languages;
    if (languages.empty() || languages.size() > SettingsStore::maximumLanguages ||
        !std::all_of(languages.begin(), languages.end(), [](const std::string& code) { return isLanguageCode(code); })) {
        throw VoiceError::message(invalidDocument);
    }
    if (document.dictionary.size() > SettingsStore::maximumEntries) throw VoiceError::message(invalidDocument);
    std::set<std::string> ids;
    for (const auto& entry : document.dictionary) {
        if (!ids.insert(entry.id).second) throw VoiceError::message(invalidDocument);
    }
    if (!std::all_of(document.dictionary.begin(), document.dictionary.end(), isValidEntry)) {
        throw VoiceError::message(invalidDocument);
    }
    if (!isAllowedCloudEndpoint(document.settings.cloudEndpoint)) {
        throw VoiceError::message("Cloud-Endpunkt muss HTTPS oder eine lokale Adresse sein");
    }
    auto shortcuts = document.settings.shortcutBindings ? document.settings.shortcutBindings->all() : std::vector<Shortcut>();
    shortcuts.push_back(document.settings.shortcut);
    if (shortcuts.size() > SettingsStore::maximumShortcuts) throw VoiceError::message(invalidShortcut);
    if (!std::all_of(shortcuts.begin(), shortcuts.end(), isValidShortcut)) throw VoiceError::message(invalidShortcut);
}

bool SettingsStore::isRecordable(const Shortcut& shortcut, bool cancels) {
    constexpr std::uint16_t escape = 53;
    if (!shortcut.keyCode || (shortcut.modifiers & allowedModifiers) != 0) return true;
    return cancels && *shortcut.keyCode == escape;
}

SettingsStore::StoredSettings SettingsStore::stored() const {
    std::error_code error;
    if (!std::filesystem::exists(url_, error) && !error) return StoredSettings();
    // Whoever owns the file chooses where dictations go.
    if (platform::foundation::OwnerOnlyFile::belongsToAnotherUser(url_)) {
        throw VoiceError::message("Die Einstellungsdatei gehört einem anderen Benutzer und wird nicht gelesen.");
    }
    auto stored = StoredSettings::decode(platform::foundation::readData(url_));
    validate(stored.document());
    return stored;
}

void SettingsStore::write(const ExportDocument& document, const std::optional<MigrationProvenance>& provenance) {
    validate(document);
    checkRecordable(document.settings, invalidShortcut);
    const StoredSettings stored{document.version, document.settings, document.dictionary, provenance};
    writeFile(url_, stored.encoded());
}

ExportDocument SettingsStore::load() {
    std::lock_guard lock(mutex_);
    return stored().document();
}

void SettingsStore::save(const ExportDocument& document) {
    std::lock_guard lock(mutex_);
    write(document, stored().wisprImport);
}

MigrationResult SettingsStore::applyWisprImport(const WisprMigrationService& service) {
    std::lock_guard lock(mutex_);
    const auto current = stored();
    auto application = service.apply(current.document(), current.wisprImport.value_or(MigrationProvenance()));
    if (!application.result.preview.errors.empty()) return std::move(application.result);
    validate(application.document);
    checkRecordable(application.document.settings, invalidShortcut);

    const StoredSettings imported{application.document.version, application.document.settings,
                                  application.document.dictionary, application.provenance};
    auto undo = current.json();
    undo[importedDigestKey] = platform::crypto::SHA256::hexDigest(imported.encoded());
    writeFile(undoURL(), undo.dump(2));
    writeFile(url_, imported.encoded());
    return std::move(application.result);
}

void SettingsStore::undoWisprImport() {
    std::lock_guard lock(mutex_);
    const auto data = platform::foundation::readData(undoURL());
    const auto previous = StoredSettings::decode(data);
    const auto json = nlohmann::json::parse(data);
    const auto digest = json.find(importedDigestKey);
    const auto current = stored().encoded();
    const bool untouched = digest != json.end() && *digest == platform::crypto::SHA256::hexDigest(current);
    if (!untouched && current != previous.encoded()) {
        throw VoiceError::message(
            "Der Wispr-Flow-Import kann nicht mehr rückgängig gemacht werden, weil die Einstellungen seitdem geändert "
            "wurden. Deine aktuellen Einstellungen bleiben erhalten.");
    }
    write(previous.document(), previous.wisprImport);
}

void SettingsStore::exportTo(const std::filesystem::path& url) {
    std::lock_guard lock(mutex_);
    platform::foundation::AtomicFile::write(url, nlohmann::json(stored().document()).dump(2), 0600);
}

ExportDocument SettingsStore::importDocument(const std::filesystem::path& url) {
    std::lock_guard lock(mutex_);
    auto document = nlohmann::json::parse(platform::foundation::readData(url)).get<ExportDocument>();
    // A foreign file may name an endpoint, but only the user switches sending dictations to it on.
    document.settings.cloudEnabled = false;
    validate(document);
    checkRecordable(document.settings,
                    "Die Datei legt eine einzelne Taste ohne Strg, Alt, Umschalt oder Super als Tastenkürzel fest. Sie "
                    "würde in allen Apps abgefangen. Es wurde nichts importiert.");
    return document;
}

}  // namespace parlanto::core
