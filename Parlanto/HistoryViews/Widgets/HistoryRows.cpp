#include "Parlanto/HistoryViews/Widgets/HistoryRows.hpp"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/HistoryFormat.hpp"
#include "Parlanto/HistoryViews/HistoryRowContent.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryRow.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"

namespace parlanto::app {

namespace {

// Whether a row made for `shown` shows `entry` as well: the same dictation, whose marks (a
// favourite, the trash) its buttons follow.
bool showsAlike(const core::HistoryEntry& shown, core::HistoryEntry entry) {
    entry.favorite = shown.favorite;
    entry.deletedAt = shown.deletedAt;
    return entry == shown;
}

QFrame* divider(QWidget& day) {
    auto* line = new QFrame(&day);
    line->setObjectName("divider");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    day.layout()->addWidget(line);
    line->show();
    return line;
}

}  // namespace

HistoryRows::HistoryRows(AppModel& model, std::function<void(const core::HistoryEntry&)> open, QWidget* parent)
    : QWidget(parent), model_(model), open_(std::move(open)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(20);
    layout_->setAlignment(Qt::AlignTop);
}

void HistoryRows::setEntries(const std::vector<core::HistoryEntry>& entries) {
    const double now = model_.historyServices->now();
    const auto calendar = model_.historyServices->calendar();
    groups_ = groups(entries, calendar);
    group_ = 0;
    entry_ = 0;
    std::size_t kept = 0;
    while (kept < rows_.size() && group_ < groups_.size() &&
           showsAlike(rows_[kept]->entry(), groups_[group_].entries[entry_])) {
        rows_[kept]->setEntry(groups_[group_].entries[entry_]);
        ++kept;
        if (++entry_ == groups_[group_].entries.size()) {
            ++group_;
            entry_ = 0;
        }
    }
    // The day of the last row kept, unless it ended there, and those before it stay.
    const std::size_t keptDays = group_ + (entry_ > 0 ? 1 : 0);
    for (std::size_t index = kept; index < rows_.size(); ++index) {
        if (keptDays == 0 || rows_[index]->parentWidget() != days_[keptDays - 1].box) break;
        discard(*rows_[index]);
        if (dividers_[index]) discard(*dividers_[index]);
    }
    rows_.resize(kept);
    dividers_.resize(kept);
    for (std::size_t day = keptDays; day < days_.size(); ++day) discard(*days_[day].box);
    days_.resize(keptDays);
    for (std::size_t day = 0; day < days_.size(); ++day) {
        const auto title = qt(dayTitle(groups_[day].date, now, calendar));
        if (days_[day].title->text() != title) days_[day].title->setText(title);
    }
    // The last row kept is followed by a divider where its day goes on.
    if (!rows_.empty() && (entry_ > 0) != (dividers_.back() != nullptr)) {
        if (dividers_.back()) {
            discard(*dividers_.back());
            dividers_.back() = nullptr;
        } else {
            dividers_.back() = divider(*days_.back().box);
        }
    }
    if (rows_.size() < batch) buildMore();
}

bool HistoryRows::buildMore() {
    const double now = model_.historyServices->now();
    const auto calendar = model_.historyServices->calendar();
    for (std::size_t made = 0; made < batch && group_ < groups_.size(); ++made) {
        const HistoryGroup& group = groups_[group_];
        if (entry_ == 0) {
            auto* box = new QWidget(this);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(5);
            auto* title = new QLabel(qt(dayTitle(group.date, now, calendar)), box);
            title->setObjectName("dayTitle");
            title->setFont(systemFont(12, QFont::DemiBold));
            title->setContentsMargins(0, 0, 0, 6);
            paint(*title, secondaryColour(*this));
            layout->addWidget(title);
            layout_->addWidget(box);
            box->show();
            days_.push_back({box, title, layout});
        }
        const core::HistoryEntry& entry = group.entries[entry_];
        auto* row = new HistoryRow(
            model_, entry,
            [this, id = entry.id] {
                for (auto* shown : rows_) {
                    if (shown->entry().id == id) return open_(shown->entry());
                }
            },
            days_.back().box);
        days_.back().layout->addWidget(row);
        row->show();
        rows_.push_back(row);
        dividers_.push_back(showsDivider(group, entry) ? divider(*days_.back().box) : nullptr);
        if (++entry_ == group.entries.size()) {
            ++group_;
            entry_ = 0;
        }
    }
    return group_ < groups_.size();
}

void HistoryRows::updateRows() {
    for (HistoryRow* row : rows_) row->update();
}

}  // namespace parlanto::app
