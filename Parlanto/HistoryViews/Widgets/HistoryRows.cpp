/*
 * Keeps a list of dictations grouped by day, builds it piece by piece and reuses what it can when
 * the list changes. setEntries() takes a full list, keeps the rows and day boxes that still fit
 * and builds at least a given number of rows; buildMore() continues from there. group_ and entry_
 * are their shared cursor and mark the next entry without a row. rows_ and dividers_ run in
 * parallel, with a null where a row has no line. After new rows chain() sets the Tab order.
 */
#include "Parlanto/HistoryViews/Widgets/HistoryRows.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/HistoryFormat.hpp"
#include "Parlanto/HistoryViews/HistoryRowContent.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryRow.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/FocusChain.hpp"

namespace parlanto::app {

namespace {

// Whether a row made for `shown` shows `entry` as well: the same dictation, whose marks (a
// favourite, the trash) its buttons follow.
bool showsAlike(const core::HistoryEntry& shown, core::HistoryEntry entry) {
    // entry is the function's own copy: with the marks made equal, the comparison holds only if
    // nothing else differs.
    entry.favorite = shown.favorite;
    entry.deletedAt = shown.deletedAt;
    return entry == shown;
}

QFrame* divider(QWidget& day) {
    auto* line = new QFrame(&day);
    line->setObjectName("divider");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

// Takes every item out of `layout`, leaving its widgets where they are.
void empty(QLayout& layout) {
    while (QLayoutItem* item = layout.takeAt(0)) delete item;
}

// Orders `box`'s children as its layout shows them: a screen reader reads them in their order.
void inLayoutOrder(QWidget& box) {
    // raise() moves a child to the end of its parent's children, so raising them one after another
    // leaves them in layout order.
    for (int index = 0; index < box.layout()->count(); ++index) {
        if (QWidget* widget = box.layout()->itemAt(index)->widget()) widget->raise();
    }
}

}  // namespace

HistoryRows::HistoryRows(AppModel& model, std::function<void(const core::HistoryEntry&)> open, QWidget* parent)
    : QWidget(parent), model_(model), open_(std::move(open)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(20);
}

void HistoryRows::setEntries(const std::vector<core::HistoryEntry>& entries, std::size_t least) {
    // Set before groups_ is replaced: until the end rows_ does not match it, and buildMore() must
    // not add to it. The rollback restores the flag on leaving.
    const QScopedValueRollback<bool> changing(changing_, true);
    groups_ = groups(entries, model_.historyServices->calendar());

    // The rows that stay: those whose dictation is still shown on the same day, in the order they had.
    std::map<platform::foundation::UUID, std::size_t> shown;
    for (std::size_t index = 0; index < rows_.size(); ++index) shown.emplace(rows_[index]->entry().id, index);
    std::map<double, std::size_t> dayOf;
    for (std::size_t index = 0; index < days_.size(); ++index) dayOf.emplace(days_[index].date, index);
    std::vector<std::optional<std::size_t>> kept;
    std::size_t wanted = least;
    std::optional<std::size_t> lastKept;
    for (const HistoryGroup& group : groups_) {
        for (const core::HistoryEntry& entry : group.entries) {
            const auto old = shown.find(entry.id);
            // Old positions must rise, so kept rows do not change places among themselves. With
            // old rows A, B, C and the new order C, A, B, C stays with position 2, while A at 0
            // and B at 1 are made anew. The row must also sit in the box of the same day, since
            // its parent is not changed.
            const bool stays = old != shown.end() && (!lastKept || old->second > *lastKept) &&
                               dayOf.contains(group.date) &&
                               rows_[old->second]->parentWidget() == days_[dayOf.at(group.date)].box &&
                               showsAlike(rows_[old->second]->entry(), entry);
            kept.push_back(stays ? std::optional(old->second) : std::nullopt);
            if (stays) {
                lastKept = old->second;
                // Builds far enough to include the last row kept: with least 10 and a kept row in
                // place 40, wanted becomes 40.
                wanted = std::max(wanted, kept.size());
            }
        }
    }
    // At most one row for each entry; the loop below relies on this to stay inside groups_.
    wanted = std::min(wanted, kept.size());

    // The new list, laid out in its order: the days and rows kept are only moved in their layouts.
    std::vector<bool> stays(rows_.size(), false);
    std::vector<bool> dayStays(days_.size(), false);
    std::vector<Day> days;
    std::vector<HistoryRow*> rows;
    std::vector<QFrame*> dividers;
    // Only the layout items go; the widgets remain children, so those that stay can be added again
    // in the new order.
    empty(*layout_);
    group_ = 0;
    entry_ = 0;
    while (rows.size() < wanted) {
        const HistoryGroup& group = groups_[group_];
        if (entry_ == 0) {
            const auto old = dayOf.find(group.date);
            if (old != dayOf.end()) {
                dayStays[old->second] = true;
                days.push_back(days_[old->second]);
                empty(*days.back().layout);
                days.back().layout->addWidget(days.back().title);
            } else {
                days.push_back(makeDay(group));
            }
            layout_->addWidget(days.back().box);
        }
        Day& day = days.back();
        const core::HistoryEntry& entry = group.entries[entry_];
        QFrame* line = nullptr;
        // kept was filled in the same order of groups and entries, so the number of rows so far is
        // the index of the entry at hand.
        if (const auto old = kept[rows.size()]) {
            stays[*old] = true;
            rows.push_back(rows_[*old]);
            rows.back()->setEntry(entry);
            day.layout->addWidget(rows.back());
            line = dividers_[*old];
        } else {
            rows.push_back(makeRow(entry, day));
        }
        // A kept row brings its old line along: it is reused, or discarded when the entry no
        // longer has one.
        if (showsDivider(group, entry)) {
            if (!line) line = divider(*day.box);
            day.layout->addWidget(line);
        } else if (line) {
            discard(*line);
            line = nullptr;
        }
        dividers.push_back(line);
        if (++entry_ == group.entries.size()) {
            ++group_;
            entry_ = 0;
        }
    }

    inLayoutOrder(*this);
    for (const Day& day : days) {
        inLayoutOrder(*day.box);
        day.box->show();
    }
    for (std::size_t index = 0; index < rows.size(); ++index) {
        rows[index]->show();
        if (dividers[index]) dividers[index]->show();
    }
    // The focus on a row that goes moves to the row in its place, before the row goes; in a window
    // in the background too, which a dictation into another application leaves this one.
    QWidget* focus = window()->focusWidget();
    // If old row 4 had the focus and three rows are left, min(4, 2) picks the last one. With no
    // rows left the focus is not set here.
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (stays[index] || !rows_[index]->isAncestorOf(focus)) continue;
        if (!rows.empty()) rows[std::min(index, rows.size() - 1)]->stops().front()->setFocus(Qt::OtherFocusReason);
    }
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        if (stays[index]) continue;
        discard(*rows_[index]);
        if (dividers_[index]) discard(*dividers_[index]);
    }
    for (std::size_t index = 0; index < days_.size(); ++index) {
        if (!dayStays[index]) discard(*days_[index].box);
    }
    // Titles depend on the current time, so a kept day may need another one although its date is
    // the same.
    const double now = model_.historyServices->now();
    const auto calendar = model_.historyServices->calendar();
    for (std::size_t index = 0; index < days.size(); ++index) {
        const auto title = qt(dayTitle(days[index].date, now, calendar));
        if (days[index].title->text() != title) days[index].title->setText(title);
        updateAccessibleName(*days[index].title, title);
    }
    // Taken over last: until here the members hold the old list, which the steps above compare
    // with and clear away.
    days_ = std::move(days);
    rows_ = std::move(rows);
    dividers_ = std::move(dividers);
    chain();
}

bool HistoryRows::buildMore(std::size_t count) {
    // During a change nothing is built; the answer still tells whether entries without a row are
    // left.
    if (changing_) return group_ < groups_.size();
    const QScopedValueRollback<bool> changing(changing_, true);
    const std::size_t before = rows_.size();
    for (std::size_t made = 0; made < count && group_ < groups_.size(); ++made) {
        const HistoryGroup& group = groups_[group_];
        if (entry_ == 0) {
            days_.push_back(makeDay(group));
            layout_->addWidget(days_.back().box);
            days_.back().box->show();
        }
        const core::HistoryEntry& entry = group.entries[entry_];
        auto* row = makeRow(entry, days_.back());
        row->show();
        rows_.push_back(row);
        QFrame* line = nullptr;
        if (showsDivider(group, entry)) {
            line = divider(*days_.back().box);
            days_.back().layout->addWidget(line);
            line->show();
        }
        dividers_.push_back(line);
        if (++entry_ == group.entries.size()) {
            ++group_;
            entry_ = 0;
        }
    }
    if (rows_.size() != before) chain();
    return group_ < groups_.size();
}

HistoryRows::Day HistoryRows::makeDay(const HistoryGroup& group) {
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* title = new QLabel(box);
    title->setObjectName("dayTitle");
    title->setFont(systemFont(12, QFont::DemiBold));
    title->setContentsMargins(0, 0, 0, 6);
    paint(*title, secondaryColour(*this));
    title->setText(qt(dayTitle(group.date, model_.historyServices->now(), model_.historyServices->calendar())));
    // A screen reader goes from day to day by its headings.
    setAccessibleRole(*title, QAccessible::Heading);
    title->setAccessibleName(title->text());
    layout->addWidget(title);
    return {group.date, box, title, layout};
}

// The callback holds the id, not the entry or the row: at the click it looks up the row and opens
// its current entry, with the marks given by setEntry(). If no row has the id, nothing happens.
HistoryRow* HistoryRows::makeRow(const core::HistoryEntry& entry, Day& day) {
    auto* row = new HistoryRow(
        model_, entry,
        [this, id = entry.id] {
            for (auto* shown : rows_) {
                if (shown->entry().id == id) return open_(shown->entry());
            }
        },
        day.box);
    day.layout->addWidget(row);
    return row;
}

// Walks back from this widget to the nearest Tab stop outside the list and puts the rows' stops
// after it. The focus chain is a ring, so coming back to this ends the search with before still
// null.
void HistoryRows::chain() {
    QWidget* before = nullptr;
    for (QWidget* candidate = previousInFocusChain(); candidate && candidate != this;
         candidate = candidate->previousInFocusChain()) {
        if ((candidate->focusPolicy() & Qt::TabFocus) && !isAncestorOf(candidate)) {
            before = candidate;
            break;
        }
    }
    std::vector<QWidget*> stops;
    for (HistoryRow* row : rows_) {
        const auto own = row->stops();
        stops.insert(stops.end(), own.begin(), own.end());
    }
    chainAfter(before, stops);
}

void HistoryRows::keyPressEvent(QKeyEvent* event) {
    QWidget* focused = focusWidget();
    const auto from = std::ranges::find_if(rows_, [focused](const HistoryRow* row) { return row->isAncestorOf(focused); });
    const int key = event->key();
    // With no rows, from is the end as well, so the code below can count on at least one row.
    if (from == rows_.end() || (key != Qt::Key_PageUp && key != Qt::Key_PageDown && key != Qt::Key_Home && key != Qt::Key_End)) {
        QWidget::keyPressEvent(event);
        return;
    }
    QScrollArea* page = nullptr;
    for (QWidget* above = parentWidget(); above && !page; above = above->parentWidget()) {
        page = qobject_cast<QScrollArea*>(above);
    }
    // Rows lie in different day boxes; mapping into this widget makes their tops comparable.
    const auto top = [this](const HistoryRow* row) { return row->mapTo(this, QPoint()).y(); };
    // A page down (or up) from the row's top: the last row that begins within it, or at least the next one.
    const int step = page ? page->viewport()->height() : height();
    // With tops at 0, 100, 220 and 340 and a step of 250, Page Down from the first row stops at
    // 220. The test to == from lets the first move through even when the next row begins beyond a
    // page.
    auto to = from;
    if (key == Qt::Key_Home) {
        to = rows_.begin();
    } else if (key == Qt::Key_End) {
        to = rows_.end() - 1;
    } else if (key == Qt::Key_PageDown) {
        while (to + 1 != rows_.end() && (to == from || top(*(to + 1)) <= top(*from) + step)) ++to;
    } else {
        while (to != rows_.begin() && (to == from || top(*(to - 1)) >= top(*from) - step)) --to;
    }
    QWidget* stop = (*to)->stops().front();
    stop->setFocus(Qt::OtherFocusReason);
    // Setting the focus from code does not scroll the page, so the row is brought into view here.
    if (page) page->ensureWidgetVisible(stop);
}

void HistoryRows::updateRows() {
    for (HistoryRow* row : rows_) row->update();
}

}  // namespace parlanto::app
