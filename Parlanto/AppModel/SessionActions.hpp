#pragma once

#include <string>

namespace parlanto::app {

// The operations that the pill and the setup steps call beyond the model's published fields
// (discarding is the model's `cancel()`).
class SessionActions {
public:
    virtual ~SessionActions() = default;

    // Describes what a click on the pill does.
    virtual std::string pillActionLabel() const = 0;
    // Ends the recording and processes it.
    virtual void stop() = 0;
    // Finishes the running dictation with the unformatted text.
    virtual void useOriginal() = 0;
    // The pill's state button after a dictation.
    virtual void openFromPill() = 0;
    // Starts the onboarding's practice dictation.
    virtual void startPractice() = 0;
    // Puts the practice result's text on the clipboard.
    virtual void copyPracticeResult() = 0;
    // Finishes the onboarding, or sends the user to the step that still blocks it.
    virtual void completeSetup() = 0;
    // Asks for the microphone, or shows where it is granted.
    virtual void requestMicrophone() = 0;
    // Asks for accessibility, or checks it again.
    virtual void requestAccessibility() = 0;
};

}  // namespace parlanto::app
