#pragma once

#include <QWidget>

#include "Parlanto/HistoryViews/Metric.hpp"

class QLabel;

namespace parlanto::app {

// One usage figure: the value large on one line (shrinking to 75 % where room is short, never cut:
// the tile asks for the room of the value at that size), its label below, wrapped, the explanation
// as tooltip.
class MetricTile : public QWidget {
public:
    explicit MetricTile(QWidget* parent);

    void setMetric(const Metric& metric);
    QLabel& value() const { return *value_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width of the value at `scale` of its full size.
    int valueWidth(qreal scale) const;
    void fit();

    QLabel* value_;
    QLabel* title_;
    QString text_;
};

}  // namespace parlanto::app
