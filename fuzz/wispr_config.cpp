// Wispr Flow's preferences file beside a real database: the preview never throws, and the import
// works from exactly that preview: when it shows no error, the import is carried out into a
// document that passes the settings rules; when it does, nothing changes.
#include <sqlite3.h>

#include "ParlantoCore/Contracts/LanguageCode.hpp"
#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Concurrency/ManualTime.hpp"

using namespace parlanto::core;

namespace {

// A database as Wispr Flow leaves it, written once per run.
std::filesystem::path database(const std::filesystem::path& folder) {
    const auto path = folder / "flow.sqlite";
    sqlite3* connection = nullptr;
    sqlite3_open(path.c_str(), &connection);
    sqlite3_exec(connection,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE Dictionary (id, phrase, replacement, isDeleted, isSnippet, replacementHtml);"
                 "INSERT INTO Dictionary VALUES ('1', 'Parlanto', NULL, 0, 0, NULL), ('2', 'sg', 'Sehr geehrte', 0, 0, NULL),"
                 "('3', 'alt', NULL, 1, 0, NULL), ('4', 'mfg', 'Mit freundlichen Grüßen', 0, 1, NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(connection);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile config("config.json");
    static const auto databaseURL = database(config.folder());
    static platform::concurrency::ManualTime time;
    const WisprMigrationService service(config.write(fuzzsupport::text(data, size)), databaseURL, time);
    const auto preview = service.preview();
    for (const auto& language : preview.languages) {
        if (!isLanguageCode(language)) fuzzsupport::violated("imported languages are language codes");
    }
    const auto application = service.apply(ExportDocument(), MigrationProvenance());
    if (application.result.preview != preview) fuzzsupport::violated("the import works from the preview shown");
    if (!preview.errors.empty()) {
        if (application.document != ExportDocument()) fuzzsupport::violated("a refused import changes nothing");
        return 0;
    }
    try {
        SettingsStore::validate(application.document);
    } catch (const std::exception&) {
        fuzzsupport::violated("an import whose preview shows no error passes the settings rules");
    }
    return 0;
}
