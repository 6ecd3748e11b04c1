/*
 * Translates the results of the core's recovery into those of the app's interface, one for one.
 * Plain writes go straight to the board instead, past `recovery_`, so they leave it no content to
 * undo.
 */
#include "Parlanto/Shell/ClipboardRecoveryService.hpp"

namespace parlanto::app {

RecoveryClipboard::CopyResult ClipboardRecoveryService::copy(const std::string& text) {
    switch (recovery_.copy(text)) {
        case core::ClipboardCopyResult::copied: return CopyResult::copied;
        case core::ClipboardCopyResult::unavailable: return CopyResult::unavailable;
        case core::ClipboardCopyResult::failed: return CopyResult::failed;
    }
    // Reached only by a value outside the enumerators.
    return CopyResult::failed;
}

RecoveryClipboard::UndoResult ClipboardRecoveryService::undo() {
    switch (recovery_.undo()) {
        case core::ClipboardUndoResult::restored: return UndoResult::restored;
        case core::ClipboardUndoResult::changed: return UndoResult::changed;
        case core::ClipboardUndoResult::failed: return UndoResult::failed;
    }
    return UndoResult::failed;
}

bool ClipboardRecoveryService::writePlainText(const std::string& text) {
    platform::pasteboard::PasteboardItem item;
    item.setString(text, platform::pasteboard::stringType);
    // Success needs the text read back equal; a write that failed is not read.
    return board_.replaceContents({item}).written && board_.stringForType(platform::pasteboard::stringType) == text;
}

}  // namespace parlanto::app
