#include "Parlanto/HistoryViews/Widgets/StatisticsView.hpp"

#include <algorithm>

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/ActivityContent.hpp"
#include "Parlanto/HistoryViews/Metric.hpp"
#include "Parlanto/HistoryViews/Widgets/ActivityBars.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryMessage.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/HistoryViews/Widgets/MetricTile.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/ElidedLabel.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

namespace {

constexpr int minimumTileWidth = 155;

QLabel* heading(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(17, QFont::DemiBold));
    label->setWordWrap(true);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

}  // namespace

StatisticsView::StatisticsView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(26);

    auto* header = new FoldingRow;
    header->addWidget(heading("Deine Nutzung", this));
    header->addStretch();
    header->addWidget(periodPicker(model_, 165, this, periods_, model_.historyLoading));
    layout->addLayout(header);

    message_ = new HistoryMessage(model_, this);
    layout->addWidget(message_);

    grid_ = new QGridLayout;
    grid_->setVerticalSpacing(20);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (int index = 0; index < 4; ++index) tiles_.push_back(new MetricTile(this));
    layout->addLayout(grid_);
    layout->addWidget(divider(this));

    auto* days = new QVBoxLayout;
    days->setSpacing(14);
    auto* daysHeader = new FoldingRow;
    daysHeader->addWidget(heading("Die letzten 14 Tage", this));
    daysHeader->addStretch();
    auto* unit = new QLabel("Wörter", this);
    unit->setFont(systemFont(11));
    paint(*unit, secondaryColour(*this));
    daysHeader->addWidget(unit);
    days->addLayout(daysHeader);
    bars_ = new ActivityBars(this);
    days->addWidget(bars_);
    activity_ = new QLabel(this);
    activity_->setObjectName("activity");
    activity_->setFont(systemFont(12));
    activity_->setWordWrap(true);
    paint(*activity_, secondaryColour(*this));
    activity_->setToolTip(
        "Die aktuelle Folge endet heute oder gestern und berücksichtigt vollständige gespeicherte Diktate.");
    days->addWidget(activity_);
    layout->addLayout(days);
    layout->addWidget(divider(this));

    auto* appsBlock = new QVBoxLayout;
    appsBlock->setSpacing(16);
    appsBlock->addWidget(heading("Wo du diktierst", this));
    noApps_ = new QLabel("Nach deinem ersten Diktat erscheint hier die Ziel-App.", this);
    noApps_->setObjectName("noApps");
    noApps_->setWordWrap(true);
    paint(*noApps_, secondaryColour(*this));
    appsBlock->addWidget(noApps_);
    auto* appsHolder = new QWidget(this);
    apps_ = new QVBoxLayout(appsHolder);
    apps_->setContentsMargins(0, 0, 0, 0);
    apps_->setSpacing(16);
    appsBlock->addWidget(appsHolder);
    layout->addLayout(appsBlock);

    auto* footnote = new QLabel(
        "Nur lokal gespeicherte, vollständige Diktate zählen. Probediktate und Texte im Papierkorb sind "
        "ausgeschlossen. Keine Statistik aus alten Wispr-Flow-Daten.",
        this);
    footnote->setWordWrap(true);
    footnote->setFont(systemFont(11));
    paint(*footnote, secondaryColour(*this));
    layout->addWidget(footnote);
    // Held at the top by what is below it: aligned by the layout, its wrapped texts would have the
    // height of their widest lines.
    layout->addStretch();

    redrawOnChange(model_.historyStatistics, this);
    redrawOnChange(model_.allHistoryStatistics, this);
    redrawOnChange(model_.historyPeriod, this);
    redrawOnChange(model_.historyError, this);
    redrawOnChange(model_.historySaveError, this);
    redrawOnChange(model_.document, this);
    update();
}

void StatisticsView::update() {
    // Out of sight, the section waits to be shown: a screen reader hears of every value changed, on a
    // page it does not see too, such as a period chosen in the history.
    stale_ = !isVisibleTo(window());
    if (stale_) return;
    periods_->setCurrentIndex(static_cast<int>(model_.historyPeriod.get()));
    message_->update();
    const auto& period = model_.historyStatistics.get();
    const auto& all = model_.allHistoryStatistics.get();
    const auto metrics = statisticsMetrics(period);
    for (std::size_t index = 0; index < tiles_.size(); ++index) tiles_[index]->setMetric(metrics[index]);
    arrangeTiles();
    bars_->setBars(activityBars(all.days, model_.historyServices->calendar()));
    activity_->setText(qt(activityLine(period.activeDays, all.currentStreak)));

    const auto apps = appUsageRows(period.apps);
    noApps_->setVisible(apps.empty());
    showApps(apps);
}

void StatisticsView::showApps(const std::vector<AppUsageRow>& apps) {
    // The rows there are take the new applications and numbers, and only those lacking are made:
    // a screen reader hears of every element made or shown, and of a changed name only once.
    while (appRows_.size() > apps.size()) {
        discard(*appRows_.back().row);
        appRows_.pop_back();
    }
    while (appRows_.size() < apps.size()) {
        auto* row = new QWidget(apps_->parentWidget());
        row->setObjectName("app");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(14);
        auto* name = new ElidedLabel(1, row);
        name->setMinimumWidth(scaledByDesktopFont(100));
        auto* bar = new UsageBar(0, row);
        // A count is never cut: a larger one takes the room it needs.
        auto* words = new QLabel(row);
        words->setMinimumWidth(scaledByDesktopFont(65));
        words->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The name and the bar share the room; the name takes no more than the longest one.
        line->addWidget(name, 1);
        line->addWidget(bar, 1);
        line->addWidget(words);
        apps_->addWidget(row);
        row->show();
        appRows_.push_back({row, name, bar, words});
    }
    int widest = 0;
    for (std::size_t index = 0; index < apps.size(); ++index) {
        const AppUsageRow& app = apps[index];
        const AppRow& row = appRows_[index];
        if (row.name->fullText() != qt(app.name)) row.name->setFullText(qt(app.name));
        widest = std::max(widest, row.name->sizeHint().width());
        row.row->setToolTip(plainToolTip(qt(app.tooltip)));
        updateAccessibleName(*row.row, qt(app.tooltip));
        if (row.words->text() != qt(app.words)) row.words->setText(qt(app.words));
        row.bar->setShare(app.share);
    }
    // The names stand in one column, so that the bars start together.
    for (const AppRow& row : appRows_) row.name->setMaximumWidth(std::max(widest, row.name->minimumWidth()));
}

void StatisticsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeTiles();
}

void StatisticsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (stale_) update();
}

void StatisticsView::arrangeTiles() {
    // As many tiles side by side as fit with their whole values.
    int tileWidth = scaledByDesktopFont(minimumTileWidth);
    for (auto* tile : tiles_) tileWidth = std::max(tileWidth, tile->minimumSizeHint().width());
    const int columns = std::max(1, (width() - 40) / tileWidth);
    for (std::size_t index = 0; index < tiles_.size(); ++index) {
        grid_->removeWidget(tiles_[index]);
        tiles_[index]->setMinimumWidth(tileWidth);
        grid_->addWidget(tiles_[index], static_cast<int>(index) / columns, static_cast<int>(index) % columns);
    }
}

}  // namespace parlanto::app
