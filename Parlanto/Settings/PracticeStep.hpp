/*
 * Declares the page for a trial dictation in the setup. Its widgets are created once by the
 * constructor and two helpers, and a private refresh() then sets their texts and visibility from
 * the model. The accessors hand out references to these widgets, which remain owned by the page.
 */
#pragma once

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/SessionActions.hpp"

class QLabel;
class QLayout;
class QProgressBar;
class QPushButton;

namespace parlanto::app {

class SettingsView;

// The setup's practice dictation: the user records one sentence and sees what was recognised.
// Everything shown follows the model's practice feedback and readiness.
class PracticeStep : public QWidget {
public:
    // Model, session and view are used by reference after construction and must outlive the page.
    PracticeStep(AppModel& model, SessionActions& session, SettingsView& view, QWidget* parent = nullptr);

    QLabel& title() { return *title_; }
    QWidget& listening() { return *listening_; }
    QLabel& listeningText() { return *listeningText_; }
    QWidget& processing() { return *processing_; }
    QPushButton& primaryButton() { return *primary_; }
    QPushButton& cancelButton() { return *cancel_; }
    QLabel& message() { return *message_; }
    QLabel& earlierSuccess() { return *earlierSuccess_; }
    QWidget& resultCard() { return *result_; }
    QLabel& resultHeading() { return *resultHeading_; }
    QLabel& resultText() { return *resultText_; }
    QWidget& fallbackNote() { return *fallback_; }
    QPushButton& microphoneButton() { return *microphone_; }
    QLabel& waitingHint() { return *waiting_; }

private:
    // The sections that hold more than one widget.
    QLayout* makeButtons();
    // Sets result_ and the widgets inside it.
    QWidget* makeResult();
    // Needs all the widget pointers below to be set.
    void refresh();

    AppModel& model_;
    SessionActions& session_;
    QLabel* title_;
    QWidget* listening_;
    QLabel* listeningText_;
    QProgressBar* level_;
    QWidget* processing_;
    QPushButton* primary_;
    QPushButton* cancel_;
    QWidget* messageRow_;
    QLabel* messageSymbol_;
    QLabel* message_;
    QLabel* earlierSuccess_;
    QWidget* result_;
    QLabel* resultHeading_;
    QLabel* resultText_;
    // Lies inside result_, so it shows only when that is visible too.
    QWidget* fallback_;
    QPushButton* microphone_;
    QWidget* waitingRow_;
    // Its text doubles as the reason given for a disabled primary button.
    QLabel* waiting_;
};

}  // namespace parlanto::app
