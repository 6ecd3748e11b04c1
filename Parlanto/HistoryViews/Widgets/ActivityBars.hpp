#pragma once

#include <vector>

#include <QWidget>

#include "Parlanto/HistoryViews/ActivityContent.hpp"

namespace parlanto::app {

// Words per day as bars, oldest day left, 112 points high; each column tells its day in a tooltip.
class ActivityBars : public QWidget {
public:
    static constexpr int chartHeight = 112;
    static constexpr int spacing = 7;

    explicit ActivityBars(QWidget* parent);

    void setBars(std::vector<ActivityBar> bars);
    const std::vector<ActivityBar>& bars() const { return bars_; }
    // Where the bar of day `index` is drawn.
    QRectF barRect(std::size_t index) const;
    QColor barColour(std::size_t index) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF column(std::size_t index) const;

    std::vector<ActivityBar> bars_;
};

// The thin usage bar of one application: an accent track, filled from the left by its share.
class UsageBar : public QWidget {
public:
    UsageBar(double share, QWidget* parent);

    double share() const { return share_; }
    void setShare(double share);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double share_;
};

}  // namespace parlanto::app
