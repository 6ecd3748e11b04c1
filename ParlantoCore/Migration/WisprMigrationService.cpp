/*
 * Reads Wispr Flow's dictionary and preferences and merges them into a copy of the settings
 * document. `snapshot` collects failures as texts in the preview; `preview` returns that preview,
 * and `apply` goes on only if it holds no errors. The merge takes the dictionary rows first,
 * matched by source identifier or fingerprint, then the settings, each replaced only while it
 * still has the value the last import recorded. The new document and provenance are returned
 * together and belong together, because the next import compares one with the other.
 */
#include "ParlantoCore/Migration/WisprMigrationService.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "ParlantoCore/Migration/WisprSQLite.hpp"
#include "ParlantoCore/Migration/WisprSQLiteReadError.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "platform/Concurrency/Sleeper.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UTF16Text.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::core {
namespace {

using namespace std::chrono_literals;

// Ignores the case of the phrase but not of the replacement: "Teh" and "teh" with the same
// replacement agree, while "Bar" and "bar" as replacements differ.
std::string foldedFingerprint(const std::string& phrase, const std::optional<std::string>& replacement) {
    return WisprMigrationService::fingerprint(platform::foundation::lowercased(phrase), replacement);
}

void count(ImportPreview& preview, int n, const char* key, const std::string& label) {
    // A kind that did not occur gets neither a line nor a key, so readers of the counts must treat
    // a missing key as zero.
    if (n < 1) return;
    preview.unsupported.push_back(label + " (" + std::to_string(n) + ")");
    preview.unsupportedCounts[key] = n;
}

// The positions of the dictionary's entries by source identifier and by source fingerprint, so
// that the first entry matching a row is found without scanning the dictionary.
class SourceIndex {
public:
    explicit SourceIndex(const std::vector<DictionaryEntry>& dictionary) {
        for (std::size_t index = 0; index < dictionary.size(); ++index) add(index, dictionary[index]);
    }

    void add(std::size_t index, const DictionaryEntry& entry) {
        if (entry.sourceID) bySourceID_[*entry.sourceID].insert(index);
        if (entry.sourceFingerprint) byFingerprint_[*entry.sourceFingerprint].insert(index);
    }

    // Needs the entry with the identifier and fingerprint it was indexed under, so it must run
    // before those fields change. Emptied sets stay in the maps, and `firstOf` treats them as not
    // found.
    void remove(std::size_t index, const DictionaryEntry& entry) {
        if (entry.sourceID) bySourceID_[*entry.sourceID].erase(index);
        if (entry.sourceFingerprint) byFingerprint_[*entry.sourceFingerprint].erase(index);
    }

    // The first entry whose source identifier is `id` or whose source fingerprint is `fingerprint`.
    std::optional<std::size_t> first(const std::string& id, const std::string& fingerprint) const {
        const auto byID = firstOf(bySourceID_, id);
        const auto byContent = firstOf(byFingerprint_, fingerprint);
        // The earlier entry wins, whichever way it matched: position 7 by identifier and 3 by
        // fingerprint gives 3.
        if (byID && byContent) return std::min(*byID, *byContent);
        return byID ? byID : byContent;
    }

private:
    using Positions = std::unordered_map<std::string, std::set<std::size_t>>;

    static std::optional<std::size_t> firstOf(const Positions& positions, const std::string& key) {
        const auto found = positions.find(key);
        if (found == positions.end() || found->second.empty()) return std::nullopt;
        return *found->second.begin();
    }

    Positions bySourceID_;
    Positions byFingerprint_;
};

}  // namespace

WisprMigrationService::WisprMigrationService(std::filesystem::path configURL, std::filesystem::path databaseURL)
    : WisprMigrationService(std::move(configURL), std::move(databaseURL), platform::concurrency::Sleeper::system()) {}

WisprMigrationService::WisprMigrationService(std::filesystem::path configURL, std::filesystem::path databaseURL,
                                             platform::concurrency::Sleeper& sleeper)
    : configURL_(std::move(configURL)), databaseURL_(std::move(databaseURL)), sleeper_(&sleeper) {}

// The length before each part keeps the parts apart: "ab" with "c" gives "2:ab1:c", "a" with "bc"
// gives "1:a2:bc". The phrase is normalised, the replacement is taken as it is, and a missing
// replacement hashes like an empty one. The results are stored in the entries and compared at
// later imports, so another format would make every imported entry look edited by the user.
std::string WisprMigrationService::fingerprint(const std::string& phrase, const std::optional<std::string>& replacement) {
    std::string text;
    for (const auto& part : {platform::foundation::nfc(phrase), replacement.value_or("")}) {
        text += std::to_string(platform::foundation::utf16Length(part)) + ":" + part;
    }
    return platform::crypto::SHA256::hexDigest(text);
}

// Makes up to three attempts, with pauses of 80 and 200 ms, since Wispr Flow may be using the
// database. The preview's counts are filled in only after a read succeeds, so a failed attempt
// leaves nothing behind but, at the end, its error.
void WisprMigrationService::readDatabase(ImportPreview& preview, std::vector<WisprRow>& rows) const {
    static constexpr std::chrono::nanoseconds pauses[] = {80ms, 200ms};
    for (int attempt = 0;; ++attempt) {
        try {
            auto database = WisprSQLite::snapshot(databaseURL_);
            preview.words = database.words;
            preview.replacements = database.replacements;
            preview.deleted = database.deleted;
            std::unordered_map<std::string, int> distinct;
            for (const auto& row : database.rows) ++distinct[foldedFingerprint(row.phrase, row.replacement)];
            // Every row beyond the first of its folded fingerprint is a repetition: five rows with
            // three distinct fingerprints give 2.
            preview.sourceDuplicates = static_cast<int>(database.rows.size() - distinct.size());
            count(preview, database.invalidRows, "invalidDictionaryEntries", "Leere oder ungültige Wörterbucheinträge");
            count(preview, database.overlongPhrases, "overlongPhrases", "Ausdrücke über 255 Zeichen");
            count(preview, database.oversizedReplacements, "oversizedReplacements", "Ersetzungen über 1 MB");
            count(preview, database.snippets, "snippets", "Textbausteine");
            rows = std::move(database.rows);
            return;
        } catch (const WisprSQLiteReadError& error) {
            // Stopping at attempt 2 also keeps `pauses[attempt]` within its two elements.
            if (!error.isTransient() || attempt == 2) {
                preview.errors.push_back(error.errorDescription());
                return;
            }
            sleeper_->sleep(pauses[attempt], {});
        } catch (const std::exception& error) {
            // Failures of other kinds are reported at once, without another attempt.
            preview.errors.push_back(error.what());
            return;
        }
    }
}

std::pair<ImportPreview, std::vector<WisprRow>> WisprMigrationService::snapshot() const {
    ImportPreview preview;
    std::vector<WisprRow> rows;
    // A person who never used Wispr Flow gets no file errors for its files.
    const auto absent = [](const std::filesystem::path& path) {
        // The error code keeps `status` from throwing. A path that exists but may not be examined
        // is not `not_found` and so does not count as absent.
        std::error_code error;
        return std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found;
    };
    // One file being absent is not enough to stop here; the other may still hold something to
    // report.
    if (absent(configURL_) && absent(databaseURL_)) {
        preview.errors.push_back("Keine Wispr-Flow-Installation gefunden. Es gibt nichts zu übernehmen.");
        return {std::move(preview), std::move(rows)};
    }
    readDatabase(preview, rows);
    // The preferences are read even if the database failed, so the user sees the errors of both at
    // once.
    try {
        readPreferences(preview);
    } catch (const std::exception& error) {
        preview.errors.push_back(error.what());
    }
    // What the settings could not hold is refused here, so that a preview without errors imports.
    if (preview.languages.size() > SettingsStore::maximumLanguages) {
        preview.errors.push_back("Wispr Flow hat mehr als 64 Sprachen ausgewählt.");
    }
    // The added 1 is the main shortcut, counted even when the preview has none. With a limit of
    // 32, 31 bindings pass and 32 are refused.
    if (preview.shortcutBindings.all().size() + 1 > SettingsStore::maximumShortcuts) {
        preview.errors.push_back("Wispr Flow hat mehr als 32 Tastenkürzel.");
    }
    return {std::move(preview), std::move(rows)};
}

ImportPreview WisprMigrationService::preview() const { return snapshot().first; }

// Reads Wispr Flow's files afresh, so the result can differ from a preview shown earlier. On any
// error the caller gets its own document and provenance back unchanged.
MigrationApplication WisprMigrationService::apply(const ExportDocument& document, const MigrationProvenance& provenance) const {
    auto [preview, rows] = snapshot();
    if (!preview.errors.empty()) {
        return {.result = {.preview = std::move(preview)}, .document = document, .provenance = provenance};
    }
    MigrationResult result{.skipped = preview.excludedDictionaryEntries()};
    MigrationProvenance newProvenance = provenance;
    ExportDocument newDocument = document;
    auto& dictionary = newDocument.dictionary;

    // Counts entries instead of just noting them, because several can share a folded fingerprint
    // and changing one of them must not hide the others.
    std::unordered_map<std::string, int> localFolded;
    for (const auto& entry : dictionary) ++localFolded[foldedFingerprint(entry.phrase, entry.replacement)];
    const auto hasLocal = [&](const std::string& folded) {
        const auto found = localFolded.find(folded);
        return found != localFolded.end() && found->second > 0;
    };

    SourceIndex sources(dictionary);
    for (const auto& row : rows) {
        // The exact fingerprint finds the entry that came from this row; the folded one tells
        // whether the dictionary already has the same text from anywhere.
        const auto exact = fingerprint(row.phrase, row.replacement);
        const auto folded = foldedFingerprint(row.phrase, row.replacement);
        const auto position = sources.first(row.id, exact);
        if (!position) {
            // An earlier import handled this row but no entry belongs to it now, so it is not
            // added again. It counts as preserved unless the dictionary has the same text anyway.
            if (newProvenance.sourceIDs.contains(row.id)) {
                ++result.skipped;
                if (!hasLocal(folded)) ++result.preserved;
            } else if (hasLocal(folded)) {
                ++result.skipped;
            } else {
                dictionary.push_back({.id = platform::foundation::UUID().uuidString(),
                                      .phrase = row.phrase,
                                      .replacement = row.replacement,
                                      .sourceID = row.id,
                                      .sourceFingerprint = exact});
                // Indexed at once so that later rows see the new entry. After "Teh", a row "teh"
                // with the same replacement and another identifier is then skipped as already
                // present.
                sources.add(dictionary.size() - 1, dictionary.back());
                ++localFolded[folded];
                ++result.imported;
            }
        } else if (auto& match = dictionary[*position];
                   match.manuallyModified || match.sourceFingerprint != fingerprint(match.phrase, match.replacement)) {
            ++result.preserved;
            ++result.skipped;
        } else {
            // An update adds no entry, so it is counted under `skipped` as well; a row with
            // unchanged text is counted only there.
            if (match.phrase != row.phrase || match.replacement != row.replacement) ++result.updated;
            // The old text must leave the count and the index before the fields below are
            // overwritten, since both find their keys through the entry's current values.
            --localFolded[foldedFingerprint(match.phrase, match.replacement)];
            sources.remove(*position, match);
            match.phrase = row.phrase;
            match.replacement = row.replacement;
            match.sourceID = row.id;
            match.sourceFingerprint = exact;
            sources.add(*position, match);
            ++localFolded[folded];
            ++result.skipped;
        }
        // Rows that were skipped are recorded too. If the user later deletes the entry that made a
        // row superfluous, the next import will not bring the row in.
        newProvenance.sourceIDs.insert(row.id);
    }

    // How many rows become new entries is known only after the merge. The merged copies are
    // dropped here and the result carries the error with all counts at zero.
    if (dictionary.size() > SettingsStore::maximumEntries) {
        preview.errors.push_back("Mit dem Import hätte das Wörterbuch mehr als 100000 Einträge.");
        return {.result = {.preview = std::move(preview)}, .document = document, .provenance = provenance};
    }

    auto& settings = newDocument.settings;
    const Settings defaults;
    // The value counts as untouched if it equals what the last import set or, with none recorded,
    // the default. The comparison uses the old `provenance`, and the new value is recorded so that
    // the next import can tell a later change by the user.
    if (!preview.languages.empty() && settings.languages == provenance.languages.value_or(defaults.languages)) {
        settings.languages = preview.languages;
        newProvenance.languages = preview.languages;
    }
    if (preview.shortcut && settings.shortcut == provenance.shortcut.value_or(defaults.shortcut)) {
        settings.shortcut = *preview.shortcut;
        settings.importedWisprShortcut = true;
        newProvenance.shortcut = preview.shortcut;
    }
    // Neither a default nor a check for presence is used here, so an import without bindings also
    // replaces the ones recorded last time.
    if (settings.shortcutBindings == provenance.shortcutBindings) {
        settings.shortcutBindings = preview.shortcutBindings;
        newProvenance.shortcutBindings = preview.shortcutBindings;
    }
    if (preview.defaultStyle && settings.defaultStyle == provenance.defaultStyle.value_or(defaults.defaultStyle)) {
        settings.defaultStyle = *preview.defaultStyle;
        newProvenance.defaultStyle = preview.defaultStyle;
    }
    for (const auto& [bundleID, style] : preview.appStyles) {
        const auto current = settings.appStyles.find(bundleID);
        const auto previous = provenance.appStyles.find(bundleID);
        // A style is set if the application is new to both sides or still has the imported value.
        // One the user chose, changed or removed since stays that way, and applications absent
        // from the preview are left alone.
        const bool neither = current == settings.appStyles.end() && previous == provenance.appStyles.end();
        const bool same = current != settings.appStyles.end() && previous != provenance.appStyles.end() &&
                          current->second == previous->second;
        if (neither || same) {
            settings.appStyles[bundleID] = style;
            newProvenance.appStyles[bundleID] = style;
        }
    }

    // Moved only now because the steps above still read from the preview.
    result.preview = std::move(preview);
    return {.result = std::move(result), .document = std::move(newDocument), .provenance = std::move(newProvenance)};
}

// Merges the dictionary alone, without any memory of earlier imports: a row whose entry the user
// removed is added again. The merged settings and the provenance are discarded.
std::pair<MigrationResult, std::vector<DictionaryEntry>> WisprMigrationService::apply(
    const std::vector<DictionaryEntry>& entries) const {
    auto application = apply(ExportDocument{.version = 1, .dictionary = entries}, MigrationProvenance());
    return {std::move(application.result), std::move(application.document.dictionary)};
}

}  // namespace parlanto::core
