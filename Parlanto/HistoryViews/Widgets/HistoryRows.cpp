#include "Parlanto/HistoryViews/Widgets/HistoryRows.hpp"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/HistoryFormat.hpp"
#include "Parlanto/HistoryViews/HistoryRowContent.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryRow.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"

namespace parlanto::app {

HistoryRows::HistoryRows(AppModel& model, std::function<void(const core::HistoryEntry&)> open, QWidget* parent)
    : QWidget(parent), model_(model), open_(std::move(open)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(20);
    layout_->setAlignment(Qt::AlignTop);
}

void HistoryRows::setEntries(const std::vector<core::HistoryEntry>& entries) {
    clearLayout(*layout_);
    rows_.clear();
    groups_ = groups(entries, model_.historyServices->calendar());
    group_ = 0;
    entry_ = 0;
    groupLayout_ = nullptr;
    buildMore();
}

bool HistoryRows::buildMore() {
    const double now = model_.historyServices->now();
    const auto calendar = model_.historyServices->calendar();
    for (std::size_t made = 0; made < batch && group_ < groups_.size(); ++made) {
        const HistoryGroup& group = groups_[group_];
        if (entry_ == 0) {
            auto* box = new QWidget(this);
            groupLayout_ = new QVBoxLayout(box);
            groupLayout_->setContentsMargins(0, 0, 0, 0);
            groupLayout_->setSpacing(5);
            auto* title = new QLabel(qt(dayTitle(group.date, now, calendar)), box);
            title->setObjectName("dayTitle");
            title->setFont(systemFont(12, QFont::DemiBold));
            title->setContentsMargins(0, 0, 0, 6);
            paint(*title, secondaryColour(*this));
            groupLayout_->addWidget(title);
            layout_->addWidget(box);
            box->show();
        }
        const core::HistoryEntry& entry = group.entries[entry_];
        auto* row = new HistoryRow(model_, entry, [this, entry] { open_(entry); }, groupLayout_->parentWidget());
        groupLayout_->addWidget(row);
        row->show();
        rows_.push_back(row);
        if (showsDivider(group, entry)) {
            auto* divider = new QFrame(groupLayout_->parentWidget());
            divider->setObjectName("divider");
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            groupLayout_->addWidget(divider);
            divider->show();
        }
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
