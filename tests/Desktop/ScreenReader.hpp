#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlanto::app {

// A screen reader on the test's desktop, through the AT-SPI client library as Orca uses it: it
// tells the accessibility bus that a screen reader runs, listens to every object, window and focus
// event, hears the notifications that appear and reads the focused element. Made after the desktop
// session has started.
class ScreenReader {
public:
    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Hands the bus's events to the reader for `duration`.
    void listen(std::chrono::milliseconds duration);
    // An element as it was when an event came from it: its role (AT-SPI's name of it), its name,
    // its states (AT-SPI's names of them) and the role and name of the element it is in, which a
    // screen reader reads before it where the focus comes from elsewhere.
    struct Element {
        std::string role;
        std::string name;
        std::vector<std::string> states;
        std::string parentRole;
        std::string parentName;
        // The place of the element it is in among the children of that one's parent; -1 where it has
        // none, and a screen reader passes it over.
        int parentIndex = -1;
    };
    // An event of the bus, and what a notification said when it appeared. The events by which a
    // screen reader follows the focus and reads its state (a focus event, a focused or expanded state
    // changed, a new active descendant) and a notification's appearance carry their source, and a new
    // active descendant the descendant too.
    struct Event {
        std::string type;
        std::optional<std::string> notification;
        int detail = 0;
        std::optional<Element> source;
        std::optional<Element> descendant;

        // The element that this event says has the focus, which a screen reader then reads.
        std::optional<Element> focused() const;
    };
    // The events of process `pid` heard so far, in order.
    std::vector<Event> events(pid_t pid) const;
    // What the notifications of process `pid` said when they appeared, in order.
    std::vector<std::string> notifications(pid_t pid) const;
    // Every element of process `pid` that came on screen, in order: its role (AT-SPI's name of it),
    // its name and, for a notification, the role of the window it is in, which a screen reader
    // reads before the notification where it is a dialog.
    struct Appeared {
        std::string role;
        std::string name;
        std::string window;
    };
    std::vector<Appeared> appeared(pid_t pid) const;
    // The part of the screen an element covers: its rows from `top` to `bottom` and its columns from
    // `left` to `right`.
    struct Span {
        int top = 0;
        int bottom = 0;
        int left = 0;
        int right = 0;
    };
    // What a screen reader reads of an element: its role (AT-SPI's name of it), the names of the
    // elements it is labelled by and its description; and where it is on the screen, and the window
    // it is in, which a screen reader's user with some sight follows.
    struct Reading {
        std::string role;
        std::vector<std::string> labels;
        std::string description;
        Span span;
        Span window;
    };
    // The focused element of `pid` that has the name `name`.
    std::optional<Reading> focused(pid_t pid, const std::string& name) const;
    std::optional<std::string> focusedRole(pid_t pid, const std::string& name) const;
    // The names that begin with `prefix` of the visible elements of `pid`, in the order of the
    // application's tree.
    std::vector<std::string> visibleNames(pid_t pid, const std::string& prefix) const;
    // Reads every visible element of `pid` as a screen reader's review of its windows does: its
    // name, role, description, states, place in its parent, relations and children. The number of
    // elements read.
    std::size_t review(pid_t pid) const;
    // Reads again from `pid` the text of the last of its notifications that appeared, as a screen
    // reader does when it comes to speak it; none when the application gives no answer in the bus
    // client's time.
    std::optional<std::string> lastNotificationAgain(pid_t pid) const;

    // Reads the description of the focused element of `pid` named `name` (a choice list's choice)
    // over and over on a bus connection of its own, a few reads under way at any time, as a screen
    // reader reads what it comes to speak; false when there is no such element. Until
    // `stopReading`, which gives what the application sent that connection, in the order it sent
    // it: each answer (what it read, none for an error, and how long it was waited for) and each
    // element that came on screen (its name, as it is at the end).
    bool readOverAndOver(pid_t pid, const std::string& name);
    struct Sent {
        bool answer = false;
        std::optional<std::string> text;
        std::chrono::milliseconds waited{0};
    };
    std::vector<Sent> stopReading();

private:
    struct ReadAlong;

    struct Heard {
        pid_t pid;
        Event event;
        // An element that came on screen.
        std::optional<Appeared> appeared;
    };

    // The library's listener (an AtspiEventListener).
    void* listener_ = nullptr;
    std::vector<Heard> heard_;
    // The process of each application's bus name.
    std::map<std::string, pid_t> processes_;
    // The last notification of each process that appeared (an AtspiAccessible, held).
    std::map<pid_t, void*> lastNotification_;
    std::unique_ptr<ReadAlong> reading_;
};

}  // namespace parlanto::app
