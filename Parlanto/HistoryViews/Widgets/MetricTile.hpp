#pragma once

#include <QWidget>

#include "Parlanto/HistoryViews/Metric.hpp"

class QLabel;

namespace parlanto::app {

// One usage figure: the value large on one line (shrinking to 75 % before it is cut), its label
// below, the explanation as tooltip.
class MetricTile : public QWidget {
public:
    explicit MetricTile(QWidget* parent);

    void setMetric(const Metric& metric);
    QLabel& value() const { return *value_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QLabel* value_;
    QLabel* title_;
    QString text_;
};

}  // namespace parlanto::app
