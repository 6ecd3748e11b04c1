#pragma once

#include <memory>

#include "Parlanto/AppModel/HotkeyControl.hpp"
#include "platform/Concurrency/MainActorExecutor.hpp"

namespace parlanto::app {

// The core's global shortcut on the X11 session's keyboard; gestures arrive on the main thread.
// (The core's types stay out of this header: Qt's `emit` keyword would clash with them.)
class GlobalHotkeyService : public HotkeyControl {
public:
    explicit GlobalHotkeyService(platform::concurrency::MainActorExecutor& main);
    ~GlobalHotkeyService() override;

    void setEnabled(bool enabled) override;
    void setCancellationEnabled(bool enabled) override;
    void setShortcut(const core::Shortcut& shortcut) override;
    void setBindings(const core::ShortcutBindings& bindings) override;
    bool install() override;
    void reset() override;
    void setHandlers(std::function<void(DictationGesture)> onGesture,
                     std::function<void(const std::string&)> onFailure) override;

private:
    struct Listener;
    std::unique_ptr<Listener> listener_;
};

}  // namespace parlanto::app
