#include "ParlantoCore/Delivery/WebAccessibility.hpp"

#include "ParlantoCore/Delivery/AXAccess.hpp"
#include "platform/Accessibility/AXAttribute.hpp"

namespace parlanto::core {

std::set<pid_t> WebAccessibility::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void WebAccessibility::enable(const std::optional<platform::workspace::RunningApplication>& application) {
    if (!application || !accessibility_.isProcessTrusted()) return;
    const auto pid = application->processIdentifier;
    // Never this application itself; two applications without identifiers are not told apart.
    if (application->bundleIdentifier == workspace_.mainBundleIdentifier()) return;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the attempt: an application that refuses is not asked again.
        if (!enabled_.insert(pid).second) return;
    }
    const auto element = accessibility_.createApplication(pid);
    if (!element) return;
    element->setMessagingTimeout(AXAccess::messagingTimeout);
    element->setAttributeValue(platform::accessibility::AXAttribute::manualAccessibility, true);
}

}  // namespace parlanto::core
