/*
 * Paints the daily activity chart and the thin share bar of an application by hand, in colours
 * taken from the palette. setBars() stores the days and refreshes the text for screen readers;
 * painting and tooltips then work from the stored list. column() divides the width, and the bars,
 * labels and tooltip lookup all build on it, so they stay aligned.
 */
#include "Parlanto/HistoryViews/Widgets/ActivityBars.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"

namespace parlanto::app {

namespace {

QFont labelFont() { return systemFont(9); }

}  // namespace

ActivityBars::ActivityBars(QWidget* parent) : QWidget(parent) {
    setFixedHeight(chartHeight);
    setMouseTracking(true);
    setAccessibleRole(*this, QAccessible::Chart);
    setAccessibleName("Die letzten 14 Tage");
}

void ActivityBars::setBars(std::vector<ActivityBar> bars) {
    bars_ = std::move(bars);
    // The bars' values, day by day, for screen readers.
    QStringList days;
    for (const auto& bar : bars_) days << QString::fromStdString(bar.accessibilityLabel);
    updateAccessibleDescription(*this, days.join(", "));
    QWidget::update();
}

// There is one gap fewer than there are bars: 14 bars in a width of 560 get (560 - 7 * 13) / 14 =
// 33.5, and column 1 starts at 40.5. The list must not be empty; the loops that call this do not
// run then.
QRectF ActivityBars::column(std::size_t index) const {
    const auto count = static_cast<double>(bars_.size());
    const double width = (this->width() - spacing * (count - 1)) / count;
    return {static_cast<double>(index) * (width + spacing), 0, width, static_cast<double>(chartHeight)};
}

// Bars stand on a common line one `spacing` above the labels and grow upwards. With labels 11 high
// that line is at 112 - 11 - 7 = 94, and a bar of height 60 starts at 34. `index` has to be below
// the number of bars.
QRectF ActivityBars::barRect(std::size_t index) const {
    const QRectF area = column(index);
    const double labelTop = chartHeight - QFontMetricsF(labelFont()).height();
    const double height = bars_[index].height;
    return {area.left(), labelTop - spacing - height, area.width(), height};
}

QColor ActivityBars::barColour(std::size_t index) const {
    QColor colour = bars_[index].active ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText);
    colour.setAlphaF(bars_[index].active ? 0.8 : 0.06);
    return colour;
}

void ActivityBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(labelFont());
    for (std::size_t index = 0; index < bars_.size(); ++index) {
        QPainterPath bar;
        bar.addRoundedRect(barRect(index), 3, 3);
        painter.fillPath(bar, barColour(index));
        // The pen is for the label; fillPath() uses the colour it is given and draws no outline.
        painter.setPen(secondaryColour(*this));
        const QRectF area = column(index);
        painter.drawText(QRectF(area.left(), chartHeight - QFontMetricsF(labelFont()).height(), area.width(),
                                QFontMetricsF(labelFont()).height()),
                         Qt::AlignCenter, qt(bars_[index].label));
    }
}

bool ActivityBars::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        for (std::size_t index = 0; index < bars_.size(); ++index) {
            // The whole column answers, not just the bar, so a day with a very low bar can still
            // be pointed at.
            if (column(index).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), qt(bars_[index].tooltip), this);
                return true;
            }
        }
        // Between two columns an open tooltip is closed. The event counts as handled there too, so
        // QWidget does not deal with it again.
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

UsageBar::UsageBar(double share, QWidget* parent) : QWidget(parent), share_(share) {
    setFixedHeight(8);
    setAccessibleName(QString());
}

void UsageBar::setShare(double share) {
    share_ = share;
    update();
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = palette().color(QPalette::Highlight);
    QPainterPath track;
    // The radius is half the fixed height of 8, which makes the ends round.
    track.addRoundedRect(rect(), 4, 4);
    QColor faint = accent;
    // The track is the accent at 16 % opacity, painted first so that the fill covers its left
    // part.
    faint.setAlphaF(0.16);
    painter.fillPath(track, faint);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(0, 0, usageBarWidth(width(), share_), height()), 4, 4);
    painter.fillPath(fill, accent);
}

}  // namespace parlanto::app
