#pragma once

#include <vector>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QComboBox;
class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace parlanto::app {

class ActivityBars;
class HistoryMessage;
class MetricTile;

// The statistics section: four tiles over the chosen period, the last 14 days as bars with the
// active days and the streak, and the applications dictated into most.
class StatisticsView : public QWidget {
public:
    explicit StatisticsView(AppModel& model, QWidget* parent = nullptr);

    void update();
    ActivityBars& bars() const { return *bars_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrangeTiles();

    AppModel& model_;
    QComboBox* periods_;
    HistoryMessage* message_;
    QGridLayout* grid_;
    std::vector<MetricTile*> tiles_;
    ActivityBars* bars_;
    QLabel* activity_;
    QLabel* noApps_;
    QVBoxLayout* apps_;
};

}  // namespace parlanto::app
