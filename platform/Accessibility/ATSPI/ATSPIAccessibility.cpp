#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"

#include <atspi/atspi.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Accessibility/ATSPI/ATSPIThread.hpp"
#include "platform/Accessibility/AXAttribute.hpp"

namespace platform::accessibility {
namespace {

// The longest one attribute read may take, whatever it searches.
constexpr ATSPIThread::Seconds readLimit{0.5};
// The bus time-out of each call where the caller set none: the registry and the bus daemon answer
// these, not an application.
constexpr int defaultCallTimeoutMilliseconds = 500;

// An AT-SPI object shared by the elements that denote it; released on the AT-SPI thread.
using Object = std::shared_ptr<AtspiAccessible>;

Object adopt(AtspiAccessible* accessible) {
    return Object(accessible, [](AtspiAccessible* released) {
        ATSPIThread::shared().post([released] { g_object_unref(released); });
    });
}

// A reference to an AT-SPI object that keeps it alive.
struct Reference {
    explicit Reference(AtspiAccessible* accessible = nullptr) : object(accessible) {}
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    ~Reference() {
        if (object) g_object_unref(object);
    }
    AtspiAccessible* get() const { return object; }
    AtspiAccessible* release() { return std::exchange(object, nullptr); }
    AtspiAccessible* object;
};

struct ErrorSink {
    GError* error = nullptr;
    ~ErrorSink() {
        if (error) g_error_free(error);
    }
    GError** operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states) return false;
    const bool contains = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return contains;
}

// The children of an element, each a new reference.
std::vector<AtspiAccessible*> children(AtspiAccessible* accessible) {
    std::vector<AtspiAccessible*> found;
    ErrorSink error;
    const int count = atspi_accessible_get_child_count(accessible, &error);
    if (error.failed()) return found;
    for (int index = 0; index < count && !ATSPIThread::expired(); ++index) {
        ErrorSink childError;
        auto* child = atspi_accessible_get_child_at_index(accessible, index, &childError);
        // An application that does not answer is not asked for its other children.
        if (childError.failed()) break;
        if (child) found.push_back(child);
    }
    return found;
}

// The first descendant (breadth first, at most `limit` visited) in the given state.
AtspiAccessible* findInState(AtspiAccessible* root, AtspiStateType state, int limit) {
    std::deque<AtspiAccessible*> queue;
    for (auto* child : children(root)) queue.push_back(child);
    AtspiAccessible* found = nullptr;
    while (!queue.empty() && limit-- > 0 && !found && !ATSPIThread::expired()) {
        auto* next = queue.front();
        queue.pop_front();
        if (hasState(next, state)) {
            found = next;
            continue;
        }
        for (auto* child : children(next)) queue.push_back(child);
        g_object_unref(next);
    }
    for (auto* left : queue) g_object_unref(left);
    return found;
}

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

// The focused element below `window`: one query where the application offers the collection
// interface (GTK, browsers, office suites), else a search of at most 5,000 elements (Qt).
AtspiAccessible* focusedDescendant(AtspiAccessible* window) {
    if (AtspiCollection* collection = atspi_accessible_get_collection_iface(window)) {
        AtspiStateSet* states = atspi_state_set_new(nullptr);
        atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
        AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                    ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                    nullptr, ATSPI_Collection_MATCH_NONE, FALSE);
        ErrorSink error;
        GArray* matches =
            atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
        g_object_unref(rule);
        g_object_unref(states);
        g_object_unref(collection);
        if (matches) {
            AtspiAccessible* found = nullptr;
            for (guint index = 0; index < matches->len; ++index) {
                auto* match = g_array_index(matches, AtspiAccessible*, index);
                if (!found) {
                    found = match;
                } else {
                    g_object_unref(match);
                }
            }
            g_array_free(matches, TRUE);
            return found;
        }
    }
    return findInState(window, ATSPI_STATE_FOCUSED, 5000);
}

std::string roleName(AtspiAccessible* accessible) {
    ErrorSink error;
    const auto role = atspi_accessible_get_role(accessible, &error);
    if (error.failed()) return AXRole::unknown;
    switch (role) {
    case ATSPI_ROLE_APPLICATION: return AXRole::application;
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG: return AXRole::window;
    case ATSPI_ROLE_PASSWORD_TEXT: return AXRole::textField;
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return hasState(accessible, ATSPI_STATE_MULTI_LINE) ? AXRole::textArea : AXRole::textField;
    default: return AXRole::unknown;
    }
}


std::optional<ScalarText> wholeText(AtspiAccessible* accessible) {
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text) return std::nullopt;
    ErrorSink countError;
    const int count = atspi_text_get_character_count(text, &countError);
    ErrorSink textError;
    gchar* characters = countError.failed() ? nullptr : atspi_text_get_text(text, 0, count, &textError);
    g_object_unref(text);
    if (!characters) return std::nullopt;
    ScalarText result{std::string(characters)};
    g_free(characters);
    return result;
}

std::optional<CFRange> selection(AtspiAccessible* accessible, const ScalarText& whole) {
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text) return std::nullopt;
    std::optional<CFRange> range;
    ErrorSink countError;
    const int selections = atspi_text_get_n_selections(text, &countError);
    if (!countError.failed() && selections > 0) {
        ErrorSink error;
        if (AtspiRange* selected = atspi_text_get_selection(text, 0, &error)) {
            const auto start = std::min(selected->start_offset, selected->end_offset);
            const auto end = std::max(selected->start_offset, selected->end_offset);
            const auto location = whole.utf16Offset(start);
            range = CFRange{location, whole.utf16Offset(end) - location};
            g_free(selected);
        }
    } else if (!countError.failed()) {
        ErrorSink error;
        const int caret = atspi_text_get_caret_offset(text, &error);
        if (!error.failed()) range = CFRange{whole.utf16Offset(caret), 0};
    }
    g_object_unref(text);
    return range;
}

AtspiAccessible* activeWindow(AtspiAccessible* application) {
    for (auto* child : children(application)) {
        if (hasState(child, ATSPI_STATE_ACTIVE)) return child;
        g_object_unref(child);
    }
    return nullptr;
}

// The bus time-out of each call of a job; libatspi keeps one for the whole process.
void useCallTimeout(int milliseconds) {
    atspi_set_timeout(milliseconds > 0 ? milliseconds : defaultCallTimeoutMilliseconds, -1);
}

class ATSPIElement : public AXUIElement {
public:
    enum class Kind { application, element };

    // Made on the AT-SPI thread; takes over the reference.
    ATSPIElement(AtspiAccessible* accessible, Kind kind)
        : accessible_(adopt(accessible)),
          kind_(kind),
          busName_(ATSPI_OBJECT(accessible)->app ? ATSPI_OBJECT(accessible)->app->bus_name : ""),
          path_(ATSPI_OBJECT(accessible)->path ? ATSPI_OBJECT(accessible)->path : "") {}

    AXAttributeResult copyAttributeValue(std::string_view attribute) override {
        return onThread([attribute = std::string(attribute), kind = kind_](AtspiAccessible* accessible) {
            return read(accessible, kind, attribute);
        });
    }

    AXAttributeResult copyParameterizedAttributeValue(std::string_view attribute,
                                                      const AXAttributeValue& parameter) override {
        const auto* range = std::get_if<CFRange>(&parameter);
        if (attribute != AXAttribute::stringForRange || !range) return {AXError::attributeUnsupported, {}};
        return onThread([range = *range](AtspiAccessible* accessible) -> AXAttributeResult {
            const auto text = wholeText(accessible);
            if (!text) return {AXError::attributeUnsupported, {}};
            if (auto part = text->substring(range)) return found(*part);
            return {AXError::illegalArgument, {}};
        });
    }

    AXSettableResult isAttributeSettable(std::string_view) override { return {AXError::success, false}; }

    AXError setAttributeValue(std::string_view, const AXAttributeValue&) override {
        return AXError::attributeUnsupported;
    }

    void setMessagingTimeout(float seconds) override { timeoutMilliseconds_ = static_cast<int>(std::lround(seconds * 1000)); }

    bool isEqual(const AXUIElement& other) const override {
        const auto* element = dynamic_cast<const ATSPIElement*>(&other);
        if (!element) return false;
        return accessible_ == element->accessible_ ||
               (!busName_.empty() && busName_ == element->busName_ && path_ == element->path_);
    }

private:
    static AXAttributeResult found(AXAttributeValue value) { return {AXError::success, std::move(value)}; }

    static AXAttributeResult elementResult(AtspiAccessible* accessible) {
        if (!accessible) return {AXError::noValue, {}};
        return found(AXUIElementRef(std::make_shared<ATSPIElement>(accessible, Kind::element)));
    }

    static AXAttributeResult read(AtspiAccessible* accessible, Kind kind, const std::string& attribute) {
        if (kind == Kind::application) {
            if (attribute == AXAttribute::focusedWindow) return elementResult(activeWindow(accessible));
            if (attribute == AXAttribute::focusedUIElement) {
                Reference window(activeWindow(accessible));
                if (!window.get()) return {AXError::noValue, {}};
                if (hasState(window.get(), ATSPI_STATE_FOCUSED)) return elementResult(window.release());
                return elementResult(focusedDescendant(window.get()));
            }
        }
        if (attribute == AXAttribute::role) return found(roleName(accessible));
        if (attribute == AXAttribute::subrole) {
            ErrorSink error;
            if (atspi_accessible_get_role(accessible, &error) == ATSPI_ROLE_PASSWORD_TEXT && !error.failed()) {
                return found(std::string(AXRole::secureTextField));
            }
            return {AXError::noValue, {}};
        }
        const auto text = wholeText(accessible);
        if (!text) return {AXError::attributeUnsupported, {}};
        if (attribute == AXAttribute::value) return found(text->utf8);
        if (attribute == AXAttribute::numberOfCharacters) return found(static_cast<double>(text->utf16Length()));
        if (attribute == AXAttribute::selectedTextRange || attribute == AXAttribute::selectedText) {
            const auto range = selection(accessible, *text);
            if (!range) return {AXError::cannotComplete, {}};
            if (attribute == AXAttribute::selectedTextRange) return found(*range);
            if (auto selected = text->substring(*range)) return found(*selected);
            return {AXError::cannotComplete, {}};
        }
        return {AXError::attributeUnsupported, {}};
    }

    // Runs a read on the AT-SPI thread with this element's time-out; an application that does not
    // answer in time cannot complete it.
    AXAttributeResult onThread(std::function<AXAttributeResult(AtspiAccessible*)> job) const {
        return ATSPIThread::shared()
            .call<AXAttributeResult>(
                [job = std::move(job), object = accessible_, timeout = timeoutMilliseconds_.load()] {
                    useCallTimeout(timeout);
                    return job(object.get());
                },
                readLimit)
            .value_or(AXAttributeResult{AXError::cannotComplete, {}});
    }

    Object accessible_;
    Kind kind_;
    // Where the object lives: its application's bus name and its object path.
    std::string busName_;
    std::string path_;
    std::atomic<int> timeoutMilliseconds_ = 0;
};

// The registry's application with this process id, as a new reference.
AtspiAccessible* applicationOf(pid_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    atspi_accessible_set_cache_mask(desktop, ATSPI_CACHE_NONE);
    AtspiAccessible* found = nullptr;
    for (auto* application : children(desktop)) {
        ErrorSink error;
        if (!found && static_cast<pid_t>(atspi_accessible_get_process_id(application, &error)) == pid && !error.failed()) {
            found = application;
            continue;
        }
        g_object_unref(application);
    }
    g_object_unref(desktop);
    // Fresh answers on every read: nothing here keeps a cache current.
    if (found) atspi_accessible_set_cache_mask(found, ATSPI_CACHE_NONE);
    return found;
}

}  // namespace

ATSPIAccessibility::ATSPIAccessibility() { ATSPIThread::shared(); }

bool ATSPIAccessibility::isProcessTrusted() {
    auto& thread = ATSPIThread::shared();
    if (!thread.connected()) return false;
    return thread
        .call<bool>(
            [] {
                useCallTimeout(0);
                AtspiAccessible* desktop = atspi_get_desktop(0);
                if (!desktop) return false;
                ErrorSink error;
                atspi_accessible_get_child_count(desktop, &error);
                g_object_unref(desktop);
                return !error.failed();
            },
            readLimit)
        .value_or(false);
}

AXUIElementRef ATSPIAccessibility::createApplication(pid_t pid) {
    auto& thread = ATSPIThread::shared();
    if (!thread.connected()) return nullptr;
    return thread
        .call<AXUIElementRef>(
            [pid]() -> AXUIElementRef {
                useCallTimeout(0);
                AtspiAccessible* application = applicationOf(pid);
                if (!application) return nullptr;
                return std::make_shared<ATSPIElement>(application, ATSPIElement::Kind::application);
            },
            readLimit)
        .value_or(nullptr);
}

}  // namespace platform::accessibility
