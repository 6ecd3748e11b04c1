// Wispr Flow's database, damaged or crafted (views, virtual tables, huge or repeated rows): the
// preview never throws and the database is only ever read; the import works from that preview,
// and one without errors brings no more entries than the preview counts, into a document that
// passes the settings rules.
#include <fstream>
#include <iterator>

#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Concurrency/ManualTime.hpp"

using namespace parlanto::core;

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::size_t fileCount(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile database("flow.sqlite");
    static const fuzzsupport::ScratchFile config("config.json");
    static const auto& configURL = config.write(R"({"prefs": {"user": {"selectedLanguages": ["de"]}}})");
    static platform::concurrency::ManualTime time;
    const auto bytes = fuzzsupport::text(data, size);
    for (const char* sidecar : {"-journal", "-wal", "-shm"}) std::filesystem::remove(database.path().string() + sidecar);
    database.write(bytes);
    const auto files = fileCount(database.folder());

    const WisprMigrationService service(configURL, database.path(), time);
    const auto preview = service.preview();
    const auto application = service.apply(ExportDocument(), MigrationProvenance());
    if (contents(database.path()) != bytes || fileCount(database.folder()) != files) {
        fuzzsupport::violated("the database is only read");
    }
    // A damaged file has been seen to fail one read as corrupt and pass the next one: reads that
    // both succeed must agree.
    if (preview.errors.empty() && application.result.preview.errors.empty() && application.result.preview != preview) {
        fuzzsupport::violated("the import works from the preview shown");
    }
    if (!application.result.preview.errors.empty()) {
        if (application.document != ExportDocument()) fuzzsupport::violated("a refused import changes nothing");
        return 0;
    }
    if (application.result.imported > application.result.preview.uniqueEntries() ||
        application.document.dictionary.size() != static_cast<std::size_t>(application.result.imported)) {
        fuzzsupport::violated("an import brings no more entries than the preview counts");
    }
    try {
        SettingsStore::validate(application.document);
    } catch (const std::exception&) {
        fuzzsupport::violated("an import whose preview shows no error passes the settings rules");
    }
    return 0;
}
