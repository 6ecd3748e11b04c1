#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Pasteboard/PasteboardItem.hpp"

namespace platform::pasteboard {

// The type of plain UTF-8 text.
inline constexpr const char* stringType = "text/plain";

// Items read with a bound on their data.
struct BoundedItems {
    std::vector<PasteboardItem> items;
    // The content holds more data than the bound; reading stopped there and `items` is incomplete.
    bool exceedsLimit = false;
    // The content's owner did not say in time which types it holds, or named none that exists:
    // there is content, and none of it can be read.
    bool unreadable = false;
};

// What a replacement of the clipboard's content did.
struct Replacement {
    // The change count right after this process took the clipboard over.
    std::int64_t changeCount = 0;
    // The items are on the clipboard.
    bool written = false;
};

// A client taking the clipboard or the primary selection (the text selected last), as the desktop
// reports it.
struct OwnerChange {
    enum class Selection { clipboard, primary };
    Selection selection = Selection::clipboard;
    // The client that took it, as the desktop tells its clients apart; none when it was left
    // without an owner.
    std::optional<std::uint64_t> client;
    // This process took it.
    bool own = false;
    // The client held the keyboard focus as it took it: the application the person works in.
    bool focused = false;

    bool operator==(const OwnerChange&) const = default;
};

// The desktop's reports of who takes the clipboard and the primary selection, in order, from the
// owners at the moment it was made on: each of them, however soon the next takes over.
class OwnerChanges {
public:
    virtual ~OwnerChanges() = default;

    // The next report, waited for until `stop`; none on a stop or once the desktop reports no more.
    virtual std::optional<OwnerChange> next(std::stop_token stop) = 0;
    // The client that made the window `window` (one of the desktop's window numbers).
    virtual std::uint64_t clientOf(std::uint64_t window) const = 0;
    // The primary selection's text now.
    virtual std::optional<std::string> primaryText() = 0;
};

// The desktop's clipboard as a list of typed items with a change count that moves whenever a
// writer takes it over. Implementations are safe to call from any thread.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::int64_t changeCount() = 0;
    // The items with their data, read in order and given up as soon as the data would pass
    // `byteLimit` bytes in total; none when the content cannot be read item by item.
    virtual std::optional<BoundedItems> pasteboardItems(std::size_t byteLimit) = 0;
    // Every type declared by any item; none when not even that can be read.
    virtual std::optional<std::vector<std::string>> types() = 0;
    // The text of the first item that declares `type`.
    virtual std::optional<std::string> stringForType(const std::string& type) = 0;
    // Takes the clipboard over with the items in one step, so that it never stands without an
    // owner in between (a clipboard manager answers an owner-less clipboard by taking it with its
    // last item); no items leave it empty.
    virtual Replacement replaceContents(const std::vector<PasteboardItem>& items) = 0;
    // How often other applications have read content of the items this process wrote last; back to
    // 0 with every replacement.
    virtual std::int64_t fetchCount() = 0;
    // Starts following the desktop's reports of the clipboard's owners; none where it gives none.
    virtual std::unique_ptr<OwnerChanges> followOwners() = 0;
};

}  // namespace platform::pasteboard
