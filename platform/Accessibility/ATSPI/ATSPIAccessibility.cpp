#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"

#include <atspi/atspi-constants.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Accessibility/ATSPI/ATSPIBus.hpp"
#include "platform/Accessibility/AXAttribute.hpp"

namespace platform::accessibility {
namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = ATSPIBus::Milliseconds;

// The longest one call waits for its answer, whatever shorter messaging time-out its element was
// given. An application of a busy desktop (a load of several times the cores, or stopped for a
// moment) answers over the accessibility bus in well over the 50 ms a macOS application gets, and a
// call given up on is answered all the same: asking again only adds to its queue.
constexpr Milliseconds answerLimit{1000};
// The longest one attribute read may take, whatever it searches.
constexpr auto readLimit = std::chrono::milliseconds(4000);

bool hasState(std::uint64_t states, AtspiStateType state) { return (states >> state) & 1U; }

// The UTF-8 text split into Unicode scalars, with their UTF-16 offsets.
struct ScalarText {
    explicit ScalarText(const std::string& text) : utf8(text) {
        std::size_t units = 0;
        for (std::size_t at = 0; at < utf8.size();) {
            const auto lead = static_cast<unsigned char>(utf8[at]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            byteOffsets.push_back(at);
            utf16Offsets.push_back(units);
            units += length == 4 ? 2 : 1;
            at += length;
        }
        byteOffsets.push_back(utf8.size());
        utf16Offsets.push_back(units);
    }
    std::size_t scalarCount() const { return byteOffsets.size() - 1; }
    std::size_t utf16Length() const { return utf16Offsets.back(); }
    long utf16Offset(long scalarOffset) const {
        if (scalarOffset < 0) return -1;
        return static_cast<long>(utf16Offsets[std::min<std::size_t>(scalarOffset, scalarCount())]);
    }
    // The text of a UTF-16 range; none when it does not lie inside the text.
    std::optional<std::string> substring(CFRange range) const {
        if (range.location < 0 || range.length < 0 ||
            static_cast<std::size_t>(range.location + range.length) > utf16Length()) {
            return std::nullopt;
        }
        auto byteAt = [&](long unit) {
            std::size_t index = 0;
            while (index < scalarCount() && static_cast<long>(utf16Offsets[index]) < unit) ++index;
            return byteOffsets[index];
        };
        const auto start = byteAt(range.location);
        return utf8.substr(start, byteAt(range.location + range.length) - start);
    }

    std::string utf8;
    std::vector<std::size_t> byteOffsets;
    std::vector<std::size_t> utf16Offsets;
};

// One read of attributes: the bus, each call's time-out and the read's deadline.
struct Read {
    ATSPIBus& bus;
    Milliseconds timeout;
    Clock::time_point deadline = Clock::now() + readLimit;
    std::uint64_t unansweredBefore = ATSPIBus::unansweredCalls();

    // Whether the read is over without an answer: its time is up, or an application left one of its
    // calls unanswered. What it found so far is then no answer: a search cut short finds another
    // element than the focused one, a missing state another window than the active one.
    bool expired() const { return Clock::now() > deadline || ATSPIBus::unansweredCalls() != unansweredBefore; }

    bool inState(const ATSPIObject& object, AtspiStateType state) const {
        const auto states = bus.states(object, timeout);
        return states && hasState(*states, state);
    }

    // The application's active window.
    std::optional<ATSPIObject> activeWindow(const ATSPIObject& application) const {
        const auto windows = bus.children(application, timeout);
        if (!windows) return std::nullopt;
        for (const auto& window : *windows) {
            if (expired()) break;
            if (inState(window, ATSPI_STATE_ACTIVE)) return window;
        }
        return std::nullopt;
    }

    // How well a focused element answers for the focus. Toolkits mark more than the focus widget
    // focused: Qt the current tab of a tab bar (focusable in KDE's) and an editor's viewport
    // (focusable in KDE's text editor, above the text it shows), konsole a focusable filler above
    // its terminal, LibreOffice a panel without text above the paragraph being edited. An element
    // that edits text wins, then one that shows text, then a focusable one, then any other.
    enum class Claim { other, focusable, text, editableText };

    Claim claim(const ATSPIObject& object, std::uint64_t states) const {
        if (offers(object, "org.a11y.atspi.Text")) {
            return hasState(states, ATSPI_STATE_EDITABLE) ? Claim::editableText : Claim::text;
        }
        return hasState(states, ATSPI_STATE_FOCUSABLE) ? Claim::focusable : Claim::other;
    }

    // What a focus search has found, and how many elements it has looked at.
    struct FocusSearch {
        std::optional<ATSPIObject> best;
        Claim bestClaim = Claim::other;
        std::size_t visited = 0;
    };

    // The focused element below `window`: a depth-first search of at most 5,000 elements, in the
    // tree's order (Qt lists a window's central widget, where the focus usually lies, before its
    // menus and tool bars), which ends at the first focused element that edits text. Among several
    // focused elements the strongest claim wins, the first of equals.
    std::optional<ATSPIObject> focusedDescendant(const ATSPIObject& window) const {
        FocusSearch search;
        if (const auto below = bus.children(window, timeout)) searchAmong(*below, false, search);
        return search.best;
    }

    // Searches `elements`, siblings in the tree's order, and what lies below them; true once the
    // search ends. Their states are asked for at once, and then the children of those it goes
    // below: a busy application costs the search a wait for each level of its tree, not one for
    // each element. Only what is on screen can hold the focus, so the search does not go below an
    // element that is not showing (closed menus, hidden panels, their items: most of a Qt window's
    // elements), nor below one that does not answer. GTK 4 marks only its windows showing and
    // their contents visible: below a window (`showingIsMarked` false), and below an element that
    // is visible without being marked showing, being visible is enough.
    bool searchAmong(const std::vector<ATSPIObject>& elements, bool showingIsMarked, FocusSearch& search) const {
        if (search.visited >= 5000 || expired()) return true;
        search.visited += elements.size();
        const auto states = bus.states(elements, timeout);
        std::vector<ATSPIObject> parents;
        std::vector<bool> onScreen(elements.size()), searchedBelow(elements.size());
        for (std::size_t index = 0; index < elements.size(); ++index) {
            if (!states[index]) continue;
            const bool showing = hasState(*states[index], ATSPI_STATE_SHOWING);
            if (!showing && (showingIsMarked || !hasState(*states[index], ATSPI_STATE_VISIBLE))) continue;
            onScreen[index] = true;
            if (hasState(*states[index], ATSPI_STATE_MANAGES_DESCENDANTS) && !listsOnlyWhatItShows(elements[index])) {
                continue;
            }
            searchedBelow[index] = true;
            parents.push_back(elements[index]);
        }
        const auto children = bus.children(parents, timeout);
        auto below = children.begin();
        for (std::size_t index = 0; index < elements.size(); ++index) {
            if (!onScreen[index]) continue;
            if (hasState(*states[index], ATSPI_STATE_FOCUSED) && consider(elements[index], *states[index], search)) {
                return true;
            }
            if (!searchedBelow[index]) continue;
            const auto& next = *below++;
            if (next && searchAmong(*next, hasState(*states[index], ATSPI_STATE_SHOWING), search)) return true;
        }
        return false;
    }

    // Records `element`, focused, when it answers for the focus better than what was found before;
    // true when it ends the search.
    bool consider(const ATSPIObject& element, std::uint64_t states, FocusSearch& search) const {
        const auto found = claim(element, states);
        if (!search.best || found > search.bestClaim) {
            search.best = element;
            search.bestClaim = found;
        }
        return found == Claim::editableText;
    }

    // Whether an element that manages its descendants may be listed: it makes an object for each
    // child it is asked for. A text document lists the paragraphs it shows (LibreOffice Writer's
    // holds the focused one); a spreadsheet's table counts every cell of its sheet, and listing
    // them would grow the application by gigabytes. A cell being edited is not below its table.
    bool listsOnlyWhatItShows(const ATSPIObject& object) const {
        // More than a screen shows.
        constexpr std::int32_t mostChildren = 1000;
        const auto count = bus.childCount(object, timeout);
        return count && *count <= mostChildren;
    }

    std::string roleName(const ATSPIObject& object) const {
        const auto role = bus.role(object, timeout);
        if (!role) return AXRole::unknown;
        switch (*role) {
        case ATSPI_ROLE_APPLICATION: return AXRole::application;
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG: return AXRole::window;
        case ATSPI_ROLE_PASSWORD_TEXT: return AXRole::textField;
        case ATSPI_ROLE_TERMINAL: return AXRole::terminal;
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_DOCUMENT_TEXT:
            return inState(object, ATSPI_STATE_MULTI_LINE) ? AXRole::textArea : AXRole::textField;
        default: return AXRole::unknown;
        }
    }

    bool offers(const ATSPIObject& object, const std::string& interface) const {
        const auto names = bus.interfaces(object, timeout);
        return names && std::find(names->begin(), names->end(), interface) != names->end();
    }

    std::optional<ScalarText> wholeText(const ATSPIObject& object) const {
        if (!offers(object, "org.a11y.atspi.Text")) return std::nullopt;
        const auto count = bus.characterCount(object, timeout);
        if (!count) return std::nullopt;
        const auto text = bus.text(object, 0, *count, timeout);
        if (!text) return std::nullopt;
        return ScalarText(*text);
    }

    std::optional<CFRange> selection(const ATSPIObject& object, const ScalarText& whole) const {
        const auto selections = bus.selectionCount(object, timeout);
        if (!selections) return std::nullopt;
        if (*selections > 0) {
            const auto selected = bus.selection(object, 0, timeout);
            if (!selected) return std::nullopt;
            const auto start = std::min(selected->first, selected->second);
            const auto end = std::max(selected->first, selected->second);
            const auto location = whole.utf16Offset(start);
            return CFRange{location, whole.utf16Offset(end) - location};
        }
        const auto caret = bus.caretOffset(object, timeout);
        if (!caret) return std::nullopt;
        return CFRange{whole.utf16Offset(*caret), 0};
    }
};

// A read that an application leaves unanswered in time answers `AXError::cannotComplete`, as a
// messaging time-out does on macOS; it says nothing of the attribute.
class ATSPIElement : public AXUIElement {
public:
    // `unanswered`: an application the registry did not name in time; every read of it is unanswered.
    enum class Kind { application, element, unanswered };

    ATSPIElement(std::shared_ptr<ATSPIBus> bus, ATSPIObject object, Kind kind)
        : bus_(std::move(bus)), object_(std::move(object)), kind_(kind) {}

    AXAttributeResult copyAttributeValue(std::string_view attribute) override {
        if (kind_ == Kind::unanswered) return unanswered();
        const Read read = reading();
        auto result = answer(attribute, read);
        if (read.expired()) return unanswered();
        return result;
    }

    AXAttributeResult copyParameterizedAttributeValue(std::string_view attribute,
                                                      const AXAttributeValue& parameter) override {
        const auto* range = std::get_if<CFRange>(&parameter);
        if (attribute != AXAttribute::stringForRange || !range) return {AXError::attributeUnsupported, {}};
        if (kind_ == Kind::unanswered) return unanswered();
        const Read read = reading();
        const auto text = read.wholeText(object_);
        if (read.expired()) return unanswered();
        if (!text) return {AXError::attributeUnsupported, {}};
        if (auto part = text->substring(*range)) return found(*part);
        return {AXError::illegalArgument, {}};
    }

    AXSettableResult isAttributeSettable(std::string_view) override { return {AXError::success, false}; }

    AXError setAttributeValue(std::string_view, const AXAttributeValue&) override {
        return AXError::attributeUnsupported;
    }

    void setMessagingTimeout(float seconds) override { timeoutMilliseconds_ = static_cast<int>(std::lround(seconds * 1000)); }

    bool isEqual(const AXUIElement& other) const override {
        const auto* element = dynamic_cast<const ATSPIElement*>(&other);
        return element && element->object_ == object_;
    }

private:
    static AXAttributeResult found(AXAttributeValue value) { return {AXError::success, std::move(value)}; }
    static AXAttributeResult unanswered() { return {AXError::cannotComplete, {}}; }

    AXAttributeResult answer(std::string_view attribute, const Read& read) const {
        if (kind_ == Kind::application) {
            if (attribute == AXAttribute::focusedWindow) return elementResult(read.activeWindow(object_));
            if (attribute == AXAttribute::focusedUIElement) {
                const auto window = read.activeWindow(object_);
                if (!window) return {AXError::noValue, {}};
                if (read.inState(*window, ATSPI_STATE_FOCUSED)) return elementResult(window);
                const auto focused = read.focusedDescendant(*window);
                // The next read finds the elements of a window that builds them for assistive tools only.
                if (!focused) bus_->readAttributes(*window, read.timeout);
                return elementResult(focused);
            }
        }
        if (attribute == AXAttribute::role) return found(read.roleName(object_));
        if (attribute == AXAttribute::subrole) {
            if (bus_->role(object_, read.timeout) == ATSPI_ROLE_PASSWORD_TEXT) {
                return found(std::string(AXRole::secureTextField));
            }
            return {AXError::noValue, {}};
        }
        if (attribute == AXAttribute::title) {
            if (auto name = bus_->name(object_, read.timeout)) return found(*name);
            return {AXError::noValue, {}};
        }
        const auto text = read.wholeText(object_);
        if (!text) return {AXError::attributeUnsupported, {}};
        if (attribute == AXAttribute::value) return found(text->utf8);
        if (attribute == AXAttribute::numberOfCharacters) return found(static_cast<double>(text->utf16Length()));
        if (attribute == AXAttribute::selectedTextRange || attribute == AXAttribute::selectedText) {
            const auto range = read.selection(object_, *text);
            if (!range) return {AXError::noValue, {}};
            if (attribute == AXAttribute::selectedTextRange) return found(*range);
            if (auto selected = text->substring(*range)) return found(*selected);
            return {AXError::noValue, {}};
        }
        return {AXError::attributeUnsupported, {}};
    }

    AXAttributeResult elementResult(const std::optional<ATSPIObject>& object) const {
        if (!object) return {AXError::noValue, {}};
        return found(AXUIElementRef(std::make_shared<ATSPIElement>(bus_, *object, Kind::element)));
    }

    Read reading() const { return Read{*bus_, std::max(Milliseconds(timeoutMilliseconds_.load()), answerLimit)}; }

    std::shared_ptr<ATSPIBus> bus_;
    ATSPIObject object_;
    Kind kind_;
    std::atomic<int> timeoutMilliseconds_ = 0;
};

}  // namespace

bool ATSPIAccessibility::isProcessTrusted() {
    const auto bus = ATSPIBus::shared();
    return bus && bus->children(ATSPIBus::desktop(), answerLimit).has_value();
}

AXUIElementRef ATSPIAccessibility::createApplication(pid_t pid) {
    const auto bus = ATSPIBus::shared();
    if (!bus) return nullptr;
    const Read read{*bus, answerLimit};
    const auto applications = bus->children(ATSPIBus::desktop(), read.timeout);
    for (const auto& application : applications.value_or(std::vector<ATSPIObject>{})) {
        if (read.expired()) break;
        if (bus->processID(application.bus, read.timeout) == static_cast<std::uint32_t>(pid)) {
            return std::make_shared<ATSPIElement>(bus, ATSPIBus::application(application.bus),
                                                  ATSPIElement::Kind::application);
        }
    }
    if (read.expired()) return std::make_shared<ATSPIElement>(bus, ATSPIObject{}, ATSPIElement::Kind::unanswered);
    return nullptr;
}

}  // namespace platform::accessibility
