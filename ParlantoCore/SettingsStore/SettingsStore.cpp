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
#include "platform/Log/OSLog.hpp"

namespace parlanto::core {

// The content of the settings file and of the undo file.
struct SettingsStore::StoredSettings {
    std::int64_t version = 1;
    Settings settings;
    std::vector<DictionaryEntry> dictionary;
    std::optional<MigrationProvenance> wisprImport;
    // The shortcuts of a file from before the recorder's rule that reading left out, for the log.
    std::vector<std::string> droppedShortcuts;

    ExportDocument document() const { return {.version = version, .settings = settings, .dictionary = dictionary}; }

    nlohmann::json json() const {
        nlohmann::json json = {{"version", version}, {"settings", settings}, {"dictionary", dictionary}};
        if (wisprImport) json["wisprImport"] = *wisprImport;
        return json;
    }

    // Pretty-printed with sorted keys, the form of the files.
    std::string encoded() const { return json().dump(2); }

    static StoredSettings decode(const std::string& data);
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

// Takes out the shortcuts that break the recorder's rule, which a file of an earlier version may
// hold: left in, a bare key would be taken from every application, and every save would be refused.
// The main shortcut returns to its default, a further one is removed. Names those it took out.
std::vector<std::string> dropUnrecordable(Settings& settings) {
    std::vector<std::string> dropped;
    if (!SettingsStore::isRecordable(settings.shortcut, false)) {
        dropped.push_back(settings.shortcut.label() + " (dictation)");
        settings.shortcut = Settings().shortcut;
        settings.importedWisprShortcut = false;
    }
    if (auto& bindings = settings.shortcutBindings) {
        const std::pair<std::vector<Shortcut>*, const char*> lists[] = {
            {&bindings->holdExtras, "dictation"}, {&bindings->handsFree, "hands-free"}, {&bindings->cancel, "cancel"},
            {&bindings->copyLast, "copy last"},   {&bindings->pasteLast, "paste last"}};
        for (const auto& [list, action] : lists) {
            const bool cancels = list == &bindings->cancel;
            std::erase_if(*list, [&, action = action](const Shortcut& shortcut) {
                if (SettingsStore::isRecordable(shortcut, cancels)) return false;
                dropped.push_back(shortcut.label() + " (" + action + ")");
                return true;
            });
        }
    }
    return dropped;
}

// Every shortcut of a document written or imported keeps the recorder's rule.
void checkRecordable(Settings settings, const std::string& message) {
    if (!dropUnrecordable(settings).empty()) throw VoiceError::message(message);
}

void writeFile(const std::filesystem::path& url, const std::string& bytes) {
    platform::foundation::OwnerOnlyFile::createFolder(url.parent_path());
    platform::foundation::AtomicFile::write(url, bytes, 0600);
}

}  // namespace

SettingsStore::StoredSettings SettingsStore::StoredSettings::decode(const std::string& data) {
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
    stored.droppedShortcuts = dropUnrecordable(stored.settings);
    return stored;
}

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
    const auto current = stored();
    if (!current.droppedShortcuts.empty()) {
        static const platform::log::OSLog log("com.tarvello.Parlanto", "settings");
        std::string names;
        for (const auto& name : current.droppedShortcuts) names += (names.empty() ? "" : ", ") + name;
        log.log(platform::log::OSLogType::error,
                url_.string() + ": left out the shortcuts " + names +
                    ", each a key without a modifier, which would be taken from every application; the next save "
                    "writes the file without them");
    }
    return current.document();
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
