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
    desktop.webAccessibility.enable(application);

    const auto applicationElement = desktop.accessibility.createApplication(application->processIdentifier);
    if (!applicationElement) return std::nullopt;
    applicationElement->setMessagingTimeout(AXAccess::messagingTimeout);
    auto window = AXAccess::element(*applicationElement, AXAttribute::focusedWindow);
    if (!window) return std::nullopt;
    auto element = AXAccess::element(*applicationElement, AXAttribute::focusedUIElement);
    if (!element) return std::nullopt;
    window->setMessagingTimeout(AXAccess::messagingTimeout);
    element->setMessagingTimeout(AXAccess::messagingTimeout);

    if (AXAccess::string(*element, AXAttribute::subrole).value_or("") == AXRole::secureTextField ||
        AXAccess::string(*element, AXAttribute::role).value_or("") == AXRole::secureTextField) {
        return std::nullopt;
    }
    if (desktop.keyboard.isSecureEventInputEnabled()) return std::nullopt;

    auto baseline = AXAccess::string(*element, AXAttribute::value);
    if (!baseline) baseline = AXAccess::fullRangeText(*element);
    if (!baseline) return std::nullopt;
    const auto selectedRange = AXAccess::range(*element);
    if (!selectedRange) return std::nullopt;
    if (!DeliveryVerification::expectedValue(*baseline, *selectedRange, "")) return std::nullopt;

    return FocusSnapshot{application->processIdentifier,
                         application->bundleIdentifier,
                         std::move(window),
                         std::move(element),
                         *selectedRange,
                         std::move(*baseline),
                         false};
}

bool FocusSnapshot::isUnchanged(DesktopAccess& desktop) const {
    if (secure || desktop.keyboard.isSecureEventInputEnabled()) return false;
    const auto now = capture(desktop);
    if (!now) return false;
    return !now->secure && now->pid == pid && now->bundleID == bundleID && CFEqual(now->window, window) &&
           CFEqual(now->element, element) && now->selectedRange == selectedRange &&
           platform::foundation::isCanonicallyEquivalent(now->baseline, baseline);
}

}  // namespace parlanto::core
