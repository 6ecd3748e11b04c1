#pragma once

#include <filesystem>
#include <functional>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace parlanto::app {

// The privacy section: what stays on this computer, the switch of the local history, its export
// and reset, the data folder, and the licences of what the application ships and links.
class PrivacySection : public QWidget {
public:
    // `openFolder` shows a folder in the desktop's file manager.
    PrivacySection(AppModel& model, std::filesystem::path support,
                   std::function<void(const std::filesystem::path&)> openFolder, QWidget* parent = nullptr);

    void update();

private:
    AppModel& model_;
    QCheckBox* history_;
    QPushButton* reset_;
    QLabel* notice_;
};

// The licence line: the open-source parts shipped or linked, and the models.
extern const char* const licenceLine;

}  // namespace parlanto::app
