#pragma once

#include <map>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/SessionActions.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace parlanto::app {

class SettingsView;

// A step's short title and its number (1 to 6).
std::string shortTitle(SetupStep step);
int stepNumber(SetupStep step);

// The setup's primary button: its title, whether it is enabled, and what it does: finish the setup
// (no step) or go to a step.
struct SetupPrimaryButton {
    std::string title;
    bool enabled = true;
    std::optional<SetupStep> goesTo;
};
SetupPrimaryButton setupPrimaryButton(SetupStep step, core::PracticeFeedback::Phase phase,
                                      std::optional<SetupStep> pending, bool canComplete);

// The onboarding in the setup section: heading and status, one indicator per step, the selected
// step's content, and the bar with "Zurück" and the primary button.
class SetupSteps : public QWidget {
public:
    SetupSteps(AppModel& model, SessionActions& session, SettingsView& view, QWidget* parent = nullptr);

    // Redraws from the model and the settings view's step.
    void refresh();
    // Puts "Zurück" and the primary button after the steps' controls in the Tab order, as on screen;
    // called once the steps' content is in.
    void placeNavigationAfterSteps();
    // The container a step's content goes into.
    QVBoxLayout& stepPage(SetupStep step) { return *stepPages_.at(step); }
    QAbstractButton& indicator(SetupStep step);
    QPushButton& backButton() { return *back_; }
    QPushButton& primaryButton() { return *primary_; }
    QWidget& completed() { return *completed_; }
    QPushButton& toDictation() { return *toDictation_; }
    QWidget& downloadProgress() { return *download_; }

private:
    class StepIndicator;

    AppModel& model_;
    SessionActions& session_;
    SettingsView& view_;
    QWidget* completed_;
    QPushButton* toDictation_;
    QLabel* pendingText_;
    QWidget* download_;
    QProgressBar* downloadBar_;
    QLabel* downloadLabel_;
    std::map<SetupStep, StepIndicator*> indicators_;
    std::map<SetupStep, QWidget*> stepWidgets_;
    std::map<SetupStep, QVBoxLayout*> stepPages_;
    QPushButton* back_;
    QPushButton* primary_;
    SetupPrimaryButton primaryChoice_;
};

}  // namespace parlanto::app
