#include "Parlanto/HistoryViews/Widgets/HistoryView.hpp"

#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/HistoryListContent.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryDetail.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryMessage.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryRow.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryRows.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/FocusChain.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/ReturnPress.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

namespace {

constexpr int collectionWidth = 280;
constexpr int periodWidth = 160;
constexpr int filterGap = 20;
constexpr int filterSpacing = 12;

}  // namespace

HistoryView::HistoryView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(18);

    message_ = new HistoryMessage(model_, this);
    layout->addWidget(message_);
    layout->addWidget(makeSearchBar(*this));
    layout->addWidget(makeFilters(*this));
    layout->addLayout(makeStatusRow(*this));

    rows_ = new HistoryRows(model_, [this](const core::HistoryEntry& entry) { select(entry); }, this);
    empty_ = new EmptyHistory(model_, this);
    empty_->setObjectName("empty");
    layout->addWidget(rows_);
    layout->addWidget(empty_);
    loadMore_ = new QPushButton("Weitere Diktate anzeigen", this);
    connect(loadMore_, &QPushButton::clicked, this, [this] { model_.refreshHistory(true, false); });
    layout->addWidget(loadMore_, 0, Qt::AlignLeft);
    pressedByReturn(*loadMore_);
    // What the page leaves over stays below: a layout aligned to the top would hold the rows to the
    // height they ask for, not to that of their lines at their width.
    layout->addStretch();

    redrawOnChange(model_.historyEntries, this);
    redrawOnChange(model_.historyTotal, this);
    redrawOnChange(model_.historyLoading, this);
    redrawOnChange(model_.historyError, this);
    redrawOnChange(model_.historySaveError, this);
    redrawOnChange(model_.historyQuery, this);
    redrawOnChange(model_.historyCollection, this);
    redrawOnChange(model_.historyPeriod, this);
    redrawOnChange(model_.historyCopyID, this);
    redrawOnChange(model_.document, this);
    update();
}

QWidget* HistoryView::makeSearchBar(QWidget& content) {
    auto* searchBar = new QFrame(&content);
    searchBar->setObjectName("searchBar");
    searchBar->setStyleSheet(QString("#searchBar { background: %1; border-radius: 8px; }")
                                 .arg(palette().color(QPalette::Base).name()));
    auto* searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(10, 10, 10, 10);
    searchRow->setSpacing(10);
    auto* glass = new QLabel(searchBar);
    showSymbol(*glass, "magnifyingglass", secondaryColour(*this), 14);
    search_ = new QLineEdit(searchBar);
    search_->setFrame(false);
    search_->setPlaceholderText("Diktate durchsuchen");
    useReadablePlaceholder(*search_);
    search_->setAccessibleName("Diktate durchsuchen");
    search_->setText(qt(model_.historyQuery.get()));
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.historyQuery.set(text.toStdString());
        model_.refreshHistory(false, true);
    });
    clear_ = windowCloseButton("Suche leeren", "clearSearch", searchBar);
    connect(clear_, &QToolButton::clicked, this, [this] {
        // The button goes with the text: the focus on it stays in the field.
        if (clear_->hasFocus()) search_->setFocus(Qt::OtherFocusReason);
        model_.historyQuery.set("");
        model_.refreshHistory(false, true);
    });
    searchRow->addWidget(glass);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(clear_);
    return searchBar;
}

QWidget* HistoryView::makeFilters(QWidget& content) {
    auto* filterBox = new QWidget(&content);
    auto* filters = new FoldingRow(filterBox);
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(filterSpacing);
    auto* collectionRow = new QWidget(filterBox);
    collectionRow->setObjectName("collections");
    collectionRow->setAccessibleName("Verlauf filtern");
    // As wide as its segments' labels need, at least the usual width.
    collectionRow->setMinimumWidth(scaledByDesktopFont(collectionWidth));
    collectionRow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* segments = new QHBoxLayout(collectionRow);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    collections_ = new QButtonGroup(collectionRow);
    for (auto collection : allHistoryCollections) {
        auto* segment = new QPushButton(qt(rawValue(collection)), collectionRow);
        segment->setCheckable(true);
        // One of a segmented choice: read as a radio button.
        setAccessibleRole(*segment, QAccessible::RadioButton);
        collections_->addButton(segment, static_cast<int>(collection));
        segments->addWidget(segment);
    }
    connect(collections_, &QButtonGroup::idClicked, this, [this](int id) {
        model_.historyCollection.set(static_cast<HistoryCollection>(id));
        model_.refreshHistory(false, false);
    });
    auto* periodRow = periodPicker(model_, periodWidth, filterBox, periods_, busy_);
    filters->addWidget(collectionRow, 0, Qt::AlignLeft);
    // Side by side, at least `filterGap` apart.
    filters->addSpacing(filterGap - filterSpacing);
    filters->addStretch();
    filters->addWidget(periodRow, 0, Qt::AlignLeft);
    return filterBox;
}

QLayout* HistoryView::makeStatusRow(QWidget& content) {
    auto* status = new QHBoxLayout;
    count_ = new QLabel(&content);
    count_->setObjectName("count");
    paint(*count_, secondaryColour(*this));
    loading_ = new QProgressBar(&content);
    loading_->setObjectName("loading");
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedSize(32, 8);
    loading_->setAccessibleName("Verlauf wird geladen");
    auto* exportButton = new QToolButton(&content);
    exportButton->setObjectName("export");
    exportButton->setAutoRaise(true);
    showSymbol(*exportButton, "square.and.arrow.up", secondaryColour(*this), 14);
    exportButton->setToolTip("Verlauf als JSON exportieren, ohne Papierkorb");
    exportButton->setAccessibleName("Verlauf exportieren");
    connect(exportButton, &QToolButton::clicked, this, [this] { model_.exportHistory(); });
    status->addWidget(count_);
    status->addWidget(loading_);
    status->addStretch();
    status->addWidget(exportButton);
    return status;
}

HistoryView::~HistoryView() = default;

void HistoryView::update() {
    // Out of sight, the section waits to be shown: a screen reader hears of every change, on a page
    // it does not see too, such as a period chosen in the statistics.
    stale_ = !isVisibleTo(window());
    if (stale_) {
        showBusy();
        return;
    }
    message_->update();
    const QString query = qt(model_.historyQuery.get());
    if (search_->text() != query) search_->setText(query);
    clear_->setVisible(!query.isEmpty());
    collections_->button(static_cast<int>(model_.historyCollection.get()))->setChecked(true);
    periods_->setCurrentIndex(static_cast<int>(model_.historyPeriod.get()));
    count_->setText(qt(historyCountText(model_.historyTotal.get())));
    loading_->setVisible(model_.historyLoading.get());
    const HistoryListArea area = historyListArea(model_);
    // The focus on the last row that goes stays in the section.
    if (model_.historyEntries.get().empty() && rows_->isAncestorOf(window()->focusWidget())) {
        search_->setFocus(Qt::OtherFocusReason);
    }
    rows_->setVisible(area != HistoryListArea::empty);
    // What is hidden changes only as it shows: a screen reader hears of a hidden widget's changes too.
    if (area == HistoryListArea::empty) {
        empty_->setFiltered(historyFiltered(model_.historyCollection.get(), model_.historyQuery.get(),
                                            model_.historyPeriod.get()));
    }
    empty_->setVisible(area == HistoryListArea::empty);
    const bool more = showsLoadMore(model_);
    // Disabled while the next page loads, the button would pass the focus on to the window's first
    // control: it stays with the list, on the row above, where the rows to come follow.
    if (more && model_.historyLoading.get() && loadMore_->hasFocus() && !rows_->rows().empty()) {
        rows_->rows().back()->stops().front()->setFocus(Qt::OtherFocusReason);
    }
    if (more) loadMore_->setEnabled(!model_.historyLoading.get());
    loadMore_->setVisible(more);
    updateRows();
}

void HistoryView::fill() {
    if (!page_ || !isVisible()) {
        showBusy();
        return;
    }
    // Where the list ends in the page, with the rows as high as their lines at their width: rows just
    // made are laid out only after this turn of the event loop.
    const auto end = [this] {
        const int height = rows_->hasHeightForWidth() ? rows_->heightForWidth(rows_->width()) : rows_->sizeHint().height();
        return rows_->mapTo(page_->viewport(), QPoint(0, height)).y();
    };
    QWidget* focus = QApplication::focusWidget();
    const bool focusInView =
        rows_->isAncestorOf(focus) &&
        page_->viewport()->rect().contains(QRect(focus->mapTo(page_->viewport(), QPoint()), focus->size()));
    if (owed_ == 0 && end() <= page_->viewport()->height()) owed_ = HistoryRows::batch;
    const auto made = rows_->rows().size();
    // A batch a row a turn: a screen reader that reads what a change told (the new period) while
    // its rows are made is answered between them. None are made once every entry has its row, which
    // ends the batch, nor while the list changes, which a row made may set going.
    const bool more = owed_ > 0 && rows_->buildMore(1);
    if (rows_->rows().size() == made) {
        if (!more) owed_ = 0;
    } else {
        --owed_;
        placeLoadMore();
        // Until the page is laid out again, the rows stand squeezed into the room the list had:
        // whatever brings the focus into view meanwhile (Tab, the page keys) scrolls to where it will
        // not be.
        keepFocusInView_ = keepFocusInView_ || focusInView;
        if (!fillQueued_) {
            fillQueued_ = true;
            QMetaObject::invokeMethod(this, [this] {
                fillQueued_ = false;
                fill();
            }, Qt::QueuedConnection);
        }
    }
    showBusy();
}

void HistoryView::showBusy() {
    const bool busy = model_.historyLoading.get() || fillQueued_;
    if (busy_.get() != busy) busy_.set(busy);
}

void HistoryView::laidOut() {
    QWidget* focus = QApplication::focusWidget();
    if (std::exchange(keepFocusInView_, false) && rows_->isAncestorOf(focus)) page_->ensureWidgetVisible(focus);
    fill();
}

void HistoryView::updateRows() {
    if (shown_ != model_.historyEntries.get()) {
        shown_ = model_.historyEntries.get();
        // The page makes the rows it shows: a screen reader hears of every row made.
        rows_->setEntries(shown_, 0);
        owed_ = 0;
    } else {
        rows_->updateRows();
    }
    placeLoadMore();
    fill();
}

// Rows are made after the button, so Qt would reach it first.
void HistoryView::placeLoadMore() {
    if (auto* last = lastFocusableIn(*rows_)) QWidget::setTabOrder(last, loadMore_);
}

// Rows made or gone are laid out a turn later; the list may end within the page then, however
// little it grew.
bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rows_ && event->type() == QEvent::Resize) fill();
    return QWidget::eventFilter(watched, event);
}

void HistoryView::select(const core::HistoryEntry& entry) {
    selection_ = entry;
    detail_ = new HistoryDetail(model_, entry, this);
    detail_->setAttribute(Qt::WA_DeleteOnClose);
    connect(detail_, &QDialog::finished, this, [this] {
        selection_.reset();
        detail_ = nullptr;
    });
    detail_->open();
}

void HistoryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!page_) {
        for (QWidget* above = parentWidget(); above && !page_; above = above->parentWidget()) {
            page_ = qobject_cast<QScrollArea*>(above);
        }
        // Rows are made while the list ends within what the page shows: as it is scrolled (the focus
        // moved to a row below scrolls it too), and as the page grows or a shorter list leaves room.
        if (page_) {
            connect(page_->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryView::fill);
            connect(page_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &HistoryView::laidOut);
            rows_->installEventFilter(this);
        }
    }
    if (stale_) update();
    // The rows fill what the page shows of them, which they learn only now.
    fill();
}

}  // namespace parlanto::app
