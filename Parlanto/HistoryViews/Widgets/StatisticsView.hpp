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
class ElidedLabel;
class HistoryMessage;
class MetricTile;
class UsageBar;
struct AppUsageRow;

// The statistics section: four tiles over the chosen period, the last 14 days as bars with the
// active days and the streak, and the applications dictated into most.
class StatisticsView : public QWidget {
public:
    explicit StatisticsView(AppModel& model, QWidget* parent = nullptr);

    void update();
    ActivityBars& bars() const { return *bars_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A row of the applications dictated into: its name and what shows its numbers.
    struct AppRow {
        QWidget* row;
        ElidedLabel* name;
        UsageBar* bar;
        QLabel* words;
    };

    void arrangeTiles();
    void showApps(const std::vector<AppUsageRow>& apps);

    AppModel& model_;
    QComboBox* periods_;
    HistoryMessage* message_;
    QGridLayout* grid_;
    std::vector<MetricTile*> tiles_;
    ActivityBars* bars_;
    QLabel* activity_;
    QLabel* noApps_;
    QVBoxLayout* apps_;
    std::vector<AppRow> appRows_;
    // The section waits for the page to be shown.
    bool stale_ = false;
};

}  // namespace parlanto::app
