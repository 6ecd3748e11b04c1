/*
 * Records where the focus is in the frontmost application and later tells whether it is still
 * there. A capture ends in one of three ways: none where no dictation may go, an unreadable
 * snapshot that knows just the application and its window, or a readable one that also holds the
 * element, selection and text. A comparison takes a fresh capture and holds it against the stored
 * one, so both have passed the same checks.
 */
#include "ParlantoCore/Delivery/FocusSnapshot.hpp"

#include "ParlantoCore/Delivery/AXAccess.hpp"
#include "ParlantoCore/Delivery/DeliveryVerification.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "platform/Accessibility/AXAttribute.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace parlanto::core {

using namespace platform::accessibility;

std::optional<FocusSnapshot> FocusSnapshot::capture(DesktopAccess& desktop) {
    if (!desktop.accessibility.isProcessTrusted()) return std::nullopt;
    const auto application = desktop.workspace.frontmostApplication();
    if (!application) return std::nullopt;
    if (desktop.keyboard.isSecureEventInputEnabled()) return std::nullopt;
    desktop.webAccessibility.enable(application);

    // Both flags are captured by reference below, so a snapshot reflects what the reads had found
    // by the time it is built. An exit before the role is read leaves `terminalElement` false.
    bool unanswered = false;
    bool terminalElement = false;
    // What the application, and the focused element's role where it was read, tell of the target.
    const auto ofApplication = [&](FocusSnapshot snapshot) {
        snapshot.pid = application->processIdentifier;
        snapshot.bundleID = application->bundleIdentifier;
        snapshot.applicationWindow = application->window;
        snapshot.answered = !unanswered;
        // An editor's or a file manager's terminal pastes as terminal emulators do.
        snapshot.pasteKeystroke = terminalElement && !application->terminal
                                      ? platform::workspace::PasteKeystroke::controlShiftV
                                      : application->pasteKeystroke;
        // Where it cannot be told whether the text goes to a shell, it is taken to: the safe side.
        const bool untold = unanswered || (!snapshot.readable && !application->hasDesktopEntry);
        // An unreadable field in an application without a desktop entry thus counts as a terminal,
        // while one with an entry, all reads answered and no sign of a terminal counts as a text
        // field.
        snapshot.textTarget =
            application->terminal || terminalElement || untold ? TextTarget::terminal : TextTarget::textField;
        return snapshot;
    };
    const auto unreadable = [&]() -> std::optional<FocusSnapshot> {
        // This application takes no dictation except into a field of its own.
        if (application->bundleIdentifier && application->bundleIdentifier == desktop.workspace.mainBundleIdentifier()) {
            return std::nullopt;
        }
        return ofApplication(FocusSnapshot{.readable = false});
    };
    const auto applicationElement = desktop.accessibility.createApplication(application->processIdentifier);
    if (!applicationElement) return unreadable();
    // Set before the first read, so that an application that does not respond holds up a read for
    // a limited time.
    applicationElement->setMessagingTimeout(AXAccess::messagingTimeout);
    auto window = AXAccess::element(*applicationElement, AXAttribute::focusedWindow, &unanswered);
    if (!window) return unreadable();
    auto element = AXAccess::element(*applicationElement, AXAttribute::focusedUIElement, &unanswered);
    if (!element) return unreadable();
    window->setMessagingTimeout(AXAccess::messagingTimeout);
    element->setMessagingTimeout(AXAccess::messagingTimeout);

    // Whether the field is a password field is known only once both roles are answered.
    const auto subrole = AXAccess::string(*element, AXAttribute::subrole, &unanswered);
    const auto role = AXAccess::string(*element, AXAttribute::role, &unanswered);
    // Set before the exits below, so that an unreadable snapshot of a terminal element still gets
    // its keystroke and target kind.
    terminalElement = role == AXRole::terminal;
    if (unanswered) return unreadable();
    if (subrole == AXRole::secureTextField || role == AXRole::secureTextField) return std::nullopt;

    auto baseline = AXAccess::string(*element, AXAttribute::value, &unanswered);
    // The text is asked for as a range just where the value was answered with nothing; after an
    // unanswered read, a second one could cost another timeout.
    if (!baseline && !unanswered) baseline = AXAccess::fullRangeText(*element, &unanswered);
    if (!baseline) return unreadable();
    const auto selectedRange = AXAccess::range(*element, &unanswered);
    // One read left unanswered leaves the capture so, whatever another read found instead.
    if (unanswered || !selectedRange) return unreadable();
    // The empty insertion makes this a pure range check: location 4 with length 3 in a text of 5
    // units is refused. A readable snapshot therefore has a selection inside its baseline.
    if (!DeliveryVerification::expectedValue(*baseline, *selectedRange, "")) return unreadable();

    return ofApplication(FocusSnapshot{.window = std::move(window),
                                       .element = std::move(element),
                                       .selectedRange = *selectedRange,
                                       .baseline = std::move(*baseline)});
}

// An unanswered comparison gives false too; `compare` tells it apart from a change.
bool FocusSnapshot::isUnchanged(DesktopAccess& desktop) const { return compare(desktop) == Comparison::unchanged; }

FocusSnapshot::Comparison FocusSnapshot::compare(DesktopAccess& desktop) const {
    const auto judged = [](bool unchanged) { return unchanged ? Comparison::unchanged : Comparison::changed; };
    if (secure || desktop.keyboard.isSecureEventInputEnabled()) return Comparison::changed;
    const auto now = capture(desktop);
    // No capture means that the focus is now where no dictation may go, such as a password field,
    // or that no application is in front.
    if (!now) return Comparison::changed;
    // Without a stored element or text, the application and window are all there is to compare.
    // These come from the workspace, so this is decided before unanswered reads matter.
    if (!readable) return judged(now->sharesWindowWith(*this));
    // Another application is a certain change even if its reads went unanswered, so this comes
    // before the check for answers.
    if (now->pid != pid || now->bundleID != bundleID) return Comparison::changed;
    if (!now->answered) return Comparison::unanswered;
    // A caret moved from 4 to 5 is a change even where the text is the same, since the insertion
    // would land elsewhere. Elements are compared with `CFEqual` because each capture obtains its
    // own references.
    return judged(now->readable && !now->secure && CFEqual(now->window, window) && CFEqual(now->element, element) &&
                  now->selectedRange == selectedRange &&
                  platform::foundation::isCanonicallyEquivalent(now->baseline, baseline));
}

bool FocusSnapshot::sharesWindowWith(const FocusSnapshot& other) const {
    return pid == other.pid && bundleID == other.bundleID && applicationWindow == other.applicationWindow;
}

}  // namespace parlanto::core
