#pragma once

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;

namespace parlanto::app {

class SettingsView;
class ShortcutSettings;

// The readiness label's title for the models.
std::string modelsReadinessTitle(bool modelsReady, bool preparing);

// The "Diktieren" section: the status line, how to dictate, the shortcuts beside (or above) the
// languages, and the readiness summary that leads back into the setup.
class DictationSection : public QWidget {
public:
    DictationSection(AppModel& model, SettingsView& view, ShortcutSettings& shortcuts, QWidget& languages,
                     QWidget* parent = nullptr);

    QLabel& status() { return *status_; }
    QPushButton& conflictButton() { return *conflict_; }
    // Shortcuts and languages stand side by side.
    bool sideBySide() const;
    QLabel& readiness(int index) { return *readiness_[index]; }
    QPushButton& setupLink() { return *setupLink_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    AppModel& model_;
    SettingsView& view_;
    QLabel* statusSymbol_;
    QLabel* status_;
    QPushButton* conflict_;
    QBoxLayout* pair_;
    QFrame* pairDivider_;
    QLabel* readiness_[3];
    QLabel* readinessSymbols_[3];
    QBoxLayout* readinessRow_;
    QPushButton* setupLink_;
};

}  // namespace parlanto::app
