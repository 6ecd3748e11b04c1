#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Settings/Content/TextStylesSection.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace parlanto::app {

// The "Text & Stil" section: default and manual style, styles per application, and the cloud
// endpoint with its model and key.
class TextStylesView : public QWidget {
public:
    // `chooseApp` lets the user pick one of the (id, name) choices, offering first the one of the id
    // given (the application picked before, empty when none was); none when cancelled.
    using ChooseApp = std::function<std::optional<std::string>(const std::vector<std::pair<std::string, std::string>>&,
                                                               const std::string&)>;
    TextStylesView(AppModel& model, TextStylesSection section, ChooseApp chooseApp, QWidget* parent = nullptr);

    void update();
    TextStylesSection& section() { return section_; }

private:
    // The sections that hold more than one widget.
    QLayout* makeAssignRow();
    QWidget* makeCloudFields();

    AppModel& model_;
    TextStylesSection section_;
    ChooseApp chooseApp_;
    QComboBox* defaultStyle_;
    QComboBox* manualStyle_;
    QVBoxLayout* appRows_;
    // The (application, style) pairs the rows show.
    std::vector<std::pair<std::string, std::string>> shownAppRows_;
    QPushButton* pickApp_;
    QComboBox* appStyle_;
    QPushButton* assign_;
    QLineEdit* endpoint_;
    QCheckBox* cloud_;
    QLabel* cloudText_;
    QWidget* cloudFields_;
    QLineEdit* cloudModel_;
    QLineEdit* key_;
    QPushButton* saveKey_;
};

}  // namespace parlanto::app
