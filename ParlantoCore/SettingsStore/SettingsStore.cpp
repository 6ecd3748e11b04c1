/*
 * Keeps the settings, the dictionary and the record of a Wispr import together in one JSON file.
 * `stored()` reads it, leaves out the shortcuts and dictionary entries that may not stay, and
 * validates the rest; `write()` refuses a document instead of repairing it. Neither takes the
 * lock, so their callers hold `mutex_` from the first read to the last write. An import saves the
 * earlier state to a second file with a digest of the new one, and undo uses that digest to tell
 * whether the settings have changed since.
 */
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"

#include <algorithm>
#include <set>
#include <sstream>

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
    // What reading left out of a file of an earlier version, for the log: the shortcuts that break
    // a rule (each with its action and why) and the identifiers of the dictionary entries that
    // hold more than text.
    std::vector<std::string> droppedShortcuts;
    std::vector<std::string> droppedEntries;

    // The import record is not part of the document, so whoever writes a document back must supply
    // it separately, as `save()` does.
    ExportDocument document() const { return {.version = version, .settings = settings, .dictionary = dictionary}; }

    nlohmann::json json() const {
        nlohmann::json json = {{"version", version}, {"settings", settings}, {"dictionary", dictionary}};
        // Without an import the key is absent, not null. The two lists of dropped items are never
        // written.
        if (wisprImport) json["wisprImport"] = *wisprImport;
        return json;
    }

    // Pretty-printed with sorted keys, the form of the files.
    std::string encoded() const { return json().dump(2); }

    static StoredSettings decode(const std::string& data);
};

namespace {

// A bit outside this mask makes a shortcut invalid, and `isRecordable()` does not count it as a
// modifier.
constexpr std::uint64_t allowedModifiers = 0x9e0000;
constexpr std::uint16_t highestKeyCode = 126;
// The undo file's record of the settings file as the import left it.
constexpr const char* importedDigestKey = "importedDigest";

const std::string invalidDocument = "Ungültige Einstellungen oder Wörterbucheinträge";
const std::string invalidShortcut = "Ungültiges Tastenkürzel";

// The two limits count differently: the phrase in graphemes, so that a letter with a combining
// accent is one character, the replacement in bytes. An entry without a replacement is valid.
bool isValidEntry(const DictionaryEntry& entry) {
    return !entry.id.empty() && !platform::foundation::trimmingWhitespaceAndNewlines(entry.phrase).empty() &&
           platform::foundation::graphemeCount(entry.phrase) <= SettingsStore::maximumPhraseCharacters &&
           (!entry.replacement || entry.replacement->size() <= SettingsStore::maximumReplacementBytes) &&
           entry.holdsOnlyText();
}

// Why a shortcut breaks the store's rule on keys and modifiers, or nothing.
std::optional<std::string> invalidity(const Shortcut& shortcut) {
    // Key code 126 passes and 127 is refused. A shortcut without a key skips this test, since
    // modifiers alone can make a shortcut.
    if (shortcut.keyCode && *shortcut.keyCode > highestKeyCode) {
        return "key code " + std::to_string(*shortcut.keyCode) + " above " + std::to_string(highestKeyCode);
    }
    // Clearing the allowed bits leaves the unknown ones: 0x9e0001 leaves 0x1, and that remainder
    // is what the text names.
    if ((shortcut.modifiers & ~allowedModifiers) != 0) {
        std::ostringstream bits;
        bits << "unknown modifier bits 0x" << std::hex << (shortcut.modifiers & ~allowedModifiers);
        return bits.str();
    }
    if (!shortcut.keyCode && shortcut.modifiers == 0) return "neither a key nor a modifier";
    return std::nullopt;
}

bool isValidShortcut(const Shortcut& shortcut) { return !invalidity(shortcut); }

// Why a shortcut breaks a rule of the store (the recorder's among them), or nothing.
std::optional<std::string> refusal(const Shortcut& shortcut, bool cancels) {
    // This has to come first: `isRecordable()` accepts any shortcut without a key, even one that
    // has no modifier either.
    if (auto why = invalidity(shortcut)) return why;
    if (!SettingsStore::isRecordable(shortcut, cancels)) {
        return "a key without a modifier, which would be taken from every application";
    }
    return std::nullopt;
}

// Takes out the shortcuts that break a rule of the store, which a file of an earlier version may
// hold: left in, a bare key would be taken from every application, and every save would be refused.
// The main shortcut returns to its default, a further one is removed, and those beyond the most a
// document holds go from the end. Names those it took out, with their action and why.
std::vector<std::string> dropRefused(Settings& settings) {
    std::vector<std::string> dropped;
    const auto name = [](const Shortcut& shortcut, const char* action, const std::string& why) {
        return shortcut.label() + " (" + action + "): " + why;
    };
    if (const auto why = refusal(settings.shortcut, false)) {
        dropped.push_back(name(settings.shortcut, "dictation", *why));
        // The flag is cleared together with the shortcut, as the default that now stands here did
        // not come from the file.
        settings.shortcut = Settings().shortcut;
        settings.importedWisprShortcut = false;
    }
    if (auto& bindings = settings.shortcutBindings) {
        const std::pair<std::vector<Shortcut>*, const char*> lists[] = {
            {&bindings->holdExtras, "dictation"}, {&bindings->handsFree, "hands-free"}, {&bindings->cancel, "cancel"},
            {&bindings->copyLast, "copy last"},   {&bindings->pasteLast, "paste last"}};
        // The main shortcut counts towards the most a document holds.
        std::size_t kept = 1;
        // The order of the lists decides who keeps a place, because `kept` runs on from one list
        // to the next. Were the limit 3, the main shortcut and two valid entries in `holdExtras`
        // would fill it, and every shortcut in the later lists would go.
        for (const auto& [list, action] : lists) {
            const bool cancels = list == &bindings->cancel;
            std::erase_if(*list, [&, action = action](const Shortcut& shortcut) {
                auto why = refusal(shortcut, cancels);
                // Asked only of a shortcut that breaks no other rule, so a refused one takes no
                // place from those after it.
                if (!why && kept == SettingsStore::maximumShortcuts) {
                    why = "more than " + std::to_string(SettingsStore::maximumShortcuts) + " shortcuts";
                }
                if (!why) {
                    ++kept;
                    return false;
                }
                dropped.push_back(name(shortcut, action, *why));
                return true;
            });
        }
    }
    return dropped;
}

// Every shortcut of a document written or imported keeps the recorder's rule.
void checkRecordable(Settings settings, const std::string& message) {
    // `settings` is a copy, so what `dropRefused()` repairs is thrown away; all that counts is
    // whether it found anything.
    if (!dropRefused(settings).empty()) throw VoiceError::message(message);
}

void writeFile(const std::filesystem::path& url, const std::string& bytes) {
    // The folder is created before the write, so a first save works without one. Mode 0600 lets
    // only the owner read and write the file.
    platform::foundation::OwnerOnlyFile::createFolder(url.parent_path());
    platform::foundation::AtomicFile::write(url, bytes, 0600);
}

}  // namespace

SettingsStore::StoredSettings SettingsStore::StoredSettings::decode(const std::string& data) {
    using namespace platform::foundation::JSONDecoding;
    const auto json = nlohmann::json::parse(data);
    const auto document = json.get<ExportDocument>();
    StoredSettings stored{document.version, document.settings, document.dictionary};
    stored.wisprImport = decodeOptionalEntry(
        json, "wisprImport", [](const nlohmann::json& value) { return value.get<MigrationProvenance>(); });
    // Dropping happens before `stored()` validates, which would otherwise refuse the whole file
    // for a single bad shortcut or entry.
    stored.droppedShortcuts = dropRefused(stored.settings);
    std::erase_if(stored.dictionary, [&](const DictionaryEntry& entry) {
        if (entry.holdsOnlyText()) return false;
        // As a JSON string the identifier reaches the log in quotes and with control characters
        // escaped, so a line break in it does not split the message.
        stored.droppedEntries.push_back(nlohmann::json(entry.id).dump());
        return true;
    });
    return stored;
}

SettingsStore::SettingsStore(std::filesystem::path url) : url_(std::move(url)) {
    // Copies of the settings and of the undo file that a write cut short left behind.
    platform::foundation::AtomicFile::removeStaleCopies(url_);
    platform::foundation::AtomicFile::removeStaleCopies(undoURL());
}

// There is one undo file, beside the settings file. A second import overwrites it, so only the
// latest import can be undone.
std::filesystem::path SettingsStore::undoURL() const { return url_.parent_path() / "wispr-import-undo.json"; }

// Throws at the first broken rule and changes nothing. A bare key passes here, so code that writes
// or imports a document must call `checkRecordable()` as well.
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
        // `insert` reports false for an identifier it already holds, so the second entry with the
        // same one refuses the document.
        if (!ids.insert(entry.id).second) throw VoiceError::message(invalidDocument);
    }
    if (!std::all_of(document.dictionary.begin(), document.dictionary.end(), isValidEntry)) {
        throw VoiceError::message(invalidDocument);
    }
    if (!isAllowedCloudEndpoint(document.settings.cloudEndpoint)) {
        throw VoiceError::message("Cloud-Endpunkt muss HTTPS oder eine lokale Adresse sein");
    }
    // The main shortcut is added to the list so that it counts towards the limit, just as
    // `dropRefused()` starts counting at 1. The two must agree, or a file repaired on reading
    // could still be refused here.
    auto shortcuts = document.settings.shortcutBindings ? document.settings.shortcutBindings->all() : std::vector<Shortcut>();
    shortcuts.push_back(document.settings.shortcut);
    if (shortcuts.size() > SettingsStore::maximumShortcuts) throw VoiceError::message(invalidShortcut);
    if (!std::all_of(shortcuts.begin(), shortcuts.end(), isValidShortcut)) throw VoiceError::message(invalidShortcut);
}

bool SettingsStore::isRecordable(const Shortcut& shortcut, bool cancels) {
    constexpr std::uint16_t escape = 53;
    // Modifiers alone are accepted, as is a key with at least one allowed modifier. What remains
    // is a bare key: code 53 without modifiers passes when `cancels` is true and fails when it is
    // false.
    if (!shortcut.keyCode || (shortcut.modifiers & allowedModifiers) != 0) return true;
    return cancels && *shortcut.keyCode == escape;
}

SettingsStore::StoredSettings SettingsStore::stored() const {
    std::error_code error;
    // Only a file known to be absent yields the defaults. If the lookup itself fails, for instance
    // for lack of permission on the folder, the code goes on to the read, because defaults
    // returned here could later be saved over real settings.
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
    // Both checks run before the file is touched, so a refused document leaves the stored one as
    // it was.
    validate(document);
    checkRecordable(document.settings, invalidShortcut);
    const StoredSettings stored{document.version, document.settings, document.dictionary, provenance};
    writeFile(url_, stored.encoded());
}

// Loading does not rewrite the file, so dropped items stay in it and are logged again at each load
// until something is saved.
ExportDocument SettingsStore::load() {
    std::lock_guard lock(mutex_);
    const auto current = stored();
    static const platform::log::OSLog log("com.tarvello.Parlanto", "settings");
    const auto listed = [](const std::vector<std::string>& names, const char* separator) {
        std::string list;
        for (const auto& name : names) list += (list.empty() ? "" : separator) + name;
        return list;
    };
    if (!current.droppedShortcuts.empty()) {
        log.log(platform::log::OSLogType::error, url_.string() + ": left out the shortcuts " +
                                                     listed(current.droppedShortcuts, "; ") +
                                                     ". The next save writes the file without them.");
    }
    if (!current.droppedEntries.empty()) {
        log.log(platform::log::OSLogType::error,
                url_.string() + ": left out the dictionary entries " + listed(current.droppedEntries, ", ") +
                    ", each holding a control or format character or a line break, which would act in the "
                    "applications it is typed into. The next save writes the file without them.");
    }
    return current.document();
}

void SettingsStore::save(const ExportDocument& document) {
    std::lock_guard lock(mutex_);
    // The import record is read back from the file because `document` does not carry it; without
    // this a save would erase it. If the stored file cannot be read or is refused, `stored()`
    // throws and nothing is overwritten.
    write(document, stored().wisprImport);
}

MigrationResult SettingsStore::applyWisprImport(const WisprMigrationService& service) {
    std::lock_guard lock(mutex_);
    const auto current = stored();
    auto application = service.apply(current.document(), current.wisprImport.value_or(MigrationProvenance()));
    // An import with errors goes back to the caller before either file is written, so an earlier
    // undo file survives it too.
    if (!application.result.preview.errors.empty()) return std::move(application.result);
    validate(application.document);
    checkRecordable(application.document.settings, invalidShortcut);

    const StoredSettings imported{application.document.version, application.document.settings,
                                  application.document.dictionary, application.provenance};
    auto undo = current.json();
    // The digest covers the same text that is written to the settings file below. It can be
    // compared later because `encoded()` sorts the keys, so equal content gives equal text.
    undo[importedDigestKey] = platform::crypto::SHA256::hexDigest(imported.encoded());
    // The undo file must be written first. If the second write then fails, the settings still
    // equal the saved state and an undo changes nothing; in the reverse order an import could
    // stand with no way back.
    writeFile(undoURL(), undo.dump(2));
    writeFile(url_, imported.encoded());
    // A member of a local variable is not moved implicitly on return, so without `std::move` the
    // result would be copied.
    return std::move(application.result);
}

void SettingsStore::undoWisprImport() {
    std::lock_guard lock(mutex_);
    const auto data = platform::foundation::readData(undoURL());
    const auto previous = StoredSettings::decode(data);
    // The digest is taken from the raw JSON, since `StoredSettings` has no field for it.
    const auto json = nlohmann::json::parse(data);
    const auto digest = json.find(importedDigestKey);
    // Encoded anew instead of compared as raw bytes, so a difference in spacing or key order does
    // not count as a change.
    const auto current = stored().encoded();
    const bool untouched = digest != json.end() && *digest == platform::crypto::SHA256::hexDigest(current);
    // Undo goes ahead in two cases: the settings are as the import left them, or they already
    // equal the earlier state, which lets a repeated undo succeed. After an import and one changed
    // setting neither holds and it is refused; once that setting is changed back, the digest
    // matches again.
    if (!untouched && current != previous.encoded()) {
        throw VoiceError::message(
            "Der Wispr-Flow-Import kann nicht mehr rückgängig gemacht werden, weil die Einstellungen seitdem geändert "
            "wurden. Deine aktuellen Einstellungen bleiben erhalten.");
    }
    // The import record returns to its earlier value too: none after a first import, that of the
    // first after a second.
    write(previous.document(), previous.wisprImport);
}

void SettingsStore::exportTo(const std::filesystem::path& url) {
    std::lock_guard lock(mutex_);
    // Exports the document without the import record, or the defaults when there is no settings
    // file yet. Unlike `writeFile()`, it does not create the folder.
    platform::foundation::AtomicFile::write(url, nlohmann::json(stored().document()).dump(2), 0600);
}

ExportDocument SettingsStore::importDocument(const std::filesystem::path& url) {
    std::lock_guard lock(mutex_);
    // Decoded directly, not through `StoredSettings::decode()`, so a bad shortcut or entry refuses
    // the whole file instead of being left out.
    auto document = nlohmann::json::parse(platform::foundation::readData(url)).get<ExportDocument>();
    // A foreign file may name an endpoint, but only the user switches sending dictations to it on.
    document.settings.cloudEnabled = false;
    validate(document);
    checkRecordable(document.settings,
                    "Die Datei legt eine einzelne Taste ohne Strg, Alt, Umschalt oder Super als Tastenkürzel fest. Sie "
                    "würde in allen Apps abgefangen. Es wurde nichts importiert.");
    // Nothing has been stored yet; the import takes effect only when the caller passes the
    // document to `save()`.
    return document;
}

}  // namespace parlanto::core
