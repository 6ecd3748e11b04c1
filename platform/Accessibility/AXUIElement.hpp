#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Accessibility/AXError.hpp"

namespace platform::accessibility {

class AXUIElement;
// Elements are shared: a reference keeps the element object alive for every holder.
using AXUIElementRef = std::shared_ptr<AXUIElement>;

// A text with attributes; only its plain string is read here.
struct AXAttributedString {
    std::string string;
};

// A range of text in UTF-16 code units, as attribute values carry it.
struct CFRange {
    long location = 0;
    long length = 0;
    bool operator==(const CFRange&) const = default;
};

// The value of an attribute: an element, a text, an attributed text, a number, a flag or a range.
using AXAttributeValue = std::variant<AXUIElementRef, std::string, AXAttributedString, double, bool, CFRange>;

struct AXAttributeResult {
    AXError error = AXError::noValue;
    std::optional<AXAttributeValue> value;
};

struct AXSettableResult {
    AXError error = AXError::failure;
    bool settable = false;
};

// One user-interface element of some application, read and written by attribute name
// ("AXRole", "AXValue", "AXSelectedTextRange", ...).
class AXUIElement {
public:
    virtual ~AXUIElement() = default;

    virtual AXAttributeResult copyAttributeValue(std::string_view attribute) = 0;
    virtual AXAttributeResult copyParameterizedAttributeValue(std::string_view attribute,
                                                              const AXAttributeValue& parameter) = 0;
    virtual AXSettableResult isAttributeSettable(std::string_view attribute) = 0;
    virtual AXError setAttributeValue(std::string_view attribute, const AXAttributeValue& value) = 0;
    // Later queries on this element give up after `seconds`.
    virtual void setMessagingTimeout(float seconds) = 0;
    // Whether both objects denote the same user-interface element (not whether they are one object).
    virtual bool isEqual(const AXUIElement& other) const = 0;
};

// Equality of two element references by the element they denote; two absent references are equal.
inline bool CFEqual(const AXUIElementRef& a, const AXUIElementRef& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

}  // namespace platform::accessibility
