#pragma once

#include <optional>
#include <string>

#include "ParlantoCore/Delivery/ClipboardOwnership.hpp"
#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"
#include "platform/Pasteboard/Pasteboard.hpp"

namespace parlanto::core {

enum class ClipboardCopyResult { copied, unavailable, failed };
enum class ClipboardUndoResult { restored, changed, failed };

// Copies a text to the clipboard on request and can put the previous content back for as long
// as the clipboard still holds that copy. Used on the main thread only.
class ClipboardRecovery {
public:
    explicit ClipboardRecovery(platform::pasteboard::Pasteboard& board) : board_(board) {}

    // Decided from the live clipboard at every call.
    bool canUndo() const;
    ClipboardCopyResult copy(const std::string& text);
    ClipboardUndoResult undo();
    void discardUndo();

private:
    platform::pasteboard::Pasteboard& board_;
    std::optional<ClipboardSnapshot> saved_;
    std::optional<ClipboardOwnership> ownership_;
};

}  // namespace parlanto::core
