#include "Parlanto/Shell/SettingsStoreService.hpp"

#include "Parlanto/Shell/LinuxSwitchWorkspace.hpp"
#include "Parlanto/Shell/SwitchAccessibilityService.hpp"
#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "ParlantoCore/WisprSwitch/WisprSwitch.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Concurrency/Sleeper.hpp"
#include "platform/Foundation/FileManager.hpp"

namespace parlanto::app {

WisprFiles WisprFiles::inHome() {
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

core::WisprSwitchOutcome WisprFlowService::switchFromWispr() {
    LinuxSwitchWorkspace workspace;
    platform::accessibility::ATSPIAccessibility atspi;
    SwitchAccessibilityService accessibility(atspi);
    core::WisprSwitch wisprSwitch(core::WisprSwitch::installedURL(workspace), files_.config,
                                  {workspace, accessibility, platform::concurrency::Sleeper::system()});
    return wisprSwitch.switchFromWispr();
}

}  // namespace parlanto::app
