/*
 * Lays out the overview page with its status line, message, latest dictations and usage figures,
 * and keeps it in step with the model and the window. The constructor builds both usage displays,
 * the column and the compact row; arrange() places one and hides the other. For model changes,
 * update() refills the existing widgets. Width changes go through resizeEvent(), showEvent() or
 * the filter on the scroll page to fit(), which chooses the arrangement. The make functions have
 * to run before arrange() and update(), which use the widgets they create.
 */
#include "Parlanto/HistoryViews/Widgets/DashboardView.hpp"

#include <algorithm>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/DashboardContent.hpp"
#include "Parlanto/HistoryViews/HistoryListContent.hpp"
#include "Parlanto/HistoryViews/Metric.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryDetail.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryMessage.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryRows.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/HistoryViews/Widgets/MetricTile.hpp"
#include "Parlanto/Shell/Contrast.hpp"
#include "Parlanto/Shell/DesktopFont.hpp"
#include "Parlanto/Shell/FocusChain.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"

namespace parlanto::app {

namespace {

constexpr int columnWidth = 185;

// Makes a flat button that looks like a link. Its colour is worked out once from the parent's
// palette, so the parent needs its final background colour before this is called.
QPushButton* link(const char* text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    const auto& palette = parent->palette();
    button->setStyleSheet(
        QString("color: %1")
            .arg(readableOn(palette.color(QPalette::Highlight), palette.color(QPalette::Window)).name()));
    return button;
}

}  // namespace

// `availableWidth` settles the first arrangement; once the page is shown or resized, fit() goes by
// the width it measures itself.
DashboardView::DashboardView(AppModel& model, double availableWidth, QWidget* parent)
    : QWidget(parent), model_(model), wide_(dashboardIsWide(availableWidth)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(24);

    layout->addLayout(makeStatusRow());

    message_ = new HistoryMessage(model_, this);
    layout->addWidget(message_);

    // Arranged side by side or one above the other by `arrange`.
    makeRecent();
    makeUsageColumn();
    makeCompactUsage();

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider_ = divider;

    body_ = new QBoxLayout(QBoxLayout::LeftToRight);
    layout->addLayout(body_);

    footnote_ = new QLabel(this);
    footnote_->setObjectName("footnote");
    footnote_->setFont(systemFont(11));
    footnote_->setWordWrap(true);
    paint(*footnote_, secondaryColour(*this));
    layout->addWidget(footnote_);
    // What the page leaves over stays below: a layout aligned to the top would hold the recent rows
    // to the height they ask for, not to that of their lines at their width.
    layout->addStretch();

    // A further model value that update() comes to use needs its own line here, or a change to it
    // stays unseen until something else redraws the page.
    redrawOnChange(model_.state, this);
    redrawOnChange(model_.status, this);
    redrawOnChange(model_.document, this);
    redrawOnChange(model_.latestHistory, this);
    redrawOnChange(model_.allHistoryStatistics, this);
    redrawOnChange(model_.historyError, this);
    redrawOnChange(model_.historySaveError, this);
    redrawOnChange(model_.historyCopyID, this);
    arrange();
    update();
}

QLayout* DashboardView::makeStatusRow() {
    auto* status = new QHBoxLayout;
    status->setSpacing(10);
    statusIcon_ = new QLabel(this);
    statusIcon_->setObjectName("statusIcon");
    statusText_ = new QLabel(this);
    statusText_->setObjectName("status");
    statusText_->setFont(systemFont(QApplication::font().pointSizeF(), QFont::Medium));
    shortcut_ = new QPushButton(this);
    shortcut_->setObjectName("shortcut");
    shortcut_->setFont(systemFont(11));
    shortcut_->setToolTip("Kürzel halten, sprechen und zum Einfügen loslassen. Kürzel und Sprache ändern.");
    connect(shortcut_, &QPushButton::clicked, this, [this] { navigate(model_, SettingsSection::dictation); });
    statusText_->setWordWrap(true);
    status->addWidget(statusIcon_);
    // The text takes the spare width and wraps, so the icon and the button keep theirs.
    status->addWidget(statusText_, 1);
    status->addWidget(shortcut_);
    return status;
}

void DashboardView::makeRecent() {
    recent_ = new QWidget(this);
    auto* recent = new QVBoxLayout(recent_);
    recent->setContentsMargins(0, 0, 0, 0);
    recent->setSpacing(16);
    auto* recentHeader = new FoldingRow;
    auto* recentTitle = new QLabel("Letzte Diktate", recent_);
    recentTitle->setFont(systemFont(18, QFont::DemiBold));
    recentTitle->setWordWrap(true);
    recentHeader->addWidget(recentTitle);
    recentHeader->addStretch();
    auto* all = link("Alle anzeigen", recent_);
    connect(all, &QPushButton::clicked, this, [this] { navigate(model_, SettingsSection::history); });
    recentHeader->addWidget(all);
    recent->addLayout(recentHeader);
    // The empty state and the rows share this place; update() shows one of them, depending on
    // whether there are entries.
    empty_ = new EmptyHistory(model_, recent_);
    empty_->setObjectName("empty");
    rows_ = new HistoryRows(model_, [this](const core::HistoryEntry& entry) { select(entry); }, recent_);
    recent->addWidget(empty_);
    recent->addWidget(rows_);
}

void DashboardView::makeUsageColumn() {
    column_ = new QFrame(this);
    column_->setObjectName("usageColumn");
    column_->setFixedWidth(scaledByDesktopFont(columnWidth));
    const auto background = palette().color(QPalette::Base);
    // The `#usageColumn` selector matches the object name set above and keeps the background off
    // the labels and tiles inside.
    column_->setStyleSheet(
        QString("#usageColumn { background: %1; border-radius: 10px; }").arg(background.name()));
    // Its texts are coloured to read on its own background, not on the window's.
    auto columnPalette = column_->palette();
    columnPalette.setColor(QPalette::Window, background);
    // link() reads this palette further down, so it has to be set before that button is made.
    column_->setPalette(columnPalette);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(22);
    auto* usageHeading = new QLabel("DEINE NUTZUNG", column_);
    usageHeading->setFont(systemFont(10, QFont::DemiBold));
    paint(*usageHeading, readableOn(secondaryColour(*this), background));
    column->addWidget(usageHeading);
    // The line sets the third figure, the recording time, apart from words and rate.
    for (int index = 0; index < 3; ++index) {
        if (index == 2) {
            auto* line = new QFrame(column_);
            line->setFrameShape(QFrame::HLine);
            column->addWidget(line);
        }
        columnTiles_.push_back(new MetricTile(column_));
        column->addWidget(columnTiles_.back());
    }
    usageLine_ = new QLabel(column_);
    usageLine_->setObjectName("usageLine");
    usageLine_->setFont(systemFont(12));
    usageLine_->setWordWrap(true);
    paint(*usageLine_, readableOn(secondaryColour(*this), background));
    column->addWidget(usageLine_);
    statistics_ = link("Statistik ansehen", column_);
    connect(statistics_, &QPushButton::clicked, this, [this] { navigate(model_, SettingsSection::statistics); });
    column->addWidget(statistics_, 0, Qt::AlignLeft);
}

void DashboardView::makeCompactUsage() {
    compact_ = new QWidget(this);
    compact_->setObjectName("compactUsage");
    compactRow_ = new QBoxLayout(QBoxLayout::LeftToRight, compact_);
    compactRow_->setContentsMargins(0, 6, 0, 6);
    compactRow_->setSpacing(24);
    // The stretches spread the tiles over the width. fit() turns this same row into a stack when
    // it gets too narrow.
    for (int index = 0; index < 3; ++index) {
        if (index > 0) compactRow_->addStretch();
        compactTiles_.push_back(new MetricTile(compact_));
        compactRow_->addWidget(compactTiles_.back(), 0, Qt::AlignTop | Qt::AlignLeft);
    }
}

// Nothing is rearranged while the width stays on the same side of the limit, so most resizing
// leaves the layout alone.
void DashboardView::setAvailableWidth(double availableWidth) {
    if (dashboardIsWide(availableWidth) == wide_) return;
    wide_ = !wide_;
    arrange();
}

void DashboardView::resizeEvent(QResizeEvent* event) {
    fit();
    QWidget::resizeEvent(event);
}

void DashboardView::showEvent(QShowEvent* event) {
    // The scroll area is looked up on showing, because the overview may not sit inside it yet
    // while it is constructed. If no ancestor is one, givenWidth() falls back to the overview's
    // own width and the next show searches again.
    if (!page_) {
        for (auto* widget = parentWidget(); widget && !page_; widget = widget->parentWidget()) {
            page_ = qobject_cast<QScrollArea*>(widget);
        }
        // The page can get narrower while the overview, held to its least width, keeps its size
        // and gets no resize event of its own.
        if (page_) page_->installEventFilter(this);
        fit();
    }
    QWidget::showEvent(event);
}

bool DashboardView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == page_ && event->type() == QEvent::Resize) fit();
    // The event is passed on, so the scroll area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// In a scrolling page, the width the page gives, with the scroll bar's room kept whether the bar
// shows or not: the arrangement sets the height, and so whether the bar shows, and holds the
// overview to its least width; decided from either, the arrangement would flip itself back.
int DashboardView::givenWidth() const {
    if (!page_) return width();
    // A page 800 wide with a frame of 1 and a scroll bar of 14 starts at 784; side margins of 20
    // in one enclosing layout leave 744.
    int given = page_->width() - 2 * page_->frameWidth() - page_->verticalScrollBar()->sizeHint().width();
    // The walk starts at the parent, so the overview's own margins are not taken off here; fit()
    // adds them to what the compact row needs.
    for (const auto* widget = parentWidget(); widget && widget != page_->viewport(); widget = widget->parentWidget()) {
        if (const auto* layout = widget->layout()) {
            const auto margins = layout->contentsMargins();
            given -= margins.left() + margins.right();
        }
    }
    return given;
}

void DashboardView::fit() {
    // A width of 840 at a font scale of 1.25 counts as 672 and gives the narrow layout; at a scale
    // of 1 it gives the wide one.
    const int given = givenWidth();
    // The layout follows the width the window gives the overview, in points of the usual font.
    setAvailableWidth(given / desktopFontScale());
    // The compact tiles stand one above the other where their whole values do not fit side by side.
    const auto margins = layout()->contentsMargins();
    // Three tiles have two gaps. With a spacing of 24, side margins of 10 and tiles of 90 the row
    // needs 48 + 20 + 270 = 338, so a width of 320 stacks them.
    int row = 2 * compactRow_->spacing() + margins.left() + margins.right();
    for (auto* tile : compactTiles_) row += tile->minimumSizeHint().width();
    compactRow_->setDirection(given >= row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Empties the body and fills it again for the current `wide_`. takeAt() hands over the layout
// items, which have to be deleted here; the widgets they held live on as children of the overview.
// A widget that is left out of the body must be hidden, or it would stay visible at its old place.
void DashboardView::arrange() {
    while (auto* item = body_->takeAt(0)) delete item;
    if (wide_) {
        body_->setDirection(QBoxLayout::LeftToRight);
        body_->setSpacing(28);
        // Stretch 1 gives the dictations the width that the divider and the fixed column leave
        // over.
        body_->addWidget(recent_, 1, Qt::AlignTop);
        body_->addWidget(divider_);
        body_->addWidget(column_, 0, Qt::AlignTop);
    } else {
        body_->setDirection(QBoxLayout::TopToBottom);
        body_->setSpacing(24);
        body_->addWidget(compact_);
        body_->addWidget(recent_);
    }
    column_->setVisible(wide_);
    divider_->setVisible(wide_);
    compact_->setVisible(!wide_);
}

// Hides QWidget::update(): within this class a plain update() refreshes the contents from the
// model instead of just asking for a repaint.
void DashboardView::update() {
    const DashboardContent content = DashboardContent::of(model_);
    showSymbol(*statusIcon_, content.statusSymbol, content.ready ? QColor(52, 199, 89) : secondaryColour(*this), 16);
    statusText_->setText(qt(content.statusText));
    shortcut_->setText(qt(content.shortcutLabel));
    message_->update();
    const auto& statistics = model_.allHistoryStatistics.get();
    const auto column = usageColumnMetrics(statistics);
    // The values go in before the column's width is set, because its least width is measured from
    // the filled tiles.
    for (std::size_t index = 0; index < columnTiles_.size(); ++index) columnTiles_[index]->setMetric(column[index]);
    // The column keeps its width unless its values need more, even at their smallest.
    column_->setFixedWidth(std::max(scaledByDesktopFont(columnWidth), column_->minimumSizeHint().width()));
    const auto compact = compactUsageMetrics(statistics);
    for (std::size_t index = 0; index < compactTiles_.size(); ++index) compactTiles_[index]->setMetric(compact[index]);
    usageLine_->setText(qt(content.usageLine));
    footnote_->setText(qt(content.footnote));
    const auto& latest = model_.latestHistory.get();
    empty_->setVisible(latest.empty());
    rows_->setVisible(!latest.empty());
    // The rows get a new list when the entries differ. Otherwise they are just refreshed, as after
    // a copy, which can change historyCopyID while the entries stay the same.
    if (shown_ != latest) {
        shown_ = latest;
        rows_->setEntries(shown_);
    } else {
        rows_->updateRows();
    }
    // Rows are made after the usage column, so Qt would reach its link first: the column is read
    // after the dictations beside it.
    if (auto* last = lastFocusableIn(*rows_)) QWidget::setTabOrder(last, statistics_);
}

void DashboardView::select(const core::HistoryEntry& entry) {
    // The sheet deletes itself on closing, so `finished` clears `detail_` and no pointer to a
    // deleted dialog is kept. open() returns at once, with the sheet modal to its window.
    detail_ = new HistoryDetail(model_, entry, this);
    detail_->setAttribute(Qt::WA_DeleteOnClose);
    connect(detail_, &QDialog::finished, this, [this] { detail_ = nullptr; });
    detail_->open();
}

}  // namespace parlanto::app
