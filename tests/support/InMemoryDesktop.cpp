/*
 * Simulates applications, focus, typing and pasting through the platform's accessibility,
 * workspace and keyboard interfaces. The desktop owns all state in maps, while the elements it
 * hands out carry only a reference to it, a kind and an id, and look their data up at each call.
 * An old element therefore shows later changes of its field, and the desktop must outlive its
 * elements. Typing, pasting and writing the selected text all end in the same replacement of a
 * field's selection. A posted key event is recorded first and may then trigger a paste.
 */
#include "tests/support/InMemoryDesktop.hpp"

#include "platform/Events/ModifierFlag.hpp"
#include "platform/Foundation/UTF16Text.hpp"

namespace testsupport {

using namespace platform::accessibility;
using platform::foundation::NSRange;
using platform::foundation::UTF16Text;

// One handle for three kinds of things, with `id_` read according to the kind: a process
// identifier for an application, a window number for a window, a key of `fields_` for a field.
class MemoryElement : public AXUIElement {
public:
    enum class Kind { application, window, field };

    MemoryElement(InMemoryDesktop& desktop, Kind kind, long id) : desktop_(desktop), kind_(kind), id_(id) {}

    AXAttributeResult copyAttributeValue(std::string_view attribute) override {
        // This is asked once per attribute read, before the kind matters, so a callback can count
        // reads or let some fail. Writes and settable queries don't ask it.
        if (desktop_.answers && !desktop_.answers()) return {AXError::cannotComplete, {}};
        switch (kind_) {
        case Kind::application: return applicationAttribute(attribute);
        case Kind::window:
            if (attribute == AXAttribute::role) return found(std::string(AXRole::window));
            return {AXError::attributeUnsupported, {}};
        case Kind::field: return fieldAttribute(attribute);
        }
        return {};
    }

    AXAttributeResult copyParameterizedAttributeValue(std::string_view attribute,
                                                      const AXAttributeValue& parameter) override {
        if (desktop_.answers && !desktop_.answers()) return {AXError::cannotComplete, {}};
        const auto* field = this->field();
        const auto* range = std::get_if<CFRange>(&parameter);
        // An element that is no field, a parameter that is no range and a field with its range
        // text switched off all give the same error, so a caller can't tell them apart.
        if (!field || !range || !field->rangeTextReadable) return {AXError::attributeUnsupported, {}};
        const auto text = substring(*field, *range);
        if (attribute == AXAttribute::stringForRange) {
            // The plain-string attribute may thus answer with either of two value types, and a
            // caller has to handle both.
            if (field->rangeTextAttributed) return found(AXAttributedString{text});
            return found(text);
        }
        if (attribute == AXAttribute::attributedStringForRange) return found(AXAttributedString{text});
        return {AXError::attributeUnsupported, {}};
    }

    AXSettableResult isAttributeSettable(std::string_view attribute) override {
        const auto* field = this->field();
        if (!field) return {AXError::attributeUnsupported, false};
        // A field answers every other attribute with success and false, while applications and
        // windows answer with an error.
        return {AXError::success, attribute == AXAttribute::selectedText && field->selectedTextSettable};
    }

    AXError setAttributeValue(std::string_view attribute, const AXAttributeValue& value) override {
        if (kind_ == Kind::application && attribute == AXAttribute::manualAccessibility) {
            // The request is recorded before the outcome is chosen, so failed attempts are counted
            // as well. The value written is not looked at.
            desktop_.manualAccessibilityRequests.push_back(static_cast<pid_t>(id_));
            return desktop_.manualAccessibilityFails ? AXError::failure : AXError::success;
        }
        auto* field = this->field();
        const auto* text = std::get_if<std::string>(&value);
        if (!field || !text || attribute != AXAttribute::selectedText || !field->selectedTextSettable) {
            return AXError::attributeUnsupported;
        }
        replaceSelection(*field, *text);
        return AXError::success;
    }

    void setMessagingTimeout(float) override {}

    bool isEqual(const AXUIElement& other) const override {
        const auto* element = dynamic_cast<const MemoryElement*>(&other);
        // Two reads of the same field give two objects, so identity rests on desktop, kind and id
        // instead of the address. A window opened later has a new number and compares unequal to
        // the earlier one.
        return element && &element->desktop_ == &desktop_ && element->kind_ == kind_ && element->id_ == id_;
    }

    static void replaceSelection(InMemoryDesktop::TextField& field, const std::string& text) {
        // The selection counts UTF-16 units but the text is stored as UTF-8, so both ends are
        // turned into byte offsets before cutting. In "né!" a caret at 2 lies at byte 3; inserting
        // "x" there gives "néx!" and a caret at 3.
        const UTF16Text current(field.text);
        const auto start = current.utf8Offset(field.selection.location);
        const auto end = current.utf8Offset(field.selection.end());
        field.text = current.utf8().substr(0, start) + text + current.utf8().substr(end);
        // The caret lands behind the new text with nothing selected, so repeated typing appends in
        // order instead of replacing what was just typed.
        field.selection = NSRange{field.selection.location + platform::foundation::utf16Length(text), 0};
    }

private:
    static AXAttributeResult found(AXAttributeValue value) { return {AXError::success, std::move(value)}; }

    static std::string substring(const InMemoryDesktop::TextField& field, CFRange range) {
        return UTF16Text(field.text)
            .substring(NSRange{static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length)});
    }

    // Gives null for another kind of element and for an id without a field, which the callers turn
    // into their own error codes.
    InMemoryDesktop::TextField* field() const {
        if (kind_ != Kind::field) return nullptr;
        const auto found = desktop_.fields_.find(static_cast<int>(id_));
        return found == desktop_.fields_.end() ? nullptr : &found->second;
    }

    AXAttributeResult applicationAttribute(std::string_view attribute) {
        const auto found = desktop_.applications_.find(static_cast<pid_t>(id_));
        // `createApplication` accepts any process identifier, so an unknown process shows up only
        // here, when an attribute is read.
        if (found == desktop_.applications_.end()) return {AXError::apiDisabled, {}};
        if (attribute == AXAttribute::focusedWindow) {
            // Window and focus are taken as they are at this read. An element obtained before
            // `openWindow` or `focusField` keeps pointing at the earlier window or field.
            return this->found(std::make_shared<MemoryElement>(desktop_, Kind::window, found->second.window));
        }
        if (attribute == AXAttribute::focusedUIElement) {
            return this->found(std::make_shared<MemoryElement>(desktop_, Kind::field, found->second.focused));
        }
        if (attribute == AXAttribute::role) return this->found(std::string(AXRole::application));
        return {AXError::attributeUnsupported, {}};
    }

    AXAttributeResult fieldAttribute(std::string_view attribute) {
        const auto* field = this->field();
        if (!field) return {AXError::invalidUIElement, {}};
        if (attribute == AXAttribute::role) return found(field->role);
        if (attribute == AXAttribute::subrole) {
            // A missing subrole is reported as having no value, which differs from the unsupported
            // error of an attribute that is switched off.
            if (!field->subrole) return {AXError::noValue, {}};
            return found(*field->subrole);
        }
        if (attribute == AXAttribute::value) {
            if (!field->valueReadable) return {AXError::attributeUnsupported, {}};
            return found(field->text);
        }
        if (attribute == AXAttribute::selectedTextRange) {
            // Only this range can be overridden. The selected text below still comes from the true
            // selection, so the two can be made to disagree.
            return found(field->reportedSelection.value_or(CFRange{static_cast<long>(field->selection.location),
                                                                    static_cast<long>(field->selection.length)}));
        }
        if (attribute == AXAttribute::selectedText) return found(UTF16Text(field->text).substring(field->selection));
        if (attribute == AXAttribute::numberOfCharacters) {
            if (!field->rangeTextReadable) return {AXError::attributeUnsupported, {}};
            // The count is in UTF-16 units: "😀a" gives 3, not 2 characters or 5 bytes.
            return found(field->reportedCharacterCount.value_or(
                static_cast<double>(platform::foundation::utf16Length(field->text))));
        }
        return {AXError::attributeUnsupported, {}};
    }

    InMemoryDesktop& desktop_;
    Kind kind_;
    long id_;
};

int InMemoryDesktop::addApplication(pid_t pid, std::optional<std::string> bundleID, TextField field) {
    // Windows and fields draw from one counter, so the first application gets window 1 and field
    // 2. The added application also becomes the frontmost one.
    const int window = nextID_++;
    const int id = nextID_++;
    fields_[id] = std::move(field);
    applications_[pid] = Application{std::move(bundleID), window, id};
    frontmost_ = pid;
    return id;
}

int InMemoryDesktop::addField(pid_t pid, TextField field) {
    // The new field does not take the focus; it is reached by its id until `focusField` or
    // `openWindow` puts the focus on it.
    const int id = nextID_++;
    fields_[id] = std::move(field);
    return id;
}

int InMemoryDesktop::openWindow(pid_t pid, TextField field) {
    // The application must have been added before, as `at` throws for an unknown process. The
    // earlier field stays in `fields_` and can be focused again, and the frontmost application
    // does not change.
    auto& application = applications_.at(pid);
    application.window = nextID_++;
    application.focused = addField(pid, std::move(field));
    return application.focused;
}

// The id is stored unchecked and must belong to an existing field: typing and pasting look it up
// with `at`, which throws otherwise.
void InMemoryDesktop::focusField(pid_t pid, int field) { applications_.at(pid).focused = field; }

void InMemoryDesktop::setBundleID(pid_t pid, std::optional<std::string> bundleID) {
    applications_.at(pid).bundleID = std::move(bundleID);
}

void InMemoryDesktop::setPasteKeystroke(pid_t pid, platform::workspace::PasteKeystroke keystroke) {
    applications_.at(pid).pasteKeystroke = keystroke;
}

void InMemoryDesktop::type(const std::string& text) {
    // Without a frontmost application that was added, there is no focused field and the text is
    // dropped.
    if (const auto id = focusedField()) MemoryElement::replaceSelection(fields_.at(*id), text);
}

void InMemoryDesktop::holdModifiers(std::uint64_t flags, double until) {
    heldFlags_ = flags;
    heldUntil_ = until;
}

std::optional<int> InMemoryDesktop::focusedField() const {
    if (!frontmost_) return std::nullopt;
    const auto found = applications_.find(*frontmost_);
    if (found == applications_.end()) return std::nullopt;
    return found->second.focused;
}

void InMemoryDesktop::pasteIntoFocusedField() {
    const auto id = focusedField();
    const auto text = board_.fetch(platform::pasteboard::stringType);
    // A clipboard without a string leaves the field and its selection as they were.
    if (id && text) MemoryElement::replaceSelection(fields_.at(*id), *text);
}

AXUIElementRef InMemoryDesktop::createApplication(pid_t pid) {
    return std::make_shared<MemoryElement>(*this, MemoryElement::Kind::application, pid);
}

std::optional<platform::workspace::RunningApplication> InMemoryDesktop::frontmostApplication() {
    if (!frontmost_) return std::nullopt;
    const auto found = applications_.find(*frontmost_);
    // `activate` may name a process that was never added; it is then reported by its identifier
    // alone.
    if (found == applications_.end()) return platform::workspace::RunningApplication{*frontmost_, {}, {}};
    return platform::workspace::RunningApplication{.processIdentifier = *frontmost_,
                                                   .bundleIdentifier = found->second.bundleID,
                                                   .window = static_cast<std::uint64_t>(found->second.window),
                                                   .pasteKeystroke = found->second.pasteKeystroke,
                                                   .terminal = found->second.terminal,
                                                   .hasDesktopEntry = found->second.hasDesktopEntry};
}

// The end is exclusive: with flags held until 5.0, a reading at 4.9 sees them and one at 5.0 sees
// none.
std::uint64_t InMemoryDesktop::modifierFlags() { return clock_.now() < heldUntil_ ? heldFlags_ : 0; }

std::optional<platform::events::KeyEvent> InMemoryDesktop::keyboardEvent(std::uint16_t virtualKeyCode, bool keyDown) {
    if (!eventsAvailable) return std::nullopt;
    // Events start without flags, so the caller has to set the control flag before posting for a
    // paste to happen.
    return platform::events::KeyEvent{virtualKeyCode, keyDown, 0};
}

void InMemoryDesktop::post(const platform::events::KeyEvent& event) {
    posted.push_back(event);
    // Every event is recorded, but only the key-down with the control flag goes on, so a press and
    // its release make one paste. Further flags next to control don't prevent it.
    if (event.virtualKeyCode != 9 || !event.keyDown || !(event.flags & platform::events::ModifierFlag::control)) {
        return;
    }
    // The count rises before the callback runs, so `onPaste` already sees the paste it is handling
    // included.
    ++pastes;
    if (onPaste) {
        onPaste();
    } else {
        pasteIntoFocusedField();
    }
}

}  // namespace testsupport
