/*
 * Copies text while remembering what it replaced, so that one undo can put it back. The saved text
 * marks that an undo is pending, and comparing the clipboard with the last copy tells whether
 * something else has replaced it since.
 */
#include "Parlanto/Shell/QtRecoveryClipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace parlanto::app {

RecoveryClipboard::CopyResult QtRecoveryClipboard::copy(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return CopyResult::failed;
    // Must be read before the clipboard is overwritten. A second copy replaces the saved text, so
    // undo goes back one step.
    saved_ = clipboard->text();
    copied_ = QString::fromStdString(text);
    clipboard->setText(copied_);
    return clipboard->text() == copied_ ? CopyResult::copied : CopyResult::failed;
}

bool QtRecoveryClipboard::canUndo() const {
    const auto* clipboard = QGuiApplication::clipboard();
    return saved_ && clipboard && clipboard->text() == copied_;
}

RecoveryClipboard::UndoResult QtRecoveryClipboard::undo() {
    if (!canUndo()) {
        // Once the clipboard has changed, the saved text is dropped, so a later undo cannot
        // overwrite newer content.
        saved_.reset();
        return UndoResult::changed;
    }
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->setText(*saved_);
    saved_.reset();
    return UndoResult::restored;
}

void QtRecoveryClipboard::discardUndo() { saved_.reset(); }

// Leaves the undo state alone; writing a text other than the last copy makes canUndo() false.
bool QtRecoveryClipboard::writePlainText(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    const auto written = QString::fromStdString(text);
    clipboard->clear();
    clipboard->setText(written);
    return clipboard->text() == written;
}

}  // namespace parlanto::app
