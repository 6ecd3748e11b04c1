#include "Parlanto/HistoryViews/Widgets/MetricTile.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"

namespace parlanto::app {

namespace {

constexpr qreal valueSize = 27;
constexpr qreal smallestScale = 0.75;

}  // namespace

MetricTile::MetricTile(QWidget* parent) : QWidget(parent), value_(new QLabel(this)), title_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    value_->setObjectName("value");
    value_->setFont(systemFont(valueSize, QFont::DemiBold));
    value_->setMinimumWidth(1);
    title_->setObjectName("title");
    title_->setFont(systemFont(12));
    paint(*title_, secondaryColour(*this));
    layout->addWidget(value_);
    layout->addWidget(title_);
}

void MetricTile::setMetric(const Metric& metric) {
    text_ = qt(metric.value);
    title_->setText(qt(metric.title));
    setToolTip(qt(metric.help));
    setAccessibleName(text_ + " " + qt(metric.title));
    fit();
    updateGeometry();
}

QSize MetricTile::sizeHint() const {
    // Room for the whole value at its full size, not for what was cut to fit the earlier room.
    auto hint = QWidget::sizeHint();
    hint.setWidth(std::max(hint.width(), QFontMetrics(systemFont(valueSize, QFont::DemiBold)).horizontalAdvance(text_)));
    return hint;
}

void MetricTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void MetricTile::fit() {
    const int room = value_->width();
    QFont font = systemFont(valueSize, QFont::DemiBold);
    for (qreal scale = 1; scale >= smallestScale; scale -= 0.05) {
        font = systemFont(valueSize * scale, QFont::DemiBold);
        if (QFontMetrics(font).horizontalAdvance(text_) <= room) break;
    }
    const QFont smallest = systemFont(valueSize * smallestScale, QFont::DemiBold);
    if (font.pointSizeF() < smallest.pointSizeF()) font = smallest;
    value_->setFont(font);
    value_->setText(QFontMetrics(font).elidedText(text_, Qt::ElideRight, std::max(room, 1)));
}

}  // namespace parlanto::app
