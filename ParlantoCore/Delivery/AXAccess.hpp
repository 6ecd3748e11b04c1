#pragma once

#include <optional>
#include <string>

#include "platform/Accessibility/AXUIElement.hpp"
#include "platform/Foundation/NSRange.hpp"

namespace parlanto::core {

// Typed attribute reads of other applications' elements; every failure gives an absent result.
namespace AXAccess {

// The messaging time-out set on every application, window and element before it is queried.
inline constexpr float messagingTimeout = 0.05f;
// The longest text that `fullRangeText` reads.
inline constexpr long maximumCharacterCount = 4'000'000;

// Each read sets `unanswered`, where given, when the application left it unanswered in time
// (`AXError::cannotComplete`): its absent result then says nothing of the attribute.
platform::accessibility::AXUIElementRef element(platform::accessibility::AXUIElement& element,
                                                const char* attribute, bool* unanswered = nullptr);
std::optional<std::string> string(platform::accessibility::AXUIElement& element, const char* attribute,
                                  bool* unanswered = nullptr);
// The element's whole text through its character count and the range-based text attributes.
std::optional<std::string> fullRangeText(platform::accessibility::AXUIElement& element, bool* unanswered = nullptr);
// The element's selection or caret, both parts non-negative.
std::optional<platform::foundation::NSRange> range(platform::accessibility::AXUIElement& element,
                                                   bool* unanswered = nullptr);

}  // namespace AXAccess

}  // namespace parlanto::core
