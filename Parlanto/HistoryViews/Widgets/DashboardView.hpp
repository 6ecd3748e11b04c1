#pragma once

#include <optional>
#include <vector>

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QBoxLayout;
class QLabel;
class QLayout;
class QPushButton;

namespace parlanto::app {

class EmptyHistory;
class HistoryDetail;
class HistoryMessage;
class HistoryRows;
class MetricTile;

// The overview: whether dictation is ready and with which shortcut, the newest dictations, and the
// all-time usage, beside them from 700 points on and as a compact row above them below that.
class DashboardView : public QWidget {
public:
    DashboardView(AppModel& model, double availableWidth, QWidget* parent = nullptr);

    void setAvailableWidth(double availableWidth);
    bool isWide() const { return wide_; }
    void update();
    HistoryDetail* detail() const { return detail_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The sections: the status above everything, then the recent dictations beside or above the usage.
    QLayout* makeStatusRow();
    void makeRecent();
    void makeUsageColumn();
    void makeCompactUsage();
    void arrange();
    int givenWidth() const;
    void fit();
    void select(const core::HistoryEntry& entry);

    AppModel& model_;
    bool wide_;
    QLabel* statusIcon_;
    QLabel* statusText_;
    QPushButton* shortcut_;
    HistoryMessage* message_;
    QBoxLayout* body_;
    QWidget* recent_;
    HistoryRows* rows_;
    EmptyHistory* empty_;
    QWidget* column_;
    std::vector<MetricTile*> columnTiles_;
    QLabel* usageLine_;
    QPushButton* statistics_;
    QWidget* compact_;
    QBoxLayout* compactRow_;
    std::vector<MetricTile*> compactTiles_;
    QLabel* footnote_;
    QWidget* divider_;
    HistoryDetail* detail_ = nullptr;
    QPointer<QScrollArea> page_;
    std::vector<core::HistoryEntry> shown_;
};

}  // namespace parlanto::app
