#pragma once

#include <filesystem>
#include <functional>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace parlanto::app {

class SettingsView;

// The setup's models step: what it installs and what it found. The speech model set is placed by
// the user (none in this program's model format is published): the step says whether it is in its
// folder, what it lacks, and opens the folder. The text optimisation model is downloaded here:
// the download, its progress, the loading of both models, or that they are ready.
class ModelsStep : public QWidget {
public:
    // `openFolder` shows a folder in the desktop's file manager.
    ModelsStep(AppModel& model, SettingsView& view, std::function<void(const std::filesystem::path&)> openFolder,
               QWidget* parent = nullptr);

    QLabel& speechStatus() { return *speechStatus_; }
    QWidget& speechMissing() { return *speechMissing_; }
    QLabel& speechHelp() { return *speechHelp_; }
    QPushButton& openFolderButton() { return *openFolder_; }
    QPushButton& recheckButton() { return *recheck_; }
    QWidget& downloading() { return *downloading_; }
    QLabel& downloadLabel() { return *downloadLabel_; }
    QWidget& preparing() { return *preparing_; }
    QWidget& ready() { return *ready_; }
    QWidget& downloaded() { return *downloaded_; }
    QPushButton& installButton() { return *install_; }
    QPushButton& pauseButton() { return *pause_; }

private:
    void refresh();

    AppModel& model_;
    QLabel* speechSymbol_;
    QLabel* speechStatus_;
    QWidget* speechMissing_;
    QLabel* speechHelp_;
    QPushButton* openFolder_;
    QPushButton* recheck_;
    QWidget* downloading_;
    QProgressBar* progress_;
    QLabel* downloadLabel_;
    QPushButton* pause_;
    QWidget* preparing_;
    QWidget* ready_;
    QWidget* downloaded_;
    QPushButton* install_;
};

}  // namespace parlanto::app
