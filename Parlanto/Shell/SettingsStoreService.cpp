/*
 * Locates an import's two source files and builds a new migration service from them for each
 * preview and each import; a preview does not touch the settings store.
 */
#include "Parlanto/Shell/SettingsStoreService.hpp"

#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "platform/Foundation/FileManager.hpp"

namespace parlanto::app {

WisprFiles WisprFiles::inHome() {
    // Without a home folder the paths start at the root.
    const auto home = platform::foundation::FileManager::homeDirectory().value_or("/");
    const auto folder = home / "Library" / "Application Support" / "Wispr Flow";
    return {folder / "config.json", folder / "flow.sqlite"};
}

core::MigrationResult SettingsStoreService::applyWisprImport() {
    return store_.applyWisprImport(core::WisprMigrationService(wispr_.config, wispr_.database));
}

core::ImportPreview WisprFlowService::preview() {
    return core::WisprMigrationService(files_.config, files_.database).preview();
}

}  // namespace parlanto::app
