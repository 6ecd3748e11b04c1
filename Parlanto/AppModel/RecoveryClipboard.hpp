#pragma once

#include <string>

namespace parlanto::app {

// The clipboard as the recovery window uses it: a copy that can be undone while the clipboard
// still holds it. On the main thread.
class RecoveryClipboard {
public:
    enum class CopyResult { copied, unavailable, failed };
    enum class UndoResult { restored, changed, failed };

    virtual ~RecoveryClipboard() = default;

    // Saves the clipboard for the undo, then writes `text` with our marker.
    virtual CopyResult copy(const std::string& text) = 0;
    // A saved clipboard exists and the clipboard still holds our copy.
    virtual bool canUndo() const = 0;
    virtual UndoResult undo() = 0;
    virtual void discardUndo() = 0;
    // Replaces the clipboard with plain text, without any undo; false when reading the clipboard
    // back does not give the text.
    virtual bool writePlainText(const std::string& text) = 0;
};

}  // namespace parlanto::app
