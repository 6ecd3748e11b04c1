#pragma once

#include <optional>

#include <QString>

#include "Parlanto/AppModel/RecoveryClipboard.hpp"

namespace parlanto::app {

// The recovery clipboard on Qt's clipboard, for plain text: the previous text is kept for the
// undo while the clipboard still holds our copy. Stands in until the desktop's clipboard recovery
// (with ownership marker and every type of the previous content) is bound.
class QtRecoveryClipboard : public RecoveryClipboard {
public:
    CopyResult copy(const std::string& text) override;
    bool canUndo() const override;
    UndoResult undo() override;
    void discardUndo() override;
    bool writePlainText(const std::string& text) override;

private:
    std::optional<QString> saved_;
    QString copied_;
};

}  // namespace parlanto::app
