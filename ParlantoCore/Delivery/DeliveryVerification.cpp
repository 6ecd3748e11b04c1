/*
 * Splices an insertion into a field's earlier text and holds the result against the text seen
 * later. An exact match with the caret in place settles it; otherwise both texts are normalised
 * first, which forgives differing line ends and spaces. Nothing is kept between calls.
 */
#include "ParlantoCore/Delivery/DeliveryVerification.hpp"

#include <cstdlib>

#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UTF16Text.hpp"

namespace parlanto::core::DeliveryVerification {

using platform::foundation::NSRange;
using platform::foundation::UTF16Text;
using platform::foundation::utf16Length;

namespace {

// The search resumes behind each replacement, so text just written is not scanned again. `from`
// must not be empty, or the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::optional<std::string> expectedValue(std::string_view baseline, NSRange selection, std::string_view insertion) {
    const UTF16Text text(baseline);
    // The location is tested first so that the subtraction stays within the text. Location 5 with
    // length 0 in a text of 5 units passes: a caret at the end.
    if (selection.location == NSRange::notFound || selection.location > text.length() ||
        selection.length > text.length() - selection.location) {
        return std::nullopt;
    }
    const auto& utf8 = text.utf8();
    // Selections count UTF-16 units, the string bytes: in "é b", location 2 with length 1 becomes
    // bytes 3 to 4.
    const auto start = text.utf8Offset(selection.location);
    const auto end = text.utf8Offset(selection.end());
    return utf8.substr(0, start) + std::string(insertion) + utf8.substr(end);
}

bool confirmed(std::string_view baseline, NSRange selection, std::string_view insertion,
               const std::optional<std::string>& observed, const std::optional<NSRange>& caret) {
    const auto expected = expectedValue(baseline, selection, insertion);
    if (!expected) return false;
    // The length of the replaced selection plays no part: two units inserted at location 3 put the
    // caret at 5.
    const auto expectedCaret = selection.location + utf16Length(insertion);
    if (!observed) return false;
    const bool caretAtEnd = caret && caret->location == expectedCaret && caret->length == 0;
    if (platform::foundation::isCanonicallyEquivalent(*observed, *expected) && caretAtEnd) return true;

    const auto normalizedExpected = normalized(*expected);
    if (normalized(*observed) != normalizedExpected) return false;
    // Replacing a word with itself also leaves the normalised text equal to the baseline, so the
    // match alone proves nothing there.
    if (normalizedExpected != normalized(baseline)) return true;
    // The insertion vanishes under normalisation (a line break alone): only a field that changed
    // and holds its caret exactly after the insertion proves it arrived.
    return caretAtEnd && !platform::foundation::isCanonicallyEquivalent(*observed, baseline);
}

std::string normalized(std::string_view text) {
    std::string result(text);
    // Pairs go before single carriage returns, or each "\r\n" would become two line feeds.
    replaceAll(result, "\r\n", "\n");
    replaceAll(result, "\r", "\n");
    replaceAll(result, "\u2028", "\n");
    replaceAll(result, "\u2029", "\n");
    replaceAll(result, "\u00A0", " ");
    while (!result.empty() && result.back() == '\n') result.pop_back();
    return platform::foundation::nfc(result);
}

}  // namespace parlanto::core::DeliveryVerification
