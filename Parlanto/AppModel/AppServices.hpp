#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Parlanto/AppModel/AudioCapturing.hpp"
#include "Parlanto/AppModel/DictationPipeline.hpp"
#include "Parlanto/AppModel/FilePanels.hpp"
#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "Parlanto/AppModel/LocalFormatting.hpp"
#include "Parlanto/AppModel/MainLoop.hpp"
#include "Parlanto/AppModel/ModelInstalling.hpp"
#include "Parlanto/AppModel/RecoveryClipboard.hpp"
#include "Parlanto/AppModel/SettingsStoring.hpp"
#include "Parlanto/AppModel/SystemAccess.hpp"
#include "Parlanto/AppModel/TextDelivery.hpp"
#include "Parlanto/AppModel/WisprFlow.hpp"
#include "ParlantoCore/Contracts/SpeechTranscribing.hpp"
#include "platform/Concurrency/UptimeClock.hpp"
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

    // The recording session.
    AudioCapturing& capture;
    TextDelivery& delivery;
    // The time base of recordings.
    platform::concurrency::UptimeClock& uptime;
    PipelineFactory makePipeline;
    // The formatter of a cloud dictation: endpoint, model and key.
    std::function<std::shared_ptr<core::TextFormatting>(const std::string&, const std::string&, const std::string&)>
        makeCloudFormatter;
    // The stored cloud API key, none when there is none; throws when the keyring cannot be read.
    std::function<std::optional<std::string>()> cloudKey;
    // The general clipboard, for the recovery window and the practice result.
    RecoveryClipboard& clipboard;
    WisprFlow& wispr;
};

}  // namespace parlanto::app
