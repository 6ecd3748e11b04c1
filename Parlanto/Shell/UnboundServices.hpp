#pragma once

#include "Parlanto/AppModel/AudioCapturing.hpp"
#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "Parlanto/AppModel/ModelInstalling.hpp"
#include "Parlanto/AppModel/SettingsStoring.hpp"
#include "Parlanto/AppModel/TextDelivery.hpp"
#include "Parlanto/AppModel/WisprFlow.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace parlanto::app {

// Stand-ins for the desktop's keyboard listener, microphone and text delivery, the settings file
// and the model downloader until those services are bound: the shortcut stays silent, settings live
// in memory for the session, the models count as missing, and a dictation cannot start.
struct DetachedHotkey : HotkeyControl {
    void setEnabled(bool) override {}
    void setCancellationEnabled(bool) override {}
    void setShortcut(const core::Shortcut&) override {}
    void setBindings(const core::ShortcutBindings&) override {}
    bool install() override { return false; }
    void reset() override {}
    void setHandlers(std::function<void(DictationGesture)>, std::function<void(const std::string&)>) override {}
};

struct MemorySettingsStore : SettingsStoring {
    core::ExportDocument stored;

    core::ExportDocument load() override { return stored; }
    void save(const core::ExportDocument& document) override { stored = document; }
    void exportTo(const std::filesystem::path&) override { unavailable(); }
    core::ExportDocument importDocument(const std::filesystem::path&) override { unavailable(); }
    WisprImportResult applyWisprImport() override { unavailable(); }
    void undoWisprImport() override { unavailable(); }

    [[noreturn]] static void unavailable() {
        throw core::VoiceError::message("Einstellungsdateien werden in dieser Version noch nicht unterstützt.");
    }
};

struct DetachedDownloader : ModelInstalling {
    bool installed(bool) override { return false; }
    void install(bool, Progress, std::stop_token) override {
        throw core::VoiceError::message("Der Modell-Download ist in dieser Version noch nicht verfügbar.");
    }
    void cancel() override {}
};

struct DetachedCapture : AudioCapturing {
    void start(Samples, Errors) override {
        throw core::VoiceError::message("Die Audioaufnahme ist in dieser Version noch nicht verfügbar.");
    }
    std::vector<float> stop() override { return {}; }
};

struct DetachedDelivery : TextDelivery {
    std::shared_ptr<const FocusTarget> captureFocus() override { return nullptr; }
    core::DeliveryOutcome deliver(const std::string&, std::shared_ptr<const FocusTarget>, std::stop_token) override {
        return {core::DeliveryStatus::notAttempted, "Das Einfügen ist in dieser Version noch nicht verfügbar.", false};
    }
};

// Wispr Flow has no Linux version: nothing to import, nothing to switch off.
struct AbsentWisprFlow : WisprFlow {
    core::ImportPreview preview() override { return {}; }
    WisprSwitchOutcome switchFromWispr() override {
        return {WisprSwitchOutcome::Status::unsupported, "Wispr Flow ist auf diesem Computer nicht installiert."};
    }
};

}  // namespace parlanto::app
