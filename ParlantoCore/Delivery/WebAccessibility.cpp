#include "ParlantoCore/Delivery/WebAccessibility.hpp"

#include "ParlantoCore/Delivery/AXAccess.hpp"
#include "platform/Accessibility/AXAttribute.hpp"

namespace parlanto::core {

void WebAccessibility::enable(const std::optional<platform::workspace::RunningApplication>& application) {
    if (!application || !accessibility_.isProcessTrusted()) return;
    const auto pid = application->processIdentifier;
    if (enabled_.contains(pid)) return;
    // Never this application itself; two applications without identifiers are not told apart.
    if (application->bundleIdentifier == workspace_.mainBundleIdentifier()) return;
    // Recorded before the attempt: an application that refuses is not asked again.
    enabled_.insert(pid);
    const auto element = accessibility_.createApplication(pid);
    if (!element) return;
    element->setMessagingTimeout(AXAccess::messagingTimeout);
    element->setAttributeValue(platform::accessibility::AXAttribute::manualAccessibility, true);
}

}  // namespace parlanto::core
