#pragma once

#include "Parlanto/AppModel/AudioCapturing.hpp"
#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace parlanto::app {

// Stand-ins for the desktop's keyboard listener and microphone until those services are bound: the
// shortcut stays silent and a dictation cannot start.
struct DetachedHotkey : HotkeyControl {
    void setEnabled(bool) override {}
    void setCancellationEnabled(bool) override {}
    void setShortcut(const core::Shortcut&) override {}
    void setBindings(const core::ShortcutBindings&) override {}
    bool install() override { return false; }
    void reset() override {}
    void setHandlers(std::function<void(DictationGesture)>, std::function<void(const std::string&)>) override {}
};

struct DetachedCapture : AudioCapturing {
    void start(Samples, Errors) override {
        throw core::VoiceError::message("Die Audioaufnahme ist in dieser Version noch nicht verfügbar.");
    }
    std::vector<float> stop() override { return {}; }
};

}  // namespace parlanto::app
