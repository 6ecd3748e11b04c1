// The settings file and settings export documents: a document is read, validated and, when it
// passes, written and read back unchanged; a document that fails is never written over. A stored
// file loads without the shortcuts and dictionary entries that break a rule, which importing the
// same file as a document refuses.
#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace parlanto::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile file("settings.json");
    const auto input = fuzzsupport::text(data, size);
    SettingsStore store(file.write(input));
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
    // What a file that loaded holds before the store leaves anything out.
    const auto stored = nlohmann::json::parse(input).get<ExportDocument>();
    const bool leftOut = stored.settings != document.settings || stored.dictionary != document.dictionary;
    try {
        const auto imported = store.importDocument(file.folder() / "settings.json");
        if (leftOut) fuzzsupport::violated("an import refuses what loading leaves out");
        if (imported.settings.cloudEnabled) fuzzsupport::violated("an imported document never sends to the cloud");
        auto expected = document;
        expected.settings.cloudEnabled = false;
        if (imported != expected) fuzzsupport::violated("an import reads what loading reads");
    } catch (const VoiceError&) {
        if (!leftOut) fuzzsupport::violated("an import refuses only what loading leaves out");
    }
    store.save(document);
    if (store.load() != document) fuzzsupport::violated("a saved document reads back equal");
    return 0;
}
