#pragma once

#include <filesystem>
#include <memory>

#include "Parlanto/AppModel/FilePanels.hpp"
#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "Parlanto/AppModel/LocalFormatting.hpp"
#include "Parlanto/AppModel/MainLoop.hpp"
#include "Parlanto/AppModel/ModelInstalling.hpp"
#include "Parlanto/AppModel/SettingsStoring.hpp"
#include "Parlanto/AppModel/SystemAccess.hpp"
#include "ParlantoCore/Contracts/SpeechTranscribing.hpp"
#include "platform/ServiceManagement/LoginItem.hpp"

namespace parlanto::app {

// The services the model is built on, made once by the application (or a test) and outliving
// the model.
struct AppServices {
    MainLoop& loop;
    HotkeyControl& hotkey;
    SettingsStoring& store;
    ModelInstalling& downloader;
    std::shared_ptr<core::SpeechTranscribing> speech;
    std::shared_ptr<LocalFormatting> formatter;
    SystemAccess& system;
    platform::servicemanagement::LoginItem& loginItem;
    FilePanels& panels;
    // The application's support folder: settings, history and the Wispr Flow undo file.
    std::filesystem::path support;
};

}  // namespace parlanto::app
