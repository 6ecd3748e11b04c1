/*
 * Turns XFixes selection events into owner changes that a thread can wait for and that a stop can
 * interrupt. `open` subscribes to both selections and queues their present owners; `next` hands
 * out that queue first, then sleeps on the display's descriptor and a pipe that the stop callback
 * writes to. `primaryText` leaves this connection alone and reads through a reader of its own.
 */
#include "platform/Pasteboard/Qt/X11OwnerChanges.hpp"

#include <deque>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/Pasteboard/Qt/X11Connection.hpp"
#include "platform/Pasteboard/Qt/X11SelectionReader.hpp"
#include "platform/Pasteboard/ReadStop.hpp"

namespace platform::pasteboard {

namespace {

constexpr std::chrono::milliseconds readIdle{2000};
// The primary selection is read for its text, which is no larger than a dictation to be of use.
constexpr std::size_t primaryLimit = std::size_t{1} << 20;

}  // namespace

struct X11OwnerChanges::Connection {
    Display* display = nullptr;
    int fixesEvents = 0;
    Atom clipboard = 0;
    Atom primary = 0;
    std::uint64_t resourceMask = 0;
    std::uint64_t ownClient = 0;
    // The owners at the moment the reports began, not yet given.
    std::deque<OwnerChange> initial;
    // Written to on a stop, to end a wait for the display.
    int wake[2] = {-1, -1};

    // Also cleans up after an `open` that failed halfway: the display may be null and the pipe
    // ends still -1.
    ~Connection() {
        if (display) X11Connection::close(display);
        for (const int end : wake) {
            if (end >= 0) close(end);
        }
    }

    OwnerChange change(Atom selection, Window owner) const {
        OwnerChange made;
        made.selection = selection == primary ? OwnerChange::Selection::primary : OwnerChange::Selection::clipboard;
        // A selection without an owner leaves the client, own and focus fields at their defaults.
        if (owner != None) {
            // Clears the bits a client numbers its own windows with: under mask 0x1fffff, window
            // 0x3a00007 gives client 0x3a00000.
            made.client = owner & ~resourceMask;
            made.own = made.client == ownClient;
            Window focus = None;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            // None and PointerRoot are special focus values, not windows, so they must not be
            // masked and compared.
            made.focused = focus != None && focus != PointerRoot && (focus & ~resourceMask) == made.client;
        }
        return made;
    }
};

std::unique_ptr<X11OwnerChanges> X11OwnerChanges::open(std::uint64_t ownClient, std::uint64_t resourceMask) {
    auto connection = std::make_unique<Connection>();
    auto& c = *connection;
    c.display = X11Connection::open();
    int errors = 0;
    if (!c.display || !XFixesQueryExtension(c.display, &c.fixesEvents, &errors)) return nullptr;
    // Non-blocking, so that `next` can empty the pipe without hanging and a stop never blocks on
    // writing.
    if (pipe2(c.wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    c.resourceMask = resourceMask;
    c.ownClient = ownClient;
    c.clipboard = XInternAtom(c.display, "CLIPBOARD", False);
    c.primary = XA_PRIMARY;
    const unsigned long mask = XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                               XFixesSelectionClientCloseNotifyMask;
    for (const Atom selection : {c.clipboard, c.primary}) {
        XFixesSelectSelectionInput(c.display, DefaultRootWindow(c.display), selection, mask);
    }
    XSync(c.display, False);
    // Any change from here on is reported as well, at worst once more.
    for (const Atom selection : {c.clipboard, c.primary}) {
        c.initial.push_back(c.change(selection, XGetSelectionOwner(c.display, selection)));
    }
    return std::unique_ptr<X11OwnerChanges>(new X11OwnerChanges(std::move(connection)));
}

X11OwnerChanges::X11OwnerChanges(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

X11OwnerChanges::~X11OwnerChanges() = default;

std::optional<OwnerChange> X11OwnerChanges::next(std::stop_token stop) {
    auto& c = *connection_;
    if (!c.initial.empty()) {
        const auto first = c.initial.front();
        c.initial.pop_front();
        return first;
    }
    // With a stop already requested this runs at once, and the loop's first check then returns.
    const std::stop_callback woken(stop, [&c] { [[maybe_unused]] const auto written = write(c.wake[1], "", 1); });
    for (;;) {
        if (stop.stop_requested()) return std::nullopt;
        // Events Xlib has already read into its queue no longer make the descriptor readable, so
        // the queue is emptied before each poll.
        while (XPending(c.display) > 0) {
            XEvent event;
            XNextEvent(c.display, &event);
            // The server assigns the extension's event numbers at run time, hence the offset from
            // the queried base.
            if (event.type != c.fixesEvents + XFixesSelectionNotify) continue;
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            return c.change(notify.selection, notify.owner);
        }
        if (X11Connection::lost(c.display)) return std::nullopt;
        pollfd waits[2] = {{ConnectionNumber(c.display), POLLIN, 0}, {c.wake[0], POLLIN, 0}};
        // An interrupted poll leaves no valid results, so the loop starts over and checks the stop
        // again.
        if (poll(waits, 2, -1) < 0) continue;
        if (waits[0].revents & (POLLERR | POLLHUP)) return std::nullopt;
        char woke = 0;
        // Empties the pipe, as a leftover byte would make each later poll return at once.
        while (::read(c.wake[0], &woke, 1) > 0) {
        }
    }
}

// The same masking as in `change`, so the result can be compared with a reported client.
std::uint64_t X11OwnerChanges::clientOf(std::uint64_t window) const { return window & ~connection_->resourceMask; }

std::optional<std::string> X11OwnerChanges::primaryText() {
    const auto reader = X11SelectionReader::open(readIdle, readIdle, "PRIMARY", ReadStop::current());
    if (!reader) return std::nullopt;
    auto text = reader->read(stringType, primaryLimit);
    // Tells the thread's ReadStop that the read ended because of it.
    if (reader->stopped()) ReadStop::ended();
    return text;
}

}  // namespace platform::pasteboard
