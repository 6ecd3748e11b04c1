/*
 * Presents another process's accessibility elements through the switch-over's element interface.
 * application() wraps the root, and element() wraps what an attribute leads to in the same way, so
 * every element reached gets the same messaging timeout. What cannot be had comes back as null or
 * as no value.
 */
#include "Parlanto/Shell/SwitchAccessibilityService.hpp"

#include <cmath>

#include "ParlantoCore/Delivery/AXAccess.hpp"

namespace parlanto::app {

namespace {

using platform::accessibility::AXUIElementRef;

class AccessibleElement : public core::SwitchElement {
public:
    // Needs a real element, since it is used at once; both places that create one check for that
    // first.
    explicit AccessibleElement(AXUIElementRef element) : element_(std::move(element)) {
        element_->setMessagingTimeout(core::AXAccess::messagingTimeout);
    }

    std::optional<std::string> string(const std::string& attribute) const override {
        return core::AXAccess::string(*element_, attribute.c_str());
    }
    std::shared_ptr<core::SwitchElement> element(const std::string& attribute) const override {
        auto found = core::AXAccess::element(*element_, attribute.c_str());
        return found ? std::make_shared<AccessibleElement>(std::move(found)) : nullptr;
    }
    std::vector<std::shared_ptr<core::SwitchElement>> children() const override { return {}; }
    std::optional<std::int64_t> integerValue() const override {
        const auto result = element_->copyAttributeValue("AXValue");
        if (result.error != platform::accessibility::AXError::success || !result.value) return std::nullopt;
        // A flag counts as 1 or 0 and a number is rounded, so 2.6 gives 3; a value of another type
        // gives none.
        if (const auto* flag = std::get_if<bool>(&*result.value)) return *flag ? 1 : 0;
        const auto* number = std::get_if<double>(&*result.value);
        // Rounding NaN or infinity to an integer has no defined result.
        if (!number || !std::isfinite(*number)) return std::nullopt;
        return static_cast<std::int64_t>(std::llround(*number));
    }
    bool press() override { return false; }

private:
    AXUIElementRef element_;
};

}  // namespace

std::shared_ptr<core::SwitchElement> SwitchAccessibilityService::application(std::int32_t processIdentifier) {
    auto element = accessibility_.createApplication(processIdentifier);
    return element ? std::make_shared<AccessibleElement>(std::move(element)) : nullptr;
}

}  // namespace parlanto::app
