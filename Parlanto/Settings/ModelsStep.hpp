#pragma once

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace parlanto::app {

class SettingsView;

// The setup's models step: the one download of both models, its progress, their loading, or that
// they are ready.
class ModelsStep : public QWidget {
public:
    ModelsStep(AppModel& model, SettingsView& view, QWidget* parent = nullptr);

    QWidget& downloading() { return *downloading_; }
    QLabel& downloadLabel() { return *downloadLabel_; }
    QWidget& preparing() { return *preparing_; }
    QWidget& ready() { return *ready_; }
    QPushButton& installButton() { return *install_; }
    QPushButton& pauseButton() { return *pause_; }

private:
    void refresh();

    AppModel& model_;
    QWidget* downloading_;
    QProgressBar* progress_;
    QLabel* downloadLabel_;
    QPushButton* pause_;
    QWidget* preparing_;
    QWidget* ready_;
    QPushButton* install_;
};

}  // namespace parlanto::app
