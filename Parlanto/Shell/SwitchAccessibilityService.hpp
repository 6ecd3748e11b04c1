#pragma once

#include "ParlantoCore/WisprSwitch/WisprSwitchDesktop.hpp"
#include "platform/Accessibility/Accessibility.hpp"

namespace parlanto::app {

// Another application's user interface for the Wispr Flow switch-over, through the desktop's
// accessibility interface. Its attribute values hold no element lists and it performs no actions,
// so elements have no children and cannot be pressed: the switch-over then guides the user.
class SwitchAccessibilityService : public core::SwitchAccessibility {
public:
    explicit SwitchAccessibilityService(platform::accessibility::Accessibility& accessibility)
        : accessibility_(accessibility) {}

    bool isProcessTrusted() const override { return accessibility_.isProcessTrusted(); }
    std::shared_ptr<core::SwitchElement> application(std::int32_t processIdentifier) override;

private:
    platform::accessibility::Accessibility& accessibility_;
};

}  // namespace parlanto::app
