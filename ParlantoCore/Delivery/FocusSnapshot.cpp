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

    const auto unreadable = [&]() -> std::optional<FocusSnapshot> {
        // This application takes no dictation except into a field of its own.
        if (application->bundleIdentifier && application->bundleIdentifier == desktop.workspace.mainBundleIdentifier()) {
            return std::nullopt;
        }
        return FocusSnapshot{.pid = application->processIdentifier,
                             .bundleID = application->bundleIdentifier,
                             .applicationWindow = application->window,
                             .pasteKeystroke = application->pasteKeystroke,
                             .readable = false};
    };
    const auto applicationElement = desktop.accessibility.createApplication(application->processIdentifier);
    if (!applicationElement) return unreadable();
    applicationElement->setMessagingTimeout(AXAccess::messagingTimeout);
    auto window = AXAccess::element(*applicationElement, AXAttribute::focusedWindow);
    if (!window) return unreadable();
    auto element = AXAccess::element(*applicationElement, AXAttribute::focusedUIElement);
    if (!element) return unreadable();
    window->setMessagingTimeout(AXAccess::messagingTimeout);
    element->setMessagingTimeout(AXAccess::messagingTimeout);

    if (AXAccess::string(*element, AXAttribute::subrole).value_or("") == AXRole::secureTextField ||
        AXAccess::string(*element, AXAttribute::role).value_or("") == AXRole::secureTextField) {
        return std::nullopt;
    }

    auto baseline = AXAccess::string(*element, AXAttribute::value);
    if (!baseline) baseline = AXAccess::fullRangeText(*element);
    if (!baseline) return unreadable();
    const auto selectedRange = AXAccess::range(*element);
    if (!selectedRange) return unreadable();
    if (!DeliveryVerification::expectedValue(*baseline, *selectedRange, "")) return unreadable();

    return FocusSnapshot{application->processIdentifier,
                         application->bundleIdentifier,
                         std::move(window),
                         std::move(element),
                         *selectedRange,
                         std::move(*baseline),
                         false,
                         application->window,
                         application->pasteKeystroke};
}

bool FocusSnapshot::isUnchanged(DesktopAccess& desktop) const {
    if (secure || desktop.keyboard.isSecureEventInputEnabled()) return false;
    const auto now = capture(desktop);
    if (!now) return false;
    if (!readable) return now->sharesWindowWith(*this);
    if (now->pid != pid || now->bundleID != bundleID) return false;
    return now->readable && !now->secure && CFEqual(now->window, window) && CFEqual(now->element, element) &&
           now->selectedRange == selectedRange && platform::foundation::isCanonicallyEquivalent(now->baseline, baseline);
}

bool FocusSnapshot::sharesWindowWith(const FocusSnapshot& other) const {
    return pid == other.pid && bundleID == other.bundleID && applicationWindow == other.applicationWindow;
}

}  // namespace parlanto::core
