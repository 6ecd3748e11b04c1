// Wispr Flow's preferences file, read into an import preview. Whatever the file holds, the preview
// is made without a throw, and what it would import passes the settings rules.
#include "ParlantoCore/Contracts/LanguageCode.hpp"
#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace parlanto::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile config("config.json");
    const WisprMigrationService service(config.write(fuzzsupport::text(data, size)), config.folder() / "flow.sqlite");
    const auto preview = service.preview();
    if (preview.errors.empty()) fuzzsupport::violated("a missing database is reported");
    for (const auto& language : preview.languages) {
        if (!isLanguageCode(language)) fuzzsupport::violated("imported languages are language codes");
    }
    ExportDocument document;
    if (!preview.languages.empty()) document.settings.languages = preview.languages;
    if (preview.shortcut) document.settings.shortcut = *preview.shortcut;
    document.settings.shortcutBindings = preview.shortcutBindings;
    if (document.settings.shortcutBindings->all().size() < 32) {
        try {
            SettingsStore::validate(document);
        } catch (const std::exception&) {
            fuzzsupport::violated("imported languages and shortcuts pass the settings rules");
        }
    }
    return 0;
}
