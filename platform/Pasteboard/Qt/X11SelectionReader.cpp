#include "platform/Pasteboard/Qt/X11SelectionReader.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Pasteboard/Qt/X11Connection.hpp"
#include "platform/Pasteboard/Qt/X11ReaderConnections.hpp"

namespace platform::pasteboard {

namespace {

constexpr std::string_view plainUTF8 = "text/plain;charset=utf-8";

// The plain-text type with its UTF-8 charset, which owners spell in either case.
bool isPlainUTF8(std::string_view name) {
    return name.size() == plainUTF8.size() && std::equal(name.begin(), name.end(), plainUTF8.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// The targets under which an owner gives its text, which a read gives as "text/plain".
bool isTextTarget(std::string_view name) {
    return name == "UTF8_STRING" || name == "STRING" || name == "TEXT" || name == "text/plain" || isPlainUTF8(name);
}

std::string latin1ToUTF8(const std::string& latin1) {
    std::string text;
    text.reserve(latin1.size());
    for (const unsigned char c : latin1) {
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else {
            text.push_back(static_cast<char>(0xC0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return text;
}

constexpr const char* plainText = "text/plain";

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool X11SelectionReader::isProtocolTarget(std::string_view name) {
    // Those about the selection and its owner, and those that act on the owner (DELETE deletes its
    // selection), which a read never asks for.
    static constexpr std::string_view names[]{
        "TARGETS",     "MULTIPLE",      "TIMESTAMP", "SAVE_TARGETS", "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY",
        "LENGTH",      "LIST_LENGTH",   "CHARACTER_POSITION",        "LINE_NUMBER", "COLUMN_NUMBER", "SPAN",
        "CLIENT_WINDOW", "HOST_NAME",   "OWNER_OS",  "PROCESS",      "TASK",    "USER", "NAME", "CLASS", "MODULE",
        "PROCEDURE"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

struct X11SelectionReader::Connection {
    Display* display = nullptr;
    // The name of its display, under which it is kept.
    std::string displayName;
    // The window of the read under way, made for it alone.
    Window window = 0;
    Atom selection = 0;
    Atom property = 0;
    Atom incremental = 0;
    Atom targets = 0;
    Atom utf8 = 0;
    Atom anyText = 0;
    // The time of the read under way, which its requests carry and their answers name.
    Time requested = CurrentTime;
    std::chrono::milliseconds idle{};
    std::chrono::milliseconds total{};
    // When the read under way started, and when the owner last answered or sent part of an answer.
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point progressed;
    // Signalled on the stop, to end a wait for the owner; whether the stop ended the read under way.
    std::stop_token stop;
    int wake = -1;
    std::unique_ptr<std::stop_callback<std::function<void()>>> woken;
    bool stopped = false;

    ~Connection() {
        woken.reset();
        if (wake >= 0) close(wake);
        if (!display) return;
        // Xlib waits without end to send anything over a connection that is gone.
        if (window && !X11Connection::lost(display)) {
            XDestroyWindow(display, window);
            XFlush(display);
        }
        X11ReaderConnections::give(display, std::move(displayName));
    }

    enum class Result { read, refused, tooLarge, noAnswer };

    // Gives the read a window of its own, whose number no read before had: nothing an owner sends for
    // a read before (a late answer, the rest of a large answer in pieces) reaches it, whatever time it
    // names, and what it sends into the window of a read before, gone now, reaches nothing.
    void startRead() {
        if (!X11Connection::lost(display)) {
            if (window) XDestroyWindow(display, window);
            window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput(display, window, PropertyChangeMask);
        }
        started = progressed = std::chrono::steady_clock::now();
        stopped = false;
    }

    // Gives the read under way a time of the server's own; whether it could.
    bool stamp() {
        // The server stamps a change of a property, even one that changes nothing.
        XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(display);
        XEvent event;
        const bool stamped = waitFor(
            [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == XA_WM_NAME;
            },
            event);
        if (stamped) requested = event.xproperty.time;
        return stamped;
    }

    // Whether `event` answers the request of the read under way to convert the selection to `target`.
    // An owner that names no time in its answers is taken at its word: refusing it would leave its
    // clipboard unreadable.
    bool answers(const XEvent& event, Atom target) const {
        const auto& answer = event.xselection;
        return event.type == SelectionNotify && answer.requestor == window && answer.selection == selection &&
               answer.target == target && (answer.time == requested || answer.time == CurrentTime) &&
               (answer.property == property || answer.property == None);
    }

    // Whether the answer `answered` to the text's target `target` is Latin-1: typed so, or untyped
    // and asked for as Latin-1 or in the owner's own encoding.
    bool isLatin1(Atom target, Atom answered) const {
        return answered != utf8 && (answered == XA_STRING || target == XA_STRING || target == anyText);
    }

    // Waits for the next event that `matches`, at most the idle time-out after the owner's last
    // progress and never past the read's total bound, nor past the stop; an event that matches is
    // progress.
    template <typename Match>
    bool waitFor(Match matches, XEvent& event) {
        for (;;) {
            if (stop.stop_requested()) {
                stopped = true;
                return false;
            }
            while (XPending(display) > 0) {
                XNextEvent(display, &event);
                if (matches(event)) {
                    progressed = std::chrono::steady_clock::now();
                    return true;
                }
            }
            if (X11Connection::lost(display)) return false;
            const auto deadline = std::min(progressed + idle, started + total);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd descriptors[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
            poll(descriptors, wake >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
        }
    }

    // The size in bytes of what the property holds now, with its type.
    std::size_t pendingSize(Atom& type) const {
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) != Success) {
            type = None;
            return 0;
        }
        if (data) XFree(data);
        return after;
    }

    // Reads and deletes the property; values wider than a byte are kept in host order. Read a slice at
    // a time into what it is read into, so that a large answer is never held twice.
    std::string take(int* width = nullptr) const {
        constexpr long sliceWords = 256 * 1024;
        std::string bytes;
        // What the property held at the first slice: an owner that lets it grow meanwhile gets no more read.
        unsigned long size = 0;
        for (long offset = 0;;) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // The server deletes the property with the read that reaches its end.
            if (XGetWindowProperty(display, window, property, offset, sliceWords, True, AnyPropertyType, &type,
                                   &format, &items, &after, &data) != Success) {
                return bytes;
            }
            if (offset == 0) {
                size = items * format / 8 + after;
                bytes.reserve(size);
            }
            if (format == 8) {
                bytes.append(reinterpret_cast<const char*>(data), items);
            } else if (format == 16 || format == 32) {
                for (unsigned long i = 0; i < items; ++i) {
                    if (format == 16) {
                        const auto value = static_cast<std::uint16_t>(reinterpret_cast<const short*>(data)[i]);
                        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
                    } else {
                        const auto value = static_cast<std::uint32_t>(reinterpret_cast<const long*>(data)[i]);
                        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
                    }
                }
            }
            if (data) XFree(data);
            if (width) *width = format;
            offset += static_cast<long>(items * format / 8 / 4);
            if (after == 0 || items == 0) return bytes;
            if (static_cast<unsigned long>(offset) * 4 >= size) {
                XDeleteProperty(display, window, property);
                return bytes;
            }
        }
    }

    // Converts the clipboard to `target` and reads the answer unless it holds more than `limit` bytes;
    // `width` receives the bits of each value of an answer sent whole, `answered` the answer's type.
    Result convert(Atom target, std::size_t limit, std::string& bytes, int* width = nullptr, Atom* answered = nullptr) {
        XDeleteProperty(display, window, property);
        XConvertSelection(display, selection, target, property, window, requested);
        XFlush(display);
        XEvent event;
        const bool notified = waitFor([&](const XEvent& e) { return answers(e, target); }, event);
        if (!notified) return Result::noAnswer;
        if (event.xselection.property == None) return Result::refused;

        Atom type = None;
        const auto size = pendingSize(type);
        if (type != incremental) {
            if (size > limit) return Result::tooLarge;
            if (answered) *answered = type;
            bytes = take(width);
            return Result::read;
        }
        // An incremental transfer announces a lower bound of its size, then sends chunks, each after
        // the previous one was deleted.
        const auto announced = take();
        std::uint32_t lowerBound = 0;
        if (announced.size() >= sizeof lowerBound) std::memcpy(&lowerBound, announced.data(), sizeof lowerBound);
        if (lowerBound > limit) return Result::tooLarge;
        bytes.clear();
        bytes.reserve(lowerBound);
        for (;;) {
            const bool chunk = waitFor(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == property &&
                           e.xproperty.state == PropertyNewValue;
                },
                event);
            if (!chunk) return Result::noAnswer;
            const auto chunkSize = pendingSize(type);
            if (chunkSize == 0) {
                XDeleteProperty(display, window, property);
                XFlush(display);
                return Result::read;
            }
            if (chunkSize > limit - bytes.size()) return Result::tooLarge;
            if (answered) *answered = type;
            bytes += take();
            XFlush(display);
        }
    }

    // The names of `atoms`, in one request; none when any of them names nothing.
    std::optional<std::vector<std::string>> atomNames(std::vector<Atom> atoms) const {
        std::vector<char*> names(atoms.size(), nullptr);
        // An atom that was never made is an error of the request, not of this process.
        auto* previous = XSetErrorHandler(ignoreErrors);
        const bool named =
            atoms.empty() || XGetAtomNames(display, atoms.data(), static_cast<int>(atoms.size()), names.data()) != 0;
        XSetErrorHandler(previous);
        std::optional<std::vector<std::string>> texts;
        if (named) texts.emplace();
        for (char* name : names) {
            if (!name) continue;
            if (texts) texts->emplace_back(name);
            XFree(name);
        }
        return texts;
    }
};

std::unique_ptr<X11SelectionReader> X11SelectionReader::open(std::chrono::milliseconds idle,
                                                             std::chrono::milliseconds total, const char* selection,
                                                             std::stop_token stop) {
    auto connection = std::make_unique<Connection>();
    if (stop.stop_possible()) {
        connection->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (connection->wake < 0) return nullptr;
        connection->woken = std::make_unique<std::stop_callback<std::function<void()>>>(
            stop, [wake = connection->wake] { eventfd_write(wake, 1); });
        connection->stop = std::move(stop);
    }
    std::tie(connection->display, connection->displayName) = X11ReaderConnections::take();
    if (!connection->display) return nullptr;
    auto* display = connection->display;
    connection->selection = XInternAtom(display, selection, False);
    connection->property = XInternAtom(display, "PARLANTO_CLIPBOARD", False);
    connection->incremental = XInternAtom(display, "INCR", False);
    connection->targets = XInternAtom(display, "TARGETS", False);
    connection->utf8 = XInternAtom(display, "UTF8_STRING", False);
    connection->anyText = XInternAtom(display, "TEXT", False);
    connection->idle = idle;
    connection->total = total;
    return std::unique_ptr<X11SelectionReader>(new X11SelectionReader(std::move(connection)));
}

X11SelectionReader::X11SelectionReader(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

X11SelectionReader::~X11SelectionReader() = default;

bool X11SelectionReader::stopped() const { return connection_->stopped; }

std::optional<std::vector<std::pair<std::string, unsigned long>>> X11SelectionReader::targets() {
    auto& c = *connection_;
    ownerSilent_ = false;
    std::vector<std::pair<std::string, unsigned long>> listed;
    if (XGetSelectionOwner(c.display, c.selection) == None) return listed;
    if (!c.stamp()) return std::nullopt;
    std::string answer;
    int width = 0;
    ownerSilent_ = true;
    if (c.convert(c.targets, 1 << 20, answer, &width) != Connection::Result::read || width != 32) {
        ownerSilent_ = !c.stopped;
        return std::nullopt;
    }
    std::vector<Atom> atoms(answer.size() / sizeof(std::uint32_t));
    for (std::size_t index = 0; index < atoms.size(); ++index) {
        std::uint32_t atom = 0;
        std::memcpy(&atom, answer.data() + index * sizeof atom, sizeof atom);
        atoms[index] = atom;
    }
    // A list that names what cannot be on the clipboard says nothing about what is.
    const auto names = c.atomNames(atoms);
    if (!names) return std::nullopt;
    ownerSilent_ = false;
    for (std::size_t index = 0; index < atoms.size(); ++index) listed.emplace_back((*names)[index], atoms[index]);
    return listed;
}

std::optional<std::vector<std::string>> X11SelectionReader::formats() {
    connection_->startRead();
    const auto listed = targets();
    if (!listed) return std::nullopt;
    std::vector<std::string> formats;
    for (const auto& [name, atom] : *listed) {
        const auto format = isTextTarget(name) ? std::string(plainText) : name;
        if (!isProtocolTarget(name) && std::find(formats.begin(), formats.end(), format) == formats.end()) {
            formats.push_back(format);
        }
    }
    return formats;
}

unsigned long X11SelectionReader::textTarget(const std::vector<std::pair<std::string, unsigned long>>& listed) {
    auto offered = [&](const char* name) {
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& f) { return f.first == name; });
        return found == listed.end() ? Atom(None) : found->second;
    };
    // Text is read as Qt reads it: UTF-8 first, then the plain type, then Latin-1, then the owner's
    // own choice of encoding.
    const Atom utf8 = offered("UTF8_STRING");
    const auto plainUTF8Listed = std::find_if(listed.begin(), listed.end(), [](const auto& f) { return isPlainUTF8(f.first); });
    const Atom plain = plainUTF8Listed != listed.end() ? plainUTF8Listed->second : offered(plainText);
    const Atom latin1 = offered("STRING");
    return utf8 ? utf8 : plain ? plain : latin1 ? latin1 : offered("TEXT");
}

BoundedItems X11SelectionReader::read(std::size_t byteLimit) {
    using Result = Connection::Result;
    auto& c = *connection_;
    c.startRead();
    BoundedItems read;
    const auto listed = targets();
    if (!listed) {
        read.unreadable = true;
        return read;
    }
    const Atom text = textTarget(*listed);

    PasteboardItem item;
    std::set<std::string> seen{plainText};
    std::size_t total = 0;
    auto add = [&](const std::string& format, Atom target) {
        std::string bytes;
        Atom answered = None;
        switch (c.convert(target, byteLimit - total, bytes, nullptr, &answered)) {
            case Result::read: {
                total += bytes.size();
                // The type of the answer names its encoding; Latin-1 where it names none.
                const bool fromLatin1 = target == text && c.isLatin1(target, answered);
                item.setData(fromLatin1 ? latin1ToUTF8(bytes) : std::move(bytes), format);
                return true;
            }
            case Result::refused:
                item.declareUnreadable(format);
                return true;
            case Result::noAnswer:
                // An owner that stops answering answers none of the formats behind this one either.
                item.declareUnreadable(format);
                read.items.push_back(std::move(item));
                return false;
            case Result::tooLarge:
                read.exceedsLimit = true;
                return false;
        }
        return false;
    };
    if (text && !add(plainText, text)) return read;
    for (const auto& [name, atom] : *listed) {
        if (isProtocolTarget(name) || isTextTarget(name) || !seen.insert(name).second) continue;
        if (!add(name, atom)) return read;
    }
    if (!item.types().empty()) read.items.push_back(std::move(item));
    return read;
}

std::optional<std::string> X11SelectionReader::read(const std::string& format, std::size_t byteLimit) {
    auto& c = *connection_;
    c.startRead();
    const auto listed = targets();
    if (!listed) return std::nullopt;
    Atom target = None;
    if (format == plainText) {
        target = textTarget(*listed);
    } else if (!isProtocolTarget(format) && !isTextTarget(format)) {
        const auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& f) { return f.first == format; });
        if (found != listed->end()) target = found->second;
    }
    if (target == None) return std::nullopt;
    std::string bytes;
    Atom answered = None;
    if (c.convert(target, byteLimit, bytes, nullptr, &answered) != Connection::Result::read) return std::nullopt;
    if (format == plainText && c.isLatin1(target, answered)) return latin1ToUTF8(bytes);
    return bytes;
}

}  // namespace platform::pasteboard
