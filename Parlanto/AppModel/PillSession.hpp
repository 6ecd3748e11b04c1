#pragma once

#include <string>

namespace parlanto::app {

// What the pill asks of the dictation beyond the model's published fields: the label of its state
// button and the operations of its buttons (discarding is the model's `cancel()`).
class PillSession {
public:
    virtual ~PillSession() = default;

    // Describes what a click on the pill does.
    virtual std::string pillActionLabel() const = 0;
    // Ends the recording and processes it.
    virtual void stop() = 0;
    // Finishes the running dictation with the unformatted text.
    virtual void useOriginal() = 0;
    // The state button's action after a dictation.
    virtual void openFromPill() = 0;
};

}  // namespace parlanto::app
