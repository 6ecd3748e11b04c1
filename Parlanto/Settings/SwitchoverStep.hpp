#pragma once

#include <optional>
#include <string>
#include <utility>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QLabel;
class QPushButton;

namespace parlanto::app {

// Everything that still blocks the end of the setup, in words, and the button that leads to the
// pending step; none when nothing but the switch-over (or nothing at all) is pending.
std::optional<std::pair<std::string, std::string>> missingSetupItems(const AppModel& model);

// The switch-over away from Wispr Flow: what it does, its button and result, whether Wispr Flow
// still runs, what still blocks the end of the setup, and how to dictate.
class SwitchoverStep : public QWidget {
public:
    explicit SwitchoverStep(AppModel& model, QWidget* parent = nullptr);

    QWidget& switchOver() { return *switchOver_; }
    QPushButton& switchButton() { return *switchButton_; }
    QLabel& receipt() { return *receipt_; }
    QLabel& wisprStatus() { return *wisprStatus_; }
    QWidget& notInstalled() { return *notInstalled_; }
    QWidget& missing() { return *missing_; }
    QLabel& missingText() { return *missingText_; }
    QPushButton& missingButton() { return *missingButton_; }
    QLabel& howTo() { return *howTo_; }

private:
    void refresh();

    AppModel& model_;
    QWidget* switchOver_;
    QPushButton* switchButton_;
    QLabel* receipt_;
    QLabel* wisprSymbol_;
    QLabel* wisprStatus_;
    QWidget* notInstalled_;
    QWidget* missing_;
    QLabel* missingText_;
    QPushButton* missingButton_;
    QLabel* howTo_;
};

}  // namespace parlanto::app
