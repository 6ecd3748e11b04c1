#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Accessibility/AXAttribute.hpp"
#include "platform/Accessibility/Accessibility.hpp"
#include "platform/Concurrency/UptimeClock.hpp"
#include "platform/Events/Keyboard.hpp"
#include "platform/Foundation/NSRange.hpp"
#include "platform/Pasteboard/MemoryPasteboard.hpp"
#include "platform/Workspace/Workspace.hpp"

namespace testsupport {

// A text field of an in-memory application.
struct MemoryTextField {
    std::string role = platform::accessibility::AXRole::textField;
    std::optional<std::string> subrole;
    std::string text;
    platform::foundation::NSRange selection{0, 0};
    // Whether "AXValue" answers; without it only the character count and range text remain.
    bool valueReadable = true;
    bool rangeTextReadable = true;
    // "AXStringForRange" answers with an attributed string.
    bool rangeTextAttributed = false;
    // What "AXNumberOfCharacters" and "AXSelectedTextRange" report instead of the truth.
    std::optional<double> reportedCharacterCount;
    std::optional<platform::accessibility::CFRange> reportedSelection;
    bool selectedTextSettable = false;
};

// A desktop in memory: applications with windows and text fields, the focus, the keyboard and
// the clipboard. A posted Control+V pastes the clipboard's text into the focused field as a
// real application would. Every element read returns a new element object, as real
// accessibility interfaces do.
class InMemoryDesktop : public platform::accessibility::Accessibility,
                        public platform::workspace::Workspace,
                        public platform::events::Keyboard {
public:
    using TextField = MemoryTextField;

    explicit InMemoryDesktop(platform::pasteboard::MemoryPasteboard& board,
                             platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system())
        : board_(board), clock_(clock) {}

    // Adds an application with one window holding one focused text field; returns the field's id.
    int addApplication(pid_t pid, std::optional<std::string> bundleID, TextField field = {});
    // Adds another field to the application's window; returns its id.
    int addField(pid_t pid, TextField field);
    // Another window of the application, focused, with a new field; returns the field's id.
    int openWindow(pid_t pid, TextField field = {});
    void focusField(pid_t pid, int field);
    void activate(std::optional<pid_t> pid) { frontmost_ = pid; }
    void setBundleID(pid_t pid, std::optional<std::string> bundleID);
    void setPasteKeystroke(pid_t pid, platform::workspace::PasteKeystroke keystroke);
    // The application is a terminal emulator.
    void setTerminal(pid_t pid) { applications_.at(pid).terminal = true; }
    // No desktop entry describes the application.
    void setWithoutDesktopEntry(pid_t pid) { applications_.at(pid).hasDesktopEntry = false; }
    TextField& field(int id) { return fields_.at(id); }
    // The user types at the caret of the focused field.
    void type(const std::string& text);

    bool trusted = true;
    // Whether the applications answer a read now; one unanswered in time gives
    // `AXError::cannotComplete`, as on a busy desktop. Unset, they always answer.
    std::function<bool()> answers;
    bool secureInput = false;
    bool eventsAvailable = true;
    std::optional<std::string> ownBundleID = "com.tarvello.Parlanto";
    // What a posted Control+V (or Control+Shift+V) does; by default it pastes into the focused field.
    std::function<void()> onPaste;
    // Modifier flags held until the clock reaches `until`.
    void holdModifiers(std::uint64_t flags, double until);

    std::vector<platform::events::KeyEvent> posted;
    // Processes whose manual accessibility was requested, one entry per write.
    std::vector<pid_t> manualAccessibilityRequests;
    bool manualAccessibilityFails = false;
    int pastes = 0;

    // The text field of the frontmost application's focus.
    std::optional<int> focusedField() const;
    void pasteIntoFocusedField();

    bool isProcessTrusted() override { return trusted; }
    platform::accessibility::AXUIElementRef createApplication(pid_t pid) override;
    std::optional<platform::workspace::RunningApplication> frontmostApplication() override;
    std::optional<std::string> mainBundleIdentifier() override { return ownBundleID; }
    std::uint64_t modifierFlags() override;
    bool isSecureEventInputEnabled() override { return secureInput; }
    std::optional<platform::events::KeyEvent> keyboardEvent(std::uint16_t virtualKeyCode, bool keyDown) override;
    void post(const platform::events::KeyEvent& event) override;

private:
    friend class MemoryElement;
    struct Application {
        std::optional<std::string> bundleID;
        int window = 0;
        int focused = 0;
        platform::workspace::PasteKeystroke pasteKeystroke = platform::workspace::PasteKeystroke::controlV;
        bool terminal = false;
        bool hasDesktopEntry = true;
    };

    platform::pasteboard::MemoryPasteboard& board_;
    platform::concurrency::UptimeClock& clock_;
    std::map<pid_t, Application> applications_;
    std::map<int, TextField> fields_;
    std::optional<pid_t> frontmost_;
    int nextID_ = 1;
    std::uint64_t heldFlags_ = 0;
    double heldUntil_ = 0;
};

}  // namespace testsupport
