// Dictionary CSV files: a file is refused whole with the importer's own message, or what its
// preview shows is what a settings document takes: entries that pass its rules, all of them new
// to an empty dictionary and none of them new a second time.
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/DictionaryCSV/DictionaryCSV.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace parlanto::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DictionaryCSVPreview preview;
    try {
        preview = DictionaryCSV::preview(fuzzsupport::text(data, size));
    } catch (const VoiceError&) {
        return 0;
    }
    const auto merge = preview.merged({});
    if (merge.added != static_cast<int>(preview.entries.size())) {
        fuzzsupport::violated("every previewed entry is new to an empty dictionary");
    }
    try {
        SettingsStore::validate(ExportDocument{.dictionary = merge.entries});
    } catch (const VoiceError&) {
        fuzzsupport::violated("previewed entries pass the settings rules");
    }
    if (preview.merged(merge.entries).added != 0) fuzzsupport::violated("an imported file adds nothing the second time");
    return 0;
}
