/*
 * Copies the clipboard's content out and writes it back under guards that protect other writers.
 * `tryCapture` compares the change count before and after its reads and gives a snapshot only if
 * they match. `restore` writes only while count and marker prove ownership, `restoreOver` only
 * over an exact text. `restoreAfterFailedWrite` repairs a clipboard that a failed write took over,
 * and `restore` calls it on a capture of the content it was about to replace.
 */
#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"

namespace parlanto::core {

using platform::foundation::UUID;
using platform::pasteboard::Pasteboard;
using platform::pasteboard::PasteboardItem;

bool ClipboardOwnership::ownsNow(Pasteboard& board) const {
    // The marker is read only while the count is still ours: another writer's content is not asked for.
    return board.changeCount() == changeCount && owns(changeCount, ClipboardSnapshot::currentNonce(board));
}

std::optional<UUID> ClipboardSnapshot::currentNonce(Pasteboard& board) {
    const auto text = board.stringForType(nonceType);
    return text ? UUID::fromString(*text) : std::nullopt;
}

std::optional<ClipboardSnapshot> ClipboardSnapshot::capture(Pasteboard& board) {
    auto captured = tryCapture(board);
    if (auto* snapshot = std::get_if<ClipboardSnapshot>(&captured)) return std::move(*snapshot);
    return std::nullopt;
}

std::variant<ClipboardSnapshot, ClipboardSnapshot::Failure> ClipboardSnapshot::tryCapture(Pasteboard& board) {
    const auto start = board.changeCount();
    auto read = board.pasteboardItems(maximumBytes);
    // Content whose types cannot even be listed is unreadable, not empty.
    if (!read) {
        const auto types = board.types();
        if (!types || !types->empty()) return Failure::unreadable;
        // An empty list of types is the one case where a failed read counts as an empty clipboard;
        // it gives a snapshot without items.
        read.emplace();
    }
    if (read->unreadable) return Failure::unreadable;
    if (read->exceedsLimit) return Failure::tooLarge;
    ClipboardSnapshot snapshot{{}, start};
    // The data moves from what was read into the snapshot: a large image is held once.
    for (auto& item : read->items) {
        auto& map = snapshot.items.emplace_back();
        for (auto& [type, data] : std::move(item).representations()) {
            // One type without data fails the whole capture, as a later restore would otherwise
            // drop that type silently.
            if (!data) return Failure::unreadable;
            map[type] = std::move(*data);
        }
    }
    if (board.changeCount() != start) return Failure::unreadable;
    return snapshot;
}

std::vector<PasteboardItem> ClipboardSnapshot::makeItems() const {
    std::vector<PasteboardItem> made;
    for (const auto& map : items) {
        auto& item = made.emplace_back();
        for (const auto& [type, data] : map) item.setData(data, type);
    }
    return made;
}

bool ClipboardSnapshot::restore(Pasteboard& board, const ClipboardOwnership& ownership) const {
    if (!ownership.ownsNow(board)) return false;
    const auto restored = makeItems();
    const auto fallback = capture(board);
    // Ownership is asked again because another program may have written during the capture.
    if (!ownership.ownsNow(board)) return false;
    const auto replaced = board.replaceContents(restored);
    if (replaced.written) return true;
    if (fallback) fallback->restoreAfterFailedWrite(board, replaced.changeCount, ownership.nonce);
    return false;
}

bool ClipboardSnapshot::restoreOver(Pasteboard& board, const std::string& written) const {
    // A clipboard without text never matches, not even when `written` is empty.
    if (board.stringForType(platform::pasteboard::stringType) != written) return false;
    return board.replaceContents(makeItems()).written;
}

std::optional<std::string> ClipboardSnapshot::text() const {
    for (const auto& map : items) {
        const auto text = map.find(platform::pasteboard::stringType);
        if (text != map.end()) return text->second;
    }
    return std::nullopt;
}

bool ClipboardSnapshot::isOn(Pasteboard& board) const {
    // Text decides alone: a snapshot of text and an image counts as present when only the same
    // text is there.
    if (const auto own = text()) return board.stringForType(platform::pasteboard::stringType) == own;
    const auto now = capture(board);
    // Change counts are left out, since the same content written again has a new one.
    return now && now->items == items;
}

void ClipboardSnapshot::restoreAfterFailedWrite(Pasteboard& board, std::int64_t takenAt, const UUID& nonce) const {
    // A count other than `takenAt` means a later write, whose content stays untouched.
    if (board.changeCount() != takenAt) return;
    if (board.stringForType(nonceType) == nonce.uuidString()) {
        restore(board, ClipboardOwnership{nonce, takenAt});
        return;
    }
    // Content that cannot be listed may be another writer's.
    const auto types = board.types();
    if (!types || !types->empty()) return;
    // Reached only when the clipboard lists no types, so filling it overwrites nothing.
    board.replaceContents(makeItems());
}

}  // namespace parlanto::core
