#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
};

}  // namespace platform::pasteboard
