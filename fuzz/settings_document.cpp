// The settings file and settings export documents: a document is read, validated and, when it
// passes, written and read back unchanged; a document that fails is never written over.
#include <nlohmann/json.hpp>

#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace parlanto::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile file("settings.json");
    SettingsStore store(file.write(fuzzsupport::text(data, size)));
    ExportDocument document;
    try {
        document = store.load();
    } catch (const std::exception&) {
        try {
            store.save(ExportDocument());
        } catch (const std::exception&) {
            return 0;
        }
        fuzzsupport::violated("a file that cannot be loaded is never saved over");
    }
    const auto imported = store.importDocument(file.folder() / "settings.json");
    if (imported.settings.cloudEnabled) fuzzsupport::violated("an imported document never sends to the cloud");
    store.save(document);
    if (store.load() != document) fuzzsupport::violated("a saved document reads back equal");
    return 0;
}
