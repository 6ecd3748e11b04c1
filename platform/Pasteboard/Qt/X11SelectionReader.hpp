#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Pasteboard/Pasteboard.hpp"

namespace platform::pasteboard {

// Reads the X11 CLIPBOARD selection over a connection of its own, so that any thread can read it
// while the application's event loop keeps running (and serves the clipboard when it owns it).
// Each format is converted on its own and its size is known before its data is transferred, so a
// read stops at a byte limit without copying what lies beyond it. A read gives up on an owner that
// neither answers nor sends more of an answer for an idle time-out, and on one that trickles, however
// many formats it lists, at a total bound; a stop ends a read at once. A read takes only the answers
// to its own requests: nothing an owner sends for a read given up before, of this reader or another
// (a late answer, the rest of a large answer it hands over in pieces), reaches a later read, whatever
// time the owner names in it. One reader per thread.
class X11SelectionReader {
public:
    // A reader of `selection` on the display named by DISPLAY whose reads wait at most `idle` for each
    // step of the owner, and `total` for the whole read, and end on `stop`; none when the display
    // cannot be reached.
    static std::unique_ptr<X11SelectionReader> open(std::chrono::milliseconds idle, std::chrono::milliseconds total,
                                                    const char* selection = "CLIPBOARD", std::stop_token stop = {});
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    // The clipboard's content as one item under its formats' names (its text, in UTF-8, as
    // "text/plain"), its data limited to `byteLimit` bytes in all. Unreadable when its owner does
    // not list its formats in time or lists atoms that name nothing; a format the owner does not
    // give in time is declared without data, and the read stops there. An empty clipboard (no
    // owner, or one that lists no format but the protocol's targets) gives no item.
    BoundedItems read(std::size_t byteLimit);
    // The data of the format `format` alone (the text, in UTF-8, for "text/plain"), asked for only
    // when the owner lists it; none when it does not, does not give it in time or gives more than
    // `byteLimit` bytes.
    std::optional<std::string> read(const std::string& format, std::size_t byteLimit);
    // The formats `read` gives, without their data; none when the owner does not list them.
    std::optional<std::vector<std::string>> formats();
    // Whether the owner did not list its formats (in time, or in atoms that name something) for the
    // last read.
    bool ownerSilent() const { return ownerSilent_; }
    // Whether the stop ended the last read.
    bool stopped() const;
    // Whether `name` is a target of the selection protocol or of the clipboard manager (TARGETS,
    // MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, ...), not a format of content.
    static bool isProtocolTarget(std::string_view name);

private:
    struct Connection;
    explicit X11SelectionReader(std::unique_ptr<Connection> connection);
    // The owner's targets with their atoms; empty without an owner, none when the owner does not
    // list them in time or lists atoms that name nothing.
    std::optional<std::vector<std::pair<std::string, unsigned long>>> targets();
    // The listed target under which the owner gives its text; none (0) when it lists none.
    static unsigned long textTarget(const std::vector<std::pair<std::string, unsigned long>>& listed);

    std::unique_ptr<Connection> connection_;
    bool ownerSilent_ = false;
};

}  // namespace platform::pasteboard
