#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct DBusConnection;

namespace platform::accessibility {

// One object on the accessibility bus: the bus name of the application that serves it and its
// object path.
struct ATSPIObject {
    std::string bus;
    std::string path;

    bool operator==(const ATSPIObject&) const = default;
};

// A private connection to the desktop's accessibility bus (AT-SPI 2) for plain method calls, each
// with a time-out of its own. It asks for no signals and runs no event loop: while it waits for an
// answer it dispatches nothing, so no other application's message runs re-entrantly on the
// waiting thread (which the AT-SPI client library does, nested in the dispatch of whichever main
// loop it is attached to), and a call that is not answered in time fails. Usable from any thread.
class ATSPIBus {
public:
    using Milliseconds = std::chrono::milliseconds;

    // The process's connection, made on first use and again after the bus went away; none while
    // the bus cannot be reached. It announces itself to the registry as a listener to window
    // activations, as assistive tools do: some applications (Chromium) report which of their
    // windows is active only while one listens. It asks the bus for none of these events. (Not
    // the focus changes of objects: Qt 5 applications that start while one listens to those never
    // join the bus.)
    static std::shared_ptr<ATSPIBus> shared();

    explicit ATSPIBus(DBusConnection* connection);
    ~ATSPIBus();
    ATSPIBus(const ATSPIBus&) = delete;
    ATSPIBus& operator=(const ATSPIBus&) = delete;

    bool connected() const;

    // How many calls made on this thread so far went unanswered within their time-out. Such a call
    // says nothing of what it asked: a read that counts more at its end than at its start is
    // unanswered, whatever it found.
    static std::uint64_t unansweredCalls();

    // The registry's root: its children are the applications.
    static ATSPIObject desktop();
    // The application object of a bus name.
    static ATSPIObject application(const std::string& bus);

    std::optional<std::uint32_t> processID(const std::string& bus, Milliseconds timeout);
    std::optional<std::vector<ATSPIObject>> children(const ATSPIObject& object, Milliseconds timeout);
    // How many children the object has, without listing them.
    std::optional<std::int32_t> childCount(const ATSPIObject& object, Milliseconds timeout);
    // The state bits (AtspiStateType positions).
    std::optional<std::uint64_t> states(const ATSPIObject& object, Milliseconds timeout);
    // The children, and the states, of several objects in the same order: all are asked before any
    // answer is awaited, and all answers within one time-out, so that an application that answers
    // slowly costs one wait rather than one per object.
    std::vector<std::optional<std::vector<ATSPIObject>>> children(const std::vector<ATSPIObject>& objects,
                                                                  Milliseconds timeout);
    std::vector<std::optional<std::uint64_t>> states(const std::vector<ATSPIObject>& objects, Milliseconds timeout);
    std::optional<std::uint32_t> role(const ATSPIObject& object, Milliseconds timeout);
    // The accessible name.
    std::optional<std::string> name(const ATSPIObject& object, Milliseconds timeout);
    std::optional<std::vector<std::string>> interfaces(const ATSPIObject& object, Milliseconds timeout);
    // Reads the element's attributes, as a screen reader does when it meets a window: some
    // applications (Chromium) build a window's elements only once an assistive tool reads them.
    bool readAttributes(const ATSPIObject& object, Milliseconds timeout);
    std::optional<std::int32_t> characterCount(const ATSPIObject& object, Milliseconds timeout);
    std::optional<std::string> text(const ATSPIObject& object, std::int32_t start, std::int32_t end,
                                    Milliseconds timeout);
    std::optional<std::int32_t> selectionCount(const ATSPIObject& object, Milliseconds timeout);
    std::optional<std::pair<std::int32_t, std::int32_t>> selection(const ATSPIObject& object, std::int32_t index,
                                                                    Milliseconds timeout);
    std::optional<std::int32_t> caretOffset(const ATSPIObject& object, Milliseconds timeout);

private:
    DBusConnection* connection_;
};

}  // namespace platform::accessibility
