/*
 * Makes blocking method calls to the accessibility bus through libdbus and turns the replies into
 * C++ values, with an empty optional for a call that failed or answered in another shape. A read
 * builds a message and hands it to `send` or `sendAll`, which takes over the reference, then
 * passes the reply to a decoder such as `basicReply`, `objectsReply` or `statesReply`. Threads
 * share one connection, which `shared` opens and later replaces if it is lost, while time-outs are
 * counted per thread.
 */
#include "platform/Accessibility/ATSPI/ATSPIBus.hpp"

#include <dbus/dbus.h>

#include <cstdlib>

namespace platform::accessibility {

namespace {

using namespace std::chrono_literals;

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* textInterface = "org.a11y.atspi.Text";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// A message that is released with its holder.
struct Message {
    // Takes over the caller's reference rather than adding one; null is allowed and stands for no
    // message.
    explicit Message(DBusMessage* held = nullptr) : message(held) {}
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    Message(Message&& other) noexcept : message(std::exchange(other.message, nullptr)) {}
    ~Message() {
        if (message) dbus_message_unref(message);
    }
    DBusMessage* message;
};

// A DBusError must be initialised before libdbus may fill it, and freeing one that was never set
// does nothing, so early returns need no cleanup of their own.
struct Error {
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    DBusError error;
};

// The result carries one reference, which the caller passes on to `sendAll`; it can be null when
// libdbus runs out of memory.
DBusMessage* request(const ATSPIObject& object, const char* interface, const char* method) {
    return dbus_message_new_method_call(object.bus.c_str(), object.path.c_str(), interface, method);
}

// Blocking calls are made on the thread that waits for them, so each thread counts its own.
thread_local std::uint64_t unanswered = 0;

// Sends every message of `outgoing` before awaiting any answer, and waits at most `timeout` for
// all of them: an application answers them one after another, without a round trip between. An
// empty message stands for each answer that is an error or is not there in time.
std::vector<Message> sendAll(DBusConnection* connection, const std::vector<DBusMessage*>& outgoing,
                             ATSPIBus::Milliseconds timeout) {
    std::vector<DBusPendingCall*> calls;
    calls.reserve(outgoing.size());
    for (DBusMessage* message : outgoing) {
        DBusPendingCall* call = nullptr;
        if (message) {
            // The connection keeps its own reference while the message is queued, so this one ends
            // with the block, whether or not sending worked.
            Message sent(message);
            // libdbus reads a time-out of -1 as its own long default, so a spent or negative
            // remainder is raised to 1 ms: 0 and -20 both become 1.
            if (!dbus_connection_send_with_reply(connection, message, &call,
                                                 static_cast<int>(std::max(1L, long(timeout.count()))))) {
                call = nullptr;
            }
        }
        // A failed or null message still takes its slot, which keeps answer n beside request n.
        calls.push_back(call);
    }
    dbus_connection_flush(connection);
    std::vector<Message> replies;
    replies.reserve(calls.size());
    for (DBusPendingCall* call : calls) {
        DBusMessage* reply = nullptr;
        if (call) {
            // Each time-out has been running since its own send, so waiting in turn does not add
            // them up: three silent calls at 500 ms cost about 500 ms, not 1500.
            dbus_pending_call_block(call);
            reply = dbus_pending_call_steal_reply(call);
            dbus_pending_call_unref(call);
        }
        if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
            // An expired time-out arrives as an error reply that libdbus makes itself. Only the
            // no-reply and time-out errors count as unanswered; another error, such as an unknown
            // method, is an answer, though it too leaves an empty message.
            if (dbus_message_is_error(reply, DBUS_ERROR_NO_REPLY) || dbus_message_is_error(reply, DBUS_ERROR_TIMEOUT)) {
                ++unanswered;
            }
            dbus_message_unref(reply);
            reply = nullptr;
        }
        replies.emplace_back(reply);
    }
    return replies;
}

// Sends `outgoing` and waits at most `timeout` for the answer; none on an error or when the time is up.
Message send(DBusConnection* connection, DBusMessage* outgoing, ATSPIBus::Milliseconds timeout) {
    // One request gives exactly one slot, even for a null `outgoing`, so `front` has something to
    // return; it is moved out before the temporary vector goes.
    return std::move(sendAll(connection, {outgoing}, timeout).front());
}

// For a string type the value is a pointer into `reply`, so the caller must copy it while the
// reply is still held. A first argument of another type gives none.
template <typename Value>
std::optional<Value> basicReply(const Message& reply, int type) {
    if (!reply.message) return std::nullopt;
    Error error;
    Value value{};
    if (!dbus_message_get_args(reply.message, &error.error, type, &value, DBUS_TYPE_INVALID)) return std::nullopt;
    return value;
}

// An array of (bus name, object path) structures at `iterator`.
std::optional<std::vector<ATSPIObject>> objects(DBusMessageIter& iterator) {
    if (dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_ARRAY) return std::nullopt;
    std::vector<ATSPIObject> found;
    DBusMessageIter array;
    dbus_message_iter_recurse(&iterator, &array);
    // An empty list skips the loop and gives an empty vector, unlike none, which means that no
    // usable list came.
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&array, &fields);
        const char* bus = nullptr;
        const char* path = nullptr;
        // One malformed entry discards the list as a whole, so a partial list is not taken for a
        // full one.
        if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
        dbus_message_iter_get_basic(&fields, &bus);
        dbus_message_iter_next(&fields);
        if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
        dbus_message_iter_get_basic(&fields, &path);
        found.push_back({bus, path});
        dbus_message_iter_next(&array);
    }
    return found;
}

std::optional<std::vector<ATSPIObject>> objectsReply(const Message& reply) {
    DBusMessageIter iterator;
    if (!reply.message || !dbus_message_iter_init(reply.message, &iterator)) return std::nullopt;
    return objects(iterator);
}

// The state bits (AtspiStateType positions) of a GetState answer.
std::optional<std::uint64_t> statesReply(const Message& reply) {
    DBusMessageIter iterator, array;
    if (!reply.message || !dbus_message_iter_init(reply.message, &iterator) ||
        dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    dbus_message_iter_recurse(&iterator, &array);
    std::uint64_t bits = 0;
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_UINT32; ++word) {
        dbus_uint32_t value = 0;
        dbus_message_iter_get_basic(&array, &value);
        // The first word holds bits 0 to 31, the second bits 32 to 63: the words 2 and 1 give
        // 0x100000002, so bits 1 and 33 are set. Widening must come before the shift, since
        // shifting a 32-bit value by 32 is undefined.
        bits |= static_cast<std::uint64_t>(value) << (32 * word);
        dbus_message_iter_next(&array);
    }
    // A missing word leaves its bits zero, so an empty array gives 0 and not none.
    return bits;
}

// Asks every object of `objects` for the Accessible `method` at once (`sendAll`); each answer as
// `read` gives it, in the objects' order.
template <typename Read>
auto askAll(DBusConnection* connection, const std::vector<ATSPIObject>& objects, const char* method,
            ATSPIBus::Milliseconds timeout, Read read) {
    std::vector<DBusMessage*> outgoing;
    for (const auto& object : objects) outgoing.push_back(request(object, accessibleInterface, method));
    std::vector<decltype(read(Message()))> found;
    for (const auto& reply : sendAll(connection, outgoing, timeout)) found.push_back(read(reply));
    return found;
}

// A property's value of D-Bus type `type`; none on an error or another type.
template <typename Value>
std::optional<Value> property(DBusConnection* connection, const ATSPIObject& object, const char* interface,
                              const char* name, int type, ATSPIBus::Milliseconds timeout) {
    DBusMessage* outgoing = request(object, propertiesInterface, "Get");
    if (!outgoing) return std::nullopt;
    dbus_message_append_args(outgoing, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    const auto reply = send(connection, outgoing, timeout);
    DBusMessageIter iterator, variant;
    if (!reply.message || !dbus_message_iter_init(reply.message, &iterator) ||
        dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_VARIANT) {
        return std::nullopt;
    }
    dbus_message_iter_recurse(&iterator, &variant);
    // The type is checked first because the read below writes the raw bytes of whatever type is
    // there; an unsigned 32-bit value asked for as DBUS_TYPE_INT32 gives none.
    if (dbus_message_iter_get_arg_type(&variant) != type) return std::nullopt;
    Value value{};
    dbus_message_iter_get_basic(&variant, &value);
    return value;
}

std::optional<std::int32_t> intProperty(DBusConnection* connection, const ATSPIObject& object, const char* interface,
                                        const char* name, ATSPIBus::Milliseconds timeout) {
    return property<dbus_int32_t>(connection, object, interface, name, DBUS_TYPE_INT32, timeout);
}

// The accessibility bus's address: from the environment, else from the session bus's launcher.
std::optional<std::string> busAddress() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return std::string(address);
    Error error;
    // A private connection may be closed below; the shared one that `dbus_bus_get` gives must not
    // be, as other code in the process may be using it.
    DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error.error);
    if (!session) return std::nullopt;
    // libdbus would otherwise end the process when a connection obtained this way is lost.
    dbus_connection_set_exit_on_disconnect(session, FALSE);
    const auto reply = send(session, dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
                            1000ms);
    std::optional<std::string> address;
    // `text` points into `reply`, so the address is copied while `reply` lives.
    if (auto text = basicReply<const char*>(reply, DBUS_TYPE_STRING); text && **text) address = *text;
    dbus_connection_close(session);
    dbus_connection_unref(session);
    return address;
}

}  // namespace

std::shared_ptr<ATSPIBus> ATSPIBus::shared() {
    static std::mutex mutex;
    static std::shared_ptr<ATSPIBus> bus;
    // Held through the whole set-up, so threads that arrive at the same time wait and then get the
    // same connection.
    std::lock_guard lock(mutex);
    if (bus && bus->connected()) return bus;
    // Drops only the share kept here; holders of the old connection keep it until they let go.
    // After a failure below, `bus` stays empty and the next call tries again.
    bus.reset();
    dbus_threads_init_default();
    const auto address = busAddress();
    if (!address) return nullptr;
    Error error;
    DBusConnection* connection = dbus_connection_open_private(address->c_str(), &error.error);
    if (!connection) return nullptr;
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // A connection opened by address has not yet introduced itself to the bus; until it does, it
    // has no name there and cannot make ordinary calls.
    if (!dbus_bus_register(connection, &error.error)) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        return nullptr;
    }
    DBusMessage* listen = dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                       "org.a11y.atspi.Registry", "RegisterEvent");
    if (listen) {
        // (event, its properties, the application it is asked of: any)
        const char* event = "window:activate";
        const char* anyApplication = "";
        DBusMessageIter arguments, properties;
        dbus_message_iter_init_append(listen, &arguments);
        dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &event);
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "s", &properties);
        dbus_message_iter_close_container(&arguments, &properties);
        dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &anyApplication);
        // No answer is awaited. The flush below is still needed, because no event loop runs that
        // would write the message out later.
        dbus_message_set_no_reply(listen, TRUE);
        dbus_connection_send(connection, listen, nullptr);
        dbus_connection_flush(connection);
        dbus_message_unref(listen);
    }
    bus = std::make_shared<ATSPIBus>(connection);
    return bus;
}

// Takes over the caller's reference; the connection must be private, because the destructor closes
// it.
ATSPIBus::ATSPIBus(DBusConnection* connection) : connection_(connection) {}

ATSPIBus::~ATSPIBus() {
    // libdbus requires a private connection to be closed before its last reference is dropped,
    // hence this order.
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
}

bool ATSPIBus::connected() const { return dbus_connection_get_is_connected(connection_); }

std::uint64_t ATSPIBus::unansweredCalls() { return unanswered; }

ATSPIObject ATSPIBus::desktop() { return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}; }

// The root has the same path in each application, so the bus name alone tells them apart.
ATSPIObject ATSPIBus::application(const std::string& bus) { return {bus, "/org/a11y/atspi/accessible/root"}; }

// The bus daemon answers this, not the application, so the id of a hung application can still be
// read.
std::optional<std::uint32_t> ATSPIBus::processID(const std::string& bus, Milliseconds timeout) {
    DBusMessage* outgoing = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    // Checked here because an argument is appended next; calls without arguments leave a null
    // message to `sendAll`.
    if (!outgoing) return std::nullopt;
    const char* name = bus.c_str();
    dbus_message_append_args(outgoing, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    return basicReply<dbus_uint32_t>(send(connection_, outgoing, timeout), DBUS_TYPE_UINT32);
}

std::optional<std::vector<ATSPIObject>> ATSPIBus::children(const ATSPIObject& object, Milliseconds timeout) {
    return objectsReply(send(connection_, request(object, accessibleInterface, "GetChildren"), timeout));
}

std::optional<std::int32_t> ATSPIBus::childCount(const ATSPIObject& object, Milliseconds timeout) {
    return intProperty(connection_, object, accessibleInterface, "ChildCount", timeout);
}

std::vector<std::optional<std::vector<ATSPIObject>>> ATSPIBus::children(const std::vector<ATSPIObject>& objects,
                                                                         Milliseconds timeout) {
    return askAll(connection_, objects, "GetChildren", timeout, objectsReply);
}

std::optional<std::uint64_t> ATSPIBus::states(const ATSPIObject& object, Milliseconds timeout) {
    return statesReply(send(connection_, request(object, accessibleInterface, "GetState"), timeout));
}

std::vector<std::optional<std::uint64_t>> ATSPIBus::states(const std::vector<ATSPIObject>& objects,
                                                           Milliseconds timeout) {
    return askAll(connection_, objects, "GetState", timeout, statesReply);
}

std::optional<std::uint32_t> ATSPIBus::role(const ATSPIObject& object, Milliseconds timeout) {
    return basicReply<dbus_uint32_t>(send(connection_, request(object, accessibleInterface, "GetRole"), timeout),
                                     DBUS_TYPE_UINT32);
}

std::optional<std::string> ATSPIBus::name(const ATSPIObject& object, Milliseconds timeout) {
    const auto text = property<const char*>(connection_, object, accessibleInterface, "Name", DBUS_TYPE_STRING, timeout);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<std::vector<std::string>> ATSPIBus::interfaces(const ATSPIObject& object, Milliseconds timeout) {
    const auto reply = send(connection_, request(object, accessibleInterface, "GetInterfaces"), timeout);
    DBusMessageIter iterator, array;
    if (!reply.message || !dbus_message_iter_init(reply.message, &iterator) ||
        dbus_message_iter_get_arg_type(&iterator) != DBUS_TYPE_ARRAY) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    dbus_message_iter_recurse(&iterator, &array);
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
        const char* name = nullptr;
        dbus_message_iter_get_basic(&array, &name);
        names.emplace_back(name);
        dbus_message_iter_next(&array);
    }
    return names;
}

bool ATSPIBus::readAttributes(const ATSPIObject& object, Milliseconds timeout) {
    return send(connection_, request(object, accessibleInterface, "GetAttributes"), timeout).message != nullptr;
}

std::optional<std::int32_t> ATSPIBus::characterCount(const ATSPIObject& object, Milliseconds timeout) {
    return intProperty(connection_, object, textInterface, "CharacterCount", timeout);
}

// Offsets count characters and go out unchanged, while the result is UTF-8: for "é", one
// character, the string has two bytes.
std::optional<std::string> ATSPIBus::text(const ATSPIObject& object, std::int32_t start, std::int32_t end,
                                          Milliseconds timeout) {
    DBusMessage* outgoing = request(object, textInterface, "GetText");
    if (!outgoing) return std::nullopt;
    dbus_message_append_args(outgoing, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end, DBUS_TYPE_INVALID);
    // Named so that it outlives `text`, which points into it until the copy is made.
    const auto reply = send(connection_, outgoing, timeout);
    const auto text = basicReply<const char*>(reply, DBUS_TYPE_STRING);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<std::int32_t> ATSPIBus::selectionCount(const ATSPIObject& object, Milliseconds timeout) {
    return basicReply<dbus_int32_t>(send(connection_, request(object, textInterface, "GetNSelections"), timeout),
                                    DBUS_TYPE_INT32);
}

std::optional<std::pair<std::int32_t, std::int32_t>> ATSPIBus::selection(const ATSPIObject& object,
                                                                          std::int32_t index, Milliseconds timeout) {
    DBusMessage* outgoing = request(object, textInterface, "GetSelection");
    if (!outgoing) return std::nullopt;
    dbus_message_append_args(outgoing, DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
    const auto reply = send(connection_, outgoing, timeout);
    if (!reply.message) return std::nullopt;
    Error error;
    dbus_int32_t start = 0, end = 0;
    // Both numbers must be there as 32-bit integers; a reply with only one of them gives none.
    if (!dbus_message_get_args(reply.message, &error.error, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                               DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    return std::pair{start, end};
}

std::optional<std::int32_t> ATSPIBus::caretOffset(const ATSPIObject& object, Milliseconds timeout) {
    return intProperty(connection_, object, textInterface, "CaretOffset", timeout);
}

}  // namespace platform::accessibility
