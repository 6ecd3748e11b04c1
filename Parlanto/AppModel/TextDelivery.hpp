#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "ParlantoCore/Contracts/DeliveryOutcome.hpp"
#include "ParlantoCore/Contracts/TextTarget.hpp"

namespace parlanto::app {

// The text field that had focus when a dictation started; passed back unchanged to `deliver`.
class FocusTarget {
public:
    virtual ~FocusTarget() = default;

    // The desktop-file id (or WM_CLASS) of the application that owns it.
    virtual std::optional<std::string> bundleID() const = 0;
    // The application's name as the desktop shows it.
    virtual std::optional<std::string> appName() const = 0;
    // What a formatter's answer for this target is checked for: a terminal where the text goes to a
    // shell, or may.
    virtual core::TextTarget textTarget() const = 0;
};

// Inserting text into the focused application.
class TextDelivery {
public:
    virtual ~TextDelivery() = default;

    // The focused text field now; none when nothing readable has focus. Blocks while the focused
    // application answers (up to a few seconds); from any thread.
    virtual std::shared_ptr<const FocusTarget> captureFocus() = 0;
    // Inserts `text`, checked for what the target takes it as, into the target's application and
    // verifies it; where the focus moved within its window to what takes the text as a terminal
    // does, `forTerminal`'s text goes instead. Blocks for a few seconds and never throws: every
    // problem is an outcome. Off the main thread.
    virtual core::DeliveryOutcome deliver(const std::string& text, std::shared_ptr<const FocusTarget> target,
                                          std::stop_token stop, std::function<std::string()> forTerminal) = 0;
    // Watches the clipboard after the last `deliver`, which reported `outcome` and put the previous
    // clipboard back (or, putting nothing back, left the watch of an earlier one as it was), until the
    // next `deliver` takes the watch over or the clipboard holds another program's content: puts the
    // previous clipboard back where a program takes the clipboard with a dictation again. Where the
    // watch ends with a dictation on the clipboard, calls `changed` with the outcome as it stands then,
    // from another thread. Returns at once.
    virtual void watchAfterDelivery(const core::DeliveryOutcome& outcome,
                                    std::function<void(core::DeliveryOutcome)> changed) = 0;
};

}  // namespace parlanto::app
