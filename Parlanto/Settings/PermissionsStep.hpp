#pragma once

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/SessionActions.hpp"

class QLabel;
class QPushButton;

namespace parlanto::app {

// The setup's permissions step: the microphone and accessibility rows with their request buttons,
// and while accessibility is missing, what it takes on this desktop.
class PermissionsStep : public QWidget {
public:
    PermissionsStep(AppModel& model, SessionActions& session, QWidget* parent = nullptr);

    QPushButton& microphoneButton() { return *microphoneButton_; }
    QPushButton& accessibilityButton() { return *accessibilityButton_; }
    QWidget& instructions() { return *instructions_; }

private:
    void refresh();

    AppModel& model_;
    QLabel* microphoneSymbol_;
    QPushButton* microphoneButton_;
    QLabel* accessibilitySymbol_;
    QPushButton* accessibilityButton_;
    QWidget* instructions_;
};

}  // namespace parlanto::app
