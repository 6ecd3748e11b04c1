#pragma once

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QLabel;
class QPushButton;
class QToolButton;

namespace parlanto::app {

class Announcement;

// The line above the history: the last failure in orange, or the note that recording is off.
// Takes no space when it has nothing to say. A screen reader is told each failure as the line shows
// it, also the same failure once more.
class HistoryMessage : public QWidget {
public:
    HistoryMessage(AppModel& model, QWidget* parent);

    void update();

private:
    // Tells the failure shown once the views have drawn the change, where the line is on screen.
    void tell();

    AppModel& model_;
    QLabel* icon_;
    QLabel* text_;
    QToolButton* close_;
    QPushButton* change_;
    Announcement* told_;
    bool telling_ = false;
};

// What the history looks like without dictations: an invitation, or the hint that a search or
// filter found nothing.
class EmptyHistory : public QWidget {
public:
    EmptyHistory(AppModel& model, QWidget* parent);

    void setFiltered(bool filtered);

private:
    AppModel& model_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* text_;
    QPushButton* button_;
};

}  // namespace parlanto::app
