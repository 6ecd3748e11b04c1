#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "ParlantoCore/Contracts/ExportDocument.hpp"
#include "ParlantoCore/Migration/MigrationProvenance.hpp"
#include "ParlantoCore/Migration/MigrationResult.hpp"

namespace parlanto::core {

class WisprMigrationService;

// The settings file: read with defaults when there is none, every document validated before it is
// used or written, written atomically with owner-only permissions. Also exports and imports the
// settings document, and applies a Wispr Flow import that can be undone from an undo file beside
// the settings file ("wispr-import-undo.json") while nothing was saved since.
//
// Holds nothing but its location: every operation reads the files afresh. Operations run one at
// a time. Rule violations throw `VoiceError`; file and JSON failures pass on unchanged
// (`std::filesystem::filesystem_error`, `CocoaError`, `nlohmann::json::exception`, `DecodingError`).
class SettingsStore {
public:
    // The most languages and shortcuts (main shortcut included) a document may hold.
    static constexpr std::size_t maximumLanguages = 64;
    static constexpr std::size_t maximumShortcuts = 32;
    // The largest dictionary a document may hold, and the limits of one entry (phrase in
    // characters, replacement in UTF-8 bytes).
    static constexpr std::size_t maximumEntries = 100'000;
    static constexpr std::size_t maximumPhraseCharacters = 255;
    static constexpr std::size_t maximumReplacementBytes = 1'000'000;

    explicit SettingsStore(std::filesystem::path url);

    const std::filesystem::path& url() const { return url_; }
    std::filesystem::path undoURL() const;

    // The stored document, or the defaults when there is no file. Never writes. What a file of an
    // earlier version may hold against the rules is left out, and the log names it: shortcuts with
    // a key code above 126, an unknown modifier bit, neither key nor modifier, a key without a
    // modifier, or beyond the 32 a document holds (the main shortcut is the default's again), and
    // dictionary entries that hold more than text (`DictionaryEntry::holdsOnlyText`).
    ExportDocument load();
    // Validates and writes the document, keeping the stored import provenance. A stored file that
    // cannot be read or breaks a rule is never overwritten: its error is thrown.
    void save(const ExportDocument& document);
    // Merges Wispr Flow's current state into the stored document and keeps the state before it in
    // the undo file. A preview with errors changes nothing and is returned as it is.
    MigrationResult applyWisprImport(const WisprMigrationService& service);
    // Restores the state before the last import, as long as the stored document is still the one
    // the import left (or already the restored one); otherwise refuses and changes nothing.
    void undoWisprImport();
    // Writes the stored document (not one held by the caller) to `url`, owner-only.
    void exportTo(const std::filesystem::path& url);
    // Reads and validates an export file, with cloud optimisation switched off; writes nothing.
    ExportDocument importDocument(const std::filesystem::path& url);

    // Throws the first rule the document breaks. Every entry holds only text.
    static void validate(const ExportDocument& document);
    // The shortcut recorder's rule, which every document written or imported keeps: a key counts
    // only together with a modifier, since a bare key would be taken from every application;
    // Escape alone only cancels.
    static bool isRecordable(const Shortcut& shortcut, bool cancels);

private:
    struct StoredSettings;

    StoredSettings stored() const;
    void write(const ExportDocument& document, const std::optional<MigrationProvenance>& provenance);

    const std::filesystem::path url_;
    std::mutex mutex_;
};

}  // namespace parlanto::core
