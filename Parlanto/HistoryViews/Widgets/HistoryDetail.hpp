#pragma once

#include <QDialog>

#include "Parlanto/AppModel/AppModel.hpp"

class QLabel;
class QPushButton;
class QTextEdit;

namespace parlanto::app {

// One dictation in full, as a sheet over the history: when and where, the text (or its original),
// a partial-text warning, how the insertion went, trash or restore, and copy. Its height follows the
// text shown.
class HistoryDetail : public QDialog {
public:
    HistoryDetail(AppModel& model, core::HistoryEntry entry, QWidget* parent);

    // Shows the original (or the delivered text again) and resizes.
    void showOriginal(bool original);
    // Follows the model's copy mark.
    void update();

private:
    AppModel& model_;
    const core::HistoryEntry entry_;
    bool original_ = false;
    QTextEdit* text_;
    QPushButton* copy_;
};

}  // namespace parlanto::app
