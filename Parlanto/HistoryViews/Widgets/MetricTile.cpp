/*
 * Shows a figure above its label and picks the largest font that fits. Setting a metric stores the
 * text first, since both size hints and the fitting measure that text rather than the label. Each
 * resize fits again, so the value grows back when room returns.
 */
#include "Parlanto/HistoryViews/Widgets/MetricTile.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"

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
    // Overrides the label's own minimum, which would otherwise hold it at the width of the text
    // drawn last.
    value_->setMinimumWidth(1);
    title_->setObjectName("title");
    title_->setFont(systemFont(12));
    title_->setWordWrap(true);
    paint(*title_, secondaryColour(*this));
    layout->addWidget(value_);
    layout->addWidget(title_);
}

void MetricTile::setMetric(const Metric& metric) {
    text_ = qt(metric.value);
    title_->setText(qt(metric.title));
    setToolTip(qt(metric.help));
    updateAccessibleName(*this, text_ + " " + qt(metric.title));
    fit();
    updateGeometry();
}

QSize MetricTile::sizeHint() const {
    // Room for the whole value at its full size, not for what was made smaller to fit the earlier room.
    auto hint = QWidget::sizeHint();
    hint.setWidth(std::max(hint.width(), valueWidth(1)));
    return hint;
}

QSize MetricTile::minimumSizeHint() const {
    auto hint = QWidget::minimumSizeHint();
    // The layout is asked for at least the width that the smallest step of fit() needs.
    hint.setWidth(std::max(hint.width(), valueWidth(smallestScale)));
    return hint;
}

void MetricTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

int MetricTile::valueWidth(qreal scale) const {
    return QFontMetrics(systemFont(valueSize * scale, QFont::DemiBold)).horizontalAdvance(text_);
}

// Tries scales from 1 down in steps of 0.05 and stops at the first that fits, or at 0.75, where
// the font size is 27 * 0.75 = 20.25. The std::max keeps rounding from passing below that limit.
void MetricTile::fit() {
    const int room = value_->width();
    qreal scale = 1;
    while (scale > smallestScale && valueWidth(scale) > room) scale = std::max(smallestScale, scale - 0.05);
    value_->setFont(systemFont(valueSize * scale, QFont::DemiBold));
    value_->setText(text_);
}

}  // namespace parlanto::app
