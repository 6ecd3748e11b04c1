/*
 * Narrows the loosely typed attribute values of another application's elements to the one type
 * each function promises, or to nothing. All reads pass through `answered`, which tells a request
 * that ran out of time from one answered without a usable value; a value of an unexpected type is
 * dropped as well. No state is kept here, so a caller can pass one flag through several reads and
 * look at it once at the end.
 */
#include "ParlantoCore/Delivery/AXAccess.hpp"

#include "platform/Accessibility/AXAttribute.hpp"

namespace parlanto::core::AXAccess {

using namespace platform::accessibility;
using platform::foundation::NSRange;

namespace {

// Whether the read succeeded with a value; notes one left unanswered.
bool answered(const AXAttributeResult& result, bool* unanswered) {
    // The flag is only ever raised: a later read that succeeds does not clear it, so the caller
    // sets it to false beforehand.
    if (result.error == AXError::cannotComplete && unanswered) *unanswered = true;
    return result.error == AXError::success && result.value;
}

// The plain string of a text or attributed-text value.
std::optional<std::string> text(const AXAttributeResult& result, bool* unanswered) {
    if (!answered(result, unanswered)) return std::nullopt;
    if (const auto* string = std::get_if<std::string>(&*result.value)) return *string;
    if (const auto* attributed = std::get_if<AXAttributedString>(&*result.value)) return attributed->string;
    return std::nullopt;
}

}  // namespace

AXUIElementRef element(AXUIElement& element, const char* attribute, bool* unanswered) {
    const auto result = element.copyAttributeValue(attribute);
    if (!answered(result, unanswered)) return nullptr;
    const auto* found = std::get_if<AXUIElementRef>(&*result.value);
    return found ? *found : nullptr;
}

std::optional<std::string> string(AXUIElement& element, const char* attribute, bool* unanswered) {
    const auto result = element.copyAttributeValue(attribute);
    if (!answered(result, unanswered)) return std::nullopt;
    const auto* found = std::get_if<std::string>(&*result.value);
    return found ? std::optional(*found) : std::nullopt;
}

std::optional<std::string> fullRangeText(AXUIElement& element, bool* unanswered) {
    const auto count = element.copyAttributeValue(AXAttribute::numberOfCharacters);
    if (!answered(count, unanswered)) return std::nullopt;
    const auto* number = std::get_if<double>(&*count.value);
    // The negated range test also refuses NaN, for which both comparisons are false, before the
    // cast to long.
    if (!number || !(*number >= 0 && *number <= maximumCharacterCount)) return std::nullopt;
    const AXAttributeValue whole = CFRange{0, static_cast<long>(*number)};
    // An empty string counts as found. When this request times out and the attributed one
    // succeeds, the text is returned with the flag still set.
    if (auto plain = text(element.copyParameterizedAttributeValue(AXAttribute::stringForRange, whole), unanswered)) {
        return plain;
    }
    return text(element.copyParameterizedAttributeValue(AXAttribute::attributedStringForRange, whole), unanswered);
}

std::optional<NSRange> range(AXUIElement& element, bool* unanswered) {
    const auto result = element.copyAttributeValue(AXAttribute::selectedTextRange);
    if (!answered(result, unanswered)) return std::nullopt;
    const auto* found = std::get_if<CFRange>(&*result.value);
    // Checked before the casts, since a location of -1 would become a huge unsigned offset.
    if (!found || found->location < 0 || found->length < 0) return std::nullopt;
    return NSRange{static_cast<std::size_t>(found->location), static_cast<std::size_t>(found->length)};
}

}  // namespace parlanto::core::AXAccess
