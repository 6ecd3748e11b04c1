/*
 * Plays the part of a screen reader against the AT-SPI accessibility bus and keeps what it hears.
 * The constructor registers one listener, whose callback runs only while the main context is
 * iterated, as `listen` does, and appends to `heard_`; `events`, `notifications` and `appeared`
 * then filter that record by process. The other queries walk the application's live element tree
 * from the desktop down. `readOverAndOver` works apart from both, with raw D-Bus messages on a
 * private connection and thread, until `stopReading` joins the thread and hands over what arrived.
 */
#include "tests/Desktop/ScreenReader.hpp"

#include <atspi/atspi.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <thread>

namespace parlanto::app {

namespace {

// A string the library hands over, as text; freed.
std::string taken(gchar* text) {
    // A null text, which the library gives when a call fails, becomes an empty string, so callers
    // can't tell a failed read from an empty one here.
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Goes through the desktop's children, which are the applications on the bus, until one reports
// the process id `pid`. The caller gets the reference to that one and must release it; null when
// no application matches.
AtspiAccessible* applicationOf(pid_t pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    AtspiAccessible* found = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int index = 0; index < count && !found; ++index) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, index, nullptr);
        if (!application) continue;
        // The reference from the child call either moves to `found`, which ends the loop, or is
        // released below, so just one is held at the end.
        if (static_cast<pid_t>(atspi_accessible_get_process_id(application, nullptr)) == pid) {
            found = application;
        } else {
            g_object_unref(application);
        }
    }
    g_object_unref(desktop);
    return found;
}

// An element whose state set can't be had counts as not focused.
bool focused(AtspiAccessible* element) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool result = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states) g_object_unref(states);
    return result;
}

// The window `element` is in: its ancestor right below the application; a reference the caller
// gives back.
AtspiAccessible* windowOf(AtspiAccessible* element) {
    // An extra reference of its own lets the loop release each element it climbs from without
    // using up the caller's reference.
    g_object_ref(element);
    // The limit ends the climb even if the parents form a circle. For a button in a panel in a
    // window, the loop climbs twice and stops at the window, whose parent is the application.
    for (int depth = 0; depth < 100; ++depth) {
        AtspiAccessible* parent = atspi_accessible_get_parent(element, nullptr);
        if (!parent || atspi_accessible_get_role(parent, nullptr) == ATSPI_ROLE_APPLICATION) {
            if (parent) g_object_unref(parent);
            break;
        }
        g_object_unref(element);
        element = parent;
    }
    return element;
}

// The role of the window `element` is in.
std::string windowRole(AtspiAccessible* element) {
    AtspiAccessible* window = windowOf(element);
    auto role = taken(atspi_accessible_get_role_name(window, nullptr));
    g_object_unref(window);
    return role;
}

// Turns position and size into edges: y 40 and height 20 give top 40 and bottom 60, so `bottom`
// and `right` lie just past the element. An element without a component interface or extents gives
// a span of zeros.
ScreenReader::Span spanOf(AtspiAccessible* element) {
    ScreenReader::Span span;
    AtspiComponent* component = atspi_accessible_get_component_iface(element);
    if (!component) return span;
    if (AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        span = {extents->y, extents->y + extents->height, extents->x, extents->x + extents->width};
        g_free(extents);
    }
    g_object_unref(component);
    return span;
}

// Takes a snapshot by asking the application at once, because the element may have changed or gone
// by the time a test looks at the event. Without a parent, the parent's texts stay empty and its
// index stays -1.
ScreenReader::Element described(AtspiAccessible* element) {
    ScreenReader::Element now{taken(atspi_accessible_get_role_name(element, nullptr)),
                              taken(atspi_accessible_get_name(element, nullptr)), {}, {}, {}, -1};
    if (AtspiStateSet* states = atspi_accessible_get_state_set(element)) {
        GArray* held = atspi_state_set_get_states(states);
        // The enum class must be held while its values are looked up; the nicknames are copied
        // into strings before it is released. A state the class doesn't know is left out.
        auto* names = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
        for (guint index = 0; held && index < held->len; ++index) {
            if (const GEnumValue* state = g_enum_get_value(names, g_array_index(held, AtspiStateType, index))) {
                now.states.emplace_back(state->value_nick);
            }
        }
        g_type_class_unref(names);
        if (held) g_array_free(held, TRUE);
        g_object_unref(states);
    }
    if (AtspiAccessible* parent = atspi_accessible_get_parent(element, nullptr)) {
        now.parentRole = taken(atspi_accessible_get_role_name(parent, nullptr));
        now.parentName = taken(atspi_accessible_get_name(parent, nullptr));
        // This is the parent's own place among its siblings, not the place of `element` in the
        // parent.
        now.parentIndex = atspi_accessible_get_index_in_parent(parent, nullptr);
        g_object_unref(parent);
    }
    return now;
}

// Whether a screen reader follows the focus or reads its state by events of `type`.
bool followsTheFocus(const std::string& type) {
    // Only these types make the callback describe the source, which costs several calls to the
    // application; most other events are kept with just their type and detail.
    return type == "focus:" || type == "object:state-changed:focused" || type == "object:state-changed:expanded" ||
           type == "object:active-descendant-changed";
}

// Collects everything `focused` returns. The window is needed only for its span, so its reference
// goes back before the relations are read.
ScreenReader::Reading reading(AtspiAccessible* element) {
    AtspiAccessible* window = windowOf(element);
    ScreenReader::Reading read{taken(atspi_accessible_get_role_name(element, nullptr)), {},
                               taken(atspi_accessible_get_description(element, nullptr)), spanOf(element),
                               spanOf(window)};
    g_object_unref(window);
    GArray* relations = atspi_accessible_get_relation_set(element, nullptr);
    for (guint index = 0; relations && index < relations->len; ++index) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, index);
        if (atspi_relation_get_relation_type(relation) != ATSPI_RELATION_LABELLED_BY) continue;
        // One relation can have several targets; their names are added in the order the relation
        // lists them.
        for (gint target = 0; target < atspi_relation_get_n_targets(relation); ++target) {
            AtspiAccessible* label = atspi_relation_get_target(relation, target);
            read.labels.push_back(taken(atspi_accessible_get_name(label, nullptr)));
            g_object_unref(label);
        }
    }
    if (relations) {
        // The array holds a reference to each relation, which freeing the array alone would not
        // release. It is done in a loop of its own because the loop above skips relations of other
        // types.
        for (guint index = 0; index < relations->len; ++index) g_object_unref(g_array_index(relations, AtspiRelation*, index));
        g_array_free(relations, TRUE);
    }
    return read;
}

// The first focused element named `name` at or below `element`, looking at `budget` elements at
// most; a reference the caller gives back.
AtspiAccessible* focusedBelow(AtspiAccessible* element, const std::string& name, int& budget) {
    // The budget is shared by reference across the whole recursion, so it limits the elements
    // visited in total, not the depth. With a budget of 1 the root is looked at, and its first
    // child brings the count to -1 and is turned away.
    if (--budget < 0) return nullptr;
    if (focused(element) && taken(atspi_accessible_get_name(element, nullptr)) == name) {
        // The extra reference outlives the one the calling level releases on its child after the
        // recursion returns.
        return static_cast<AtspiAccessible*>(g_object_ref(element));
    }
    AtspiAccessible* found = nullptr;
    const int count = atspi_accessible_get_child_count(element, nullptr);
    for (int index = 0; index < count && !found; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element, index, nullptr);
        if (!child) continue;
        found = focusedBelow(child, name, budget);
        g_object_unref(child);
    }
    return found;
}

// The focused element of `pid` named `name`; a reference the caller gives back.
AtspiAccessible* focusedElement(pid_t pid, const std::string& name) {
    AtspiAccessible* application = applicationOf(pid);
    if (!application) return nullptr;
    int budget = 5000;
    AtspiAccessible* found = focusedBelow(application, name, budget);
    g_object_unref(application);
    return found;
}

// A request for the accessibility property `property` of the element at `path` of `application`.
DBusMessage* propertyRequest(const std::string& application, const std::string& path, const char* property) {
    DBusMessage* message =
        dbus_message_new_method_call(application.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get");
    // D-Bus takes the address of a string pointer for each string argument, hence the named
    // variable.
    const char* interface = "org.a11y.atspi.Accessible";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
    return message;
}

// Asks `bus` for the accessibility property `property` of the element at `path` of `application`;
// the message's serial.
dbus_uint32_t askFor(DBusConnection* bus, const std::string& application, const std::string& path,
                     const char* property) {
    DBusMessage* message = propertyRequest(application, path, property);
    dbus_uint32_t serial = 0;
    dbus_connection_send(bus, message, &serial);
    // Writes the message out now instead of leaving it in the outgoing queue, so the time measured
    // from here covers the application's answer.
    dbus_connection_flush(bus);
    dbus_message_unref(message);
    // The serial comes back in the answer's reply serial, by which `run` pairs the two. It stays
    // 0, which is no valid serial, if the message could not be sent.
    return serial;
}

// The text of the answer `reply` to `askFor`; none for an error.
std::optional<std::string> answered(DBusMessage* reply) {
    DBusMessageIter arguments;
    DBusMessageIter value;
    if (dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN || !dbus_message_iter_init(reply, &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_VARIANT) {
        return std::nullopt;
    }
    // A property's value comes wrapped in a variant, so the string is one level further in than
    // the reply's arguments.
    dbus_message_iter_recurse(&arguments, &value);
    if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_STRING) return std::nullopt;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&value, &text);
    // The text belongs to the message, so it is copied before the caller releases the reply.
    return std::string(text);
}

// Whether `message` tells that an element came on screen.
bool cameOnScreen(DBusMessage* message) {
    // The signal's first argument names the state and its second gives the new value: "showing"
    // with 1 is true here, while "showing" with 0, or "focused" with 1, is false.
    if (!dbus_message_is_signal(message, "org.a11y.atspi.Event.Object", "StateChanged")) return false;
    DBusMessageIter arguments;
    if (!dbus_message_iter_init(message, &arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_STRING) {
        return false;
    }
    const char* state = nullptr;
    dbus_message_iter_get_basic(&arguments, &state);
    if (std::string(state) != "showing" || !dbus_message_iter_next(&arguments) ||
        dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_INT32) {
        return false;
    }
    dbus_int32_t shown = 0;
    dbus_message_iter_get_basic(&arguments, &shown);
    return shown == 1;
}

// The names beginning with `prefix` of the visible elements at or below `element`, added to `names`.
void visibleBelow(AtspiAccessible* element, const std::string& prefix, std::vector<std::string>& names) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool visible = states && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    if (states) g_object_unref(states);
    // An element that isn't visible hides its whole subtree from the walk. The application at the
    // root is let through whatever its states, or nothing below it would be reached.
    if (!visible && atspi_accessible_get_role(element, nullptr) != ATSPI_ROLE_APPLICATION) return;
    if (auto name = taken(atspi_accessible_get_name(element, nullptr)); name.starts_with(prefix)) {
        names.push_back(std::move(name));
    }
    const int count = atspi_accessible_get_child_count(element, nullptr);
    for (int index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element, index, nullptr);
        if (!child) continue;
        visibleBelow(child, prefix, names);
        g_object_unref(child);
    }
}

// Reads `element` and every visible element below it as a screen reader's review does; the number
// of elements read.
std::size_t reviewBelow(AtspiAccessible* element) {
    AtspiStateSet* states = atspi_accessible_get_state_set(element);
    const bool visible = states && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    if (states) g_object_unref(states);
    if (!visible && atspi_accessible_get_role(element, nullptr) != ATSPI_ROLE_APPLICATION) return 0;
    g_free(atspi_accessible_get_name(element, nullptr));
    g_free(atspi_accessible_get_role_name(element, nullptr));
    g_free(atspi_accessible_get_description(element, nullptr));
    atspi_accessible_get_index_in_parent(element, nullptr);
    if (GArray* relations = atspi_accessible_get_relation_set(element, nullptr)) {
        for (guint index = 0; index < relations->len; ++index) g_object_unref(g_array_index(relations, AtspiRelation*, index));
        g_array_free(relations, TRUE);
    }
    std::size_t read = 1;
    const int count = atspi_accessible_get_child_count(element, nullptr);
    for (int index = 0; index < count; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element, index, nullptr);
        if (!child) continue;
        read += reviewBelow(child);
        g_object_unref(child);
    }
    return read;
}

// What Orca listens to: every object, window and focus event. Applications built with Qt send only
// the events someone listens to.
constexpr const char* listenedEvents[] = {"object:", "window:", "focus:"};

}  // namespace

// The reads of `readOverAndOver`, on their own thread and connection.
struct ScreenReader::ReadAlong {
    // A new read is sent every few milliseconds while fewer are under way: one always waits in the
    // application for its next turn, however late the threads that carry it are run.
    static constexpr std::size_t readsUnderWay = 8;

    // This and the two strings below are set before the thread starts and not changed while it
    // runs.
    DBusConnection* bus = nullptr;
    std::string application;
    std::string path;
    // The only member both threads touch while the reads go on; `sent` is taken over only after
    // the join.
    std::atomic<bool> stop = false;
    // What the application sent, an element that came on screen by its path.
    std::vector<Sent> sent;
    std::thread thread;

    // Sends at most one new read per turn, then waits up to 5 ms for traffic and handles every
    // message that has come in. If nothing is answered, eight turns fill `waiting`, and no more
    // reads go out until an answer frees a place.
    void run() {
        // Reads waiting for their answer, by serial, with when they were sent.
        std::map<dbus_uint32_t, std::chrono::steady_clock::time_point> waiting;
        while (!stop) {
            if (waiting.size() < readsUnderWay) {
                const auto serial = askFor(bus, application, path, "Description");
                if (serial != 0) waiting.emplace(serial, std::chrono::steady_clock::now());
            }
            dbus_connection_read_write(bus, 5);
            while (DBusMessage* message = dbus_connection_pop_message(bus)) {
                // A signal has reply serial 0, which is never in `waiting`, so it can't be taken
                // for an answer. An error reply does match, and is recorded as an answer without
                // text.
                if (const auto read = waiting.find(dbus_message_get_reply_serial(message)); read != waiting.end()) {
                    sent.push_back({true, answered(message),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - read->second)});
                    waiting.erase(read);
                } else if (cameOnScreen(message)) {
                    // Only the path is kept for now; asking for the name here would hold up the
                    // reads. `stopReading` puts the name in its place.
                    sent.push_back({false, dbus_message_get_path(message), {}});
                }
                dbus_message_unref(message);
            }
        }
    }
};

ScreenReader::ScreenReader() {
    // As Orca does when it starts: applications that ask the bus whether to expose themselves hear
    // that a screen reader runs.
    if (std::system("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                    "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:ScreenReaderEnabled "
                    "variant:boolean:true > /dev/null") != 0) {
        throw std::runtime_error("the accessibility bus did not take the screen reader's status");
    }
    atspi_init();
    // The listener keeps `this` as a bare pointer, so the reader must stay at its address until
    // the destructor deregisters it; copying is deleted for the class.
    listener_ = atspi_event_listener_new(
        [](AtspiEvent* event, void* reader) {
            auto& self = *static_cast<ScreenReader*>(reader);
            if (event->source && event->source->parent.app && event->source->parent.app->bus_name) {
                const std::string bus = event->source->parent.app->bus_name;
                // The process id is asked for once per bus name and then taken from the map, which
                // spares a call to the application for each later event.
                auto found = self.processes_.find(bus);
                if (found == self.processes_.end()) {
                    found = self.processes_
                                .emplace(bus, static_cast<pid_t>(atspi_accessible_get_process_id(event->source, nullptr)))
                                .first;
                }
                Heard heard{found->second, {event->type, std::nullopt, event->detail1, std::nullopt, std::nullopt},
                            std::nullopt};
                if (followsTheFocus(heard.event.type)) {
                    heard.event.source = described(event->source);
                    // The event's extra value may be of another type or hold no object; only an
                    // accessible element is described as the descendant.
                    if (G_VALUE_HOLDS(&event->any_data, ATSPI_TYPE_ACCESSIBLE)) {
                        if (auto* descendant = static_cast<AtspiAccessible*>(g_value_get_object(&event->any_data))) {
                            heard.event.descendant = described(descendant);
                        }
                    }
                }
                // The same event type with detail 0 tells that an element left the screen, which
                // is not recorded as an appearance.
                if (heard.event.type == "object:state-changed:showing" && event->detail1 == 1) {
                    const auto role = atspi_accessible_get_role(event->source, nullptr);
                    heard.appeared = Appeared{taken(atspi_accessible_get_role_name(event->source, nullptr)),
                                              taken(atspi_accessible_get_name(event->source, nullptr)),
                                              role == ATSPI_ROLE_NOTIFICATION ? windowRole(event->source) : std::string()};
                    if (role == ATSPI_ROLE_NOTIFICATION) {
                        heard.event.notification = heard.appeared->name;
                        // `followsTheFocus` leaves this event type out, so a notification's source
                        // is described here instead.
                        heard.event.source = described(event->source);
                        // The map creates an empty entry for a process's first notification. Later
                        // ones release the element held before, so one reference per process is
                        // kept until the destructor.
                        auto& last = self.lastNotification_[found->second];
                        if (last) g_object_unref(last);
                        last = g_object_ref(event->source);
                    }
                }
                self.heard_.push_back(std::move(heard));
            }
            // The callback owns the event it is given and has to free it; everything kept from it
            // has been copied or referenced by now.
            g_boxed_free(ATSPI_TYPE_EVENT, event);
        },
        this, nullptr);
    for (const char* type : listenedEvents) {
        atspi_event_listener_register(static_cast<AtspiEventListener*>(listener_), type, nullptr);
    }
}

ScreenReader::~ScreenReader() {
    // Joins the reading thread first, since destroying a thread that is still joinable ends the
    // program.
    stopReading();
    for (const char* type : listenedEvents) {
        atspi_event_listener_deregister(static_cast<AtspiEventListener*>(listener_), type, nullptr);
    }
    g_object_unref(listener_);
    for (const auto& [pid, notification] : lastNotification_) g_object_unref(notification);
}

// Handles all pending events, sleeps 10 ms and repeats until the time is up. The check comes last,
// so even a duration of zero handles what is pending once.
void ScreenReader::listen(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    do {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
}

std::optional<ScreenReader::Element> ScreenReader::Event::focused() const {
    // Here the source is the container, such as a list, and the focus is on the descendant it
    // names. None if the event carried no such element.
    if (type == "object:active-descendant-changed") return descendant;
    // A focused state changed to 0 means the element lost the focus, so only detail 1 counts.
    if (type == "focus:" || (type == "object:state-changed:focused" && detail == 1)) return source;
    return std::nullopt;
}

// `heard_` is never emptied, so each call gives everything since the reader was made, including
// events returned by earlier calls.
std::vector<ScreenReader::Event> ScreenReader::events(pid_t pid) const {
    std::vector<Event> events;
    for (const auto& heard : heard_) {
        if (heard.pid == pid) events.push_back(heard.event);
    }
    return events;
}

std::vector<std::string> ScreenReader::notifications(pid_t pid) const {
    std::vector<std::string> texts;
    for (const auto& event : events(pid)) {
        if (event.notification) texts.push_back(*event.notification);
    }
    return texts;
}

std::vector<ScreenReader::Appeared> ScreenReader::appeared(pid_t pid) const {
    std::vector<Appeared> elements;
    for (const auto& heard : heard_) {
        if (heard.pid == pid && heard.appeared) elements.push_back(*heard.appeared);
    }
    return elements;
}

// Searches the live tree, not the recorded events, so the answer is the state at the time of the
// call. None when the process has no application on the bus or the search finds no match.
std::optional<ScreenReader::Reading> ScreenReader::focused(pid_t pid, const std::string& name) const {
    AtspiAccessible* found = focusedElement(pid, name);
    if (!found) return std::nullopt;
    auto read = reading(found);
    g_object_unref(found);
    return read;
}

std::optional<std::string> ScreenReader::focusedRole(pid_t pid, const std::string& name) const {
    const auto found = focused(pid, name);
    if (!found) return std::nullopt;
    return found->role;
}

std::vector<std::string> ScreenReader::visibleNames(pid_t pid, const std::string& prefix) const {
    std::vector<std::string> names;
    AtspiAccessible* application = applicationOf(pid);
    if (!application) return names;
    visibleBelow(application, prefix, names);
    g_object_unref(application);
    return names;
}

std::size_t ScreenReader::review(pid_t pid) const {
    AtspiAccessible* application = applicationOf(pid);
    if (!application) return 0;
    // What the reader knows of the elements it read before is asked again.
    atspi_accessible_clear_cache(application);
    const auto read = reviewBelow(application);
    g_object_unref(application);
    return read;
}

std::optional<std::string> ScreenReader::lastNotificationAgain(pid_t pid) const {
    const auto found = lastNotification_.find(pid);
    if (found == lastNotification_.end()) return std::nullopt;
    auto* notification = static_cast<AtspiAccessible*>(found->second);
    // Without this the library could answer from its cache, and the application would not be asked
    // at all.
    atspi_accessible_clear_cache(notification);
    GError* error = nullptr;
    auto name = taken(atspi_accessible_get_name(notification, &error));
    // The error, not the text, decides: a notification whose name is empty still gives an empty
    // string, while a failed call gives none.
    if (!error) return name;
    g_error_free(error);
    return std::nullopt;
}

bool ScreenReader::readOverAndOver(pid_t pid, const std::string& name) {
    // Ends any earlier run and drops its results; a caller who wants them has to call
    // `stopReading` first.
    stopReading();
    AtspiAccessible* element = focusedElement(pid, name);
    if (!element) return false;
    auto reading = std::make_unique<ReadAlong>();
    // The bus name and path are copied while the element is still held, as they are all the
    // reading thread needs to address it.
    reading->application = ATSPI_OBJECT(element)->app->bus_name;
    reading->path = ATSPI_OBJECT(element)->path;
    g_object_unref(element);
    // The accessibility bus's address, from the session bus.
    DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
    if (!session) return false;
    DBusMessage* ask = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, ask, DBUS_TIMEOUT_USE_DEFAULT, nullptr);
    dbus_message_unref(ask);
    const char* address = nullptr;
    if (reply) dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    // `address` points into the reply, so the connection is opened before the reply is released.
    if (address) reading->bus = dbus_connection_open_private(address, nullptr);
    if (reply) dbus_message_unref(reply);
    dbus_connection_close(session);
    dbus_connection_unref(session);
    if (!reading->bus) return false;
    // A connection opened by address has to register with the bus before it can send other
    // messages. A private connection must also be closed before its last reference goes, as on the
    // failure path here.
    if (!dbus_bus_register(reading->bus, nullptr)) {
        dbus_connection_close(reading->bus);
        dbus_connection_unref(reading->bus);
        return false;
    }
    const std::string rule = "type='signal',sender='" + reading->application +
                             "',interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='showing'";
    // Asked for before the thread starts, so the match goes out ahead of the first read. The rule
    // limits the signals to this application's changes of the showing state.
    dbus_bus_add_match(reading->bus, rule.c_str(), nullptr);
    // The thread uses the bare pointer; moving the unique pointer into `reading_` below leaves the
    // object where it is.
    reading->thread = std::thread([read = reading.get()] { read->run(); });
    reading_ = std::move(reading);
    return true;
}

// Gives an empty list when nothing is running, so it can be called at any time. Reads still
// unanswered when the loop ends have no entry in the result.
std::vector<ScreenReader::Sent> ScreenReader::stopReading() {
    if (!reading_) return {};
    reading_->stop = true;
    // After the join this thread alone uses the connection and `sent`, so the blocking calls below
    // can't compete with the loop for messages.
    reading_->thread.join();
    std::vector<Sent> sent = std::move(reading_->sent);
    for (auto& message : sent) {
        if (message.answer) continue;
        // The element's name, asked once every read is answered.
        DBusMessage* ask = propertyRequest(reading_->application, *message.text, "Name");
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(reading_->bus, ask, DBUS_TIMEOUT_USE_DEFAULT, nullptr);
        dbus_message_unref(ask);
        // Replaces the element's path with its name, or with none if the element is gone or the
        // call fails.
        message.text = reply ? answered(reply) : std::nullopt;
        if (reply) dbus_message_unref(reply);
    }
    dbus_connection_close(reading_->bus);
    dbus_connection_unref(reading_->bus);
    reading_.reset();
    return sent;
}

}  // namespace parlanto::app
