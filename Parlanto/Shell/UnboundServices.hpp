#pragma once

#include "Parlanto/AppModel/AudioCapturing.hpp"
#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "Parlanto/AppModel/TextDelivery.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"

namespace parlanto::app {

// Stand-ins for the desktop's keyboard listener, microphone and text delivery until those services
// are bound: the shortcut stays silent and a dictation cannot start.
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

struct DetachedDelivery : TextDelivery {
    std::shared_ptr<const FocusTarget> captureFocus() override { return nullptr; }
    core::DeliveryOutcome deliver(const std::string&, std::shared_ptr<const FocusTarget>, std::stop_token) override {
        return {core::DeliveryStatus::notAttempted, "Das Einfügen ist in dieser Version noch nicht verfügbar.", false};
    }
};

}  // namespace parlanto::app
