/*
 * Replaces the clipboard with a text and keeps what is needed to reverse that once. `copy`
 * captures the old content, writes the text with a fresh marker, and stores snapshot and ownership
 * together only after the write succeeded. `undo` uses that pair and then drops it, whatever the
 * result.
 */
#include "ParlantoCore/Delivery/ClipboardRecovery.hpp"

#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::core {

using platform::foundation::UUID;
using platform::pasteboard::PasteboardItem;

bool ClipboardRecovery::canUndo() const {
    return saved_ && ownership_ && ownership_->ownsNow(board_);
}

ClipboardCopyResult ClipboardRecovery::copy(const std::string& text) {
    // Capturing again here would save our own earlier copy as the previous content, and undo would
    // then bring back the same text.
    if (canUndo() && board_.stringForType(platform::pasteboard::stringType) == text) return ClipboardCopyResult::copied;
    if (platform::foundation::trimmingWhitespaceAndNewlines(text).empty()) return ClipboardCopyResult::unavailable;
    const auto snapshot = ClipboardSnapshot::capture(board_);
    if (!snapshot) return ClipboardCopyResult::unavailable;

    const UUID nonce;
    PasteboardItem item;
    item.setString(text, platform::pasteboard::stringType);
    item.setString(nonce.uuidString(), ClipboardSnapshot::nonceType);
    // A different count means someone wrote after the capture; replacing that would lose content
    // the snapshot does not hold.
    if (board_.changeCount() != snapshot->changeCount) return ClipboardCopyResult::unavailable;
    const auto replaced = board_.replaceContents({item});
    if (!replaced.written) {
        snapshot->restoreAfterFailedWrite(board_, replaced.changeCount, nonce);
        return ClipboardCopyResult::failed;
    }
    saved_ = snapshot;
    ownership_ = ClipboardOwnership{nonce, board_.changeCount()};
    return ClipboardCopyResult::copied;
}

ClipboardUndoResult ClipboardRecovery::undo() {
    ClipboardUndoResult result = ClipboardUndoResult::changed;
    if (canUndo()) {
        result = saved_->restore(board_, *ownership_) ? ClipboardUndoResult::restored : ClipboardUndoResult::failed;
    }
    discardUndo();
    return result;
}

void ClipboardRecovery::discardUndo() {
    saved_.reset();
    ownership_.reset();
}

}  // namespace parlanto::core
