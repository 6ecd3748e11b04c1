#pragma once

namespace platform::accessibility {

// The attribute names and values that callers read and write.
namespace AXAttribute {
inline constexpr const char* focusedWindow = "AXFocusedWindow";
inline constexpr const char* focusedUIElement = "AXFocusedUIElement";
inline constexpr const char* role = "AXRole";
inline constexpr const char* subrole = "AXSubrole";
// The name an assistive tool reads for the element.
inline constexpr const char* title = "AXTitle";
inline constexpr const char* value = "AXValue";
inline constexpr const char* selectedText = "AXSelectedText";
inline constexpr const char* selectedTextRange = "AXSelectedTextRange";
inline constexpr const char* numberOfCharacters = "AXNumberOfCharacters";
inline constexpr const char* stringForRange = "AXStringForRange";
inline constexpr const char* attributedStringForRange = "AXAttributedStringForRange";
inline constexpr const char* manualAccessibility = "AXManualAccessibility";
}  // namespace AXAttribute

namespace AXRole {
inline constexpr const char* textField = "AXTextField";
inline constexpr const char* textArea = "AXTextArea";
inline constexpr const char* secureTextField = "AXSecureTextField";
// A terminal's screen, where typed or pasted text goes to the program in it.
inline constexpr const char* terminal = "AXTerminal";
inline constexpr const char* window = "AXWindow";
inline constexpr const char* application = "AXApplication";
inline constexpr const char* unknown = "AXUnknown";
}  // namespace AXRole

}  // namespace platform::accessibility
