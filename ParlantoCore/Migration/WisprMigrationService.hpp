#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ParlantoCore/Contracts/DictionaryEntry.hpp"
#include "ParlantoCore/Contracts/ExportDocument.hpp"
#include "ParlantoCore/Migration/ImportPreview.hpp"
#include "ParlantoCore/Migration/MigrationApplication.hpp"
#include "ParlantoCore/Migration/MigrationProvenance.hpp"
#include "ParlantoCore/Migration/MigrationResult.hpp"
#include "ParlantoCore/Migration/WisprRow.hpp"

namespace platform::concurrency {
class Sleeper;
}

namespace parlanto::core {

// The import of languages, shortcuts, writing styles and the dictionary from Wispr Flow. Its
// preferences file and database are only ever read, afresh for every operation. An import is
// repeatable: imported entries remember their source row and its content, and the provenance
// remembers the settings the last import set, so that whatever the user changed or removed
// locally since is kept.
//
// Operations block their thread: a busy database is given 350 ms per locked step and read up to
// three times, with sleeps of 0.08 s and 0.2 s between the attempts.
class WisprMigrationService {
public:
    WisprMigrationService(std::filesystem::path configURL, std::filesystem::path databaseURL);
    WisprMigrationService(std::filesystem::path configURL, std::filesystem::path databaseURL,
                          platform::concurrency::Sleeper& sleeper);

    const std::filesystem::path& configURL() const { return configURL_; }
    const std::filesystem::path& databaseURL() const { return databaseURL_; }

    // What an import would bring; never throws: failures land in `errors`.
    ImportPreview preview() const;
    // Merges a fresh read into the document; a preview with errors leaves document and provenance
    // unchanged. Never throws.
    MigrationApplication apply(const ExportDocument& document, const MigrationProvenance& provenance) const;
    // The dictionary alone, applied to default settings with an empty provenance.
    std::pair<MigrationResult, std::vector<DictionaryEntry>> apply(const std::vector<DictionaryEntry>& entries) const;

    // 64 lower-case hexadecimal digits identifying a phrase (taken in NFC) and a replacement.
    static std::string fingerprint(const std::string& phrase, const std::optional<std::string>& replacement);

private:
    std::pair<ImportPreview, std::vector<WisprRow>> snapshot() const;
    void readDatabase(ImportPreview& preview, std::vector<WisprRow>& rows) const;
    // Fills the preview from the preferences file; throws only before it has changed anything.
    void readPreferences(ImportPreview& preview) const;
    static std::optional<Shortcut> decodeShortcut(const std::string& value);

    std::filesystem::path configURL_;
    std::filesystem::path databaseURL_;
    platform::concurrency::Sleeper* sleeper_;
};

}  // namespace parlanto::core
