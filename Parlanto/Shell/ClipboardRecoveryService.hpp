#pragma once

#include "Parlanto/AppModel/RecoveryClipboard.hpp"
#include "ParlantoCore/Delivery/ClipboardRecovery.hpp"

namespace parlanto::app {

// The core's clipboard recovery (our marker on the copy, every type of the previous content kept
// for the undo) on the desktop's clipboard.
class ClipboardRecoveryService : public RecoveryClipboard {
public:
    explicit ClipboardRecoveryService(platform::pasteboard::Pasteboard& board) : board_(board), recovery_(board) {}

    CopyResult copy(const std::string& text) override;
    bool canUndo() const override { return recovery_.canUndo(); }
    UndoResult undo() override;
    void discardUndo() override { recovery_.discardUndo(); }
    bool writePlainText(const std::string& text) override;

private:
    platform::pasteboard::Pasteboard& board_;
    core::ClipboardRecovery recovery_;
};

}  // namespace parlanto::app
