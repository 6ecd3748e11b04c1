/*
 * Adapts the core's shortcut recogniser to the application's hotkey interface. The setters,
 * install and reset forward to one Listener, which holds the X11 key tap and the recogniser built
 * on it. Gestures come back through the function given to setHandlers, translated from the core's
 * enum into the application's; failures are passed on as text.
 */
#include "Parlanto/Shell/GlobalHotkeyService.hpp"

#include "ParlantoCore/Hotkey/GlobalHotkey.hpp"
#include "platform/Events/X11/X11KeyEventTap.hpp"

namespace parlanto::app {

namespace {

DictationGesture gesture(core::DictationGesture recognised) {
    switch (recognised) {
        case core::DictationGesture::start: return DictationGesture::start;
        case core::DictationGesture::stop: return DictationGesture::stop;
        case core::DictationGesture::handsFree: return DictationGesture::handsFree;
        case core::DictationGesture::cancel: return DictationGesture::cancel;
        case core::DictationGesture::copyLast: return DictationGesture::copyLast;
        case core::DictationGesture::pasteLast: return DictationGesture::pasteLast;
    }
    // Reached when the value matches none of the cases above; it is then reported as a cancel, so
    // each path returns a gesture.
    return DictationGesture::cancel;
}

}  // namespace

struct GlobalHotkeyService::Listener {
    explicit Listener(platform::concurrency::MainActorExecutor& main) : tap(main), hotkey(tap) {}
    platform::events::X11KeyEventTap tap;
    // Declared after the tap: it stops the tap when it goes.
    core::GlobalHotkey hotkey;
};

GlobalHotkeyService::GlobalHotkeyService(platform::concurrency::MainActorExecutor& main)
    : listener_(std::make_unique<Listener>(main)) {}

// Defaulted here rather than in the header, where Listener is incomplete: unique_ptr needs the
// full type to delete it.
GlobalHotkeyService::~GlobalHotkeyService() = default;

void GlobalHotkeyService::setEnabled(bool enabled) { listener_->hotkey.setEnabled(enabled); }
void GlobalHotkeyService::setCancellationEnabled(bool enabled) { listener_->hotkey.setCancellationEnabled(enabled); }
void GlobalHotkeyService::setShortcut(const core::Shortcut& shortcut) { listener_->hotkey.setShortcut(shortcut); }
void GlobalHotkeyService::setBindings(const core::ShortcutBindings& bindings) { listener_->hotkey.setBindings(bindings); }
bool GlobalHotkeyService::install() { return listener_->hotkey.install(); }
void GlobalHotkeyService::reset() { listener_->hotkey.reset(); }

void GlobalHotkeyService::setHandlers(std::function<void(DictationGesture)> onGesture,
                                      std::function<void(const std::string&)> onFailure) {
    // The lambda owns the moved handler, so the caller need not keep it; with an empty handler,
    // recognised gestures do nothing.
    listener_->hotkey.onGesture = [onGesture = std::move(onGesture)](core::DictationGesture recognised) {
        if (onGesture) onGesture(gesture(recognised));
    };
    listener_->hotkey.onFailure = std::move(onFailure);
}

}  // namespace parlanto::app
