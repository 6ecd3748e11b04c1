#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/HistoryViews/HistoryGroup.hpp"

class QFrame;
class QLabel;
class QVBoxLayout;

namespace parlanto::app {

class HistoryRow;

// The loaded dictations under their day titles, later days first, which a screen reader reads as
// headings. Rows are made in batches as the list is scrolled towards its end, so a long list costs
// only what is on screen. Page Up and Page Down, Home and End on a row move the focus a page up or
// down the list, to its first or its last row, and the page with it.
class HistoryRows : public QWidget {
public:
    static constexpr std::size_t batch = 10;

    HistoryRows(AppModel& model, std::function<void(const core::HistoryEntry&)> open, QWidget* parent);

    // Shows `entries`, with rows made as far as the list had them, `least` at least. The rows of the
    // dictations still shown stay, in their days: a screen reader hears of every element made or
    // gone, and the keyboard focus stays where it is. The focus on a row that goes moves to the row in
    // its place. The whole change is worked out first and then made in one pass: no row is made in, or
    // kept in, a day that goes.
    void setEntries(const std::vector<core::HistoryEntry>& entries, std::size_t least = batch);
    // Makes the next `count` rows; false when every entry has its row. Nothing while the list changes.
    bool buildMore(std::size_t count = batch);
    // Follows the model's copy mark.
    void updateRows();
    const std::vector<HistoryRow*>& rows() const { return rows_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A day's title and rows, with the divider that follows each row but its group's last.
    struct Day {
        double date;
        QWidget* box;
        QLabel* title;
        QVBoxLayout* layout;
    };

    Day makeDay(const HistoryGroup& group);
    HistoryRow* makeRow(const core::HistoryEntry& entry, Day& day);
    // Puts the rows' controls after what comes before the list in the Tab order, in the rows' order.
    void chain();

    AppModel& model_;
    std::function<void(const core::HistoryEntry&)> open_;
    QVBoxLayout* layout_;
    std::vector<HistoryGroup> groups_;
    std::vector<Day> days_;
    std::vector<HistoryRow*> rows_;
    // The divider after each row, none after its day's last.
    std::vector<QFrame*> dividers_;
    // Where the next row comes from.
    std::size_t group_ = 0;
    std::size_t entry_ = 0;
    // Rows are being made or discarded: what that sets going (the focus moving, the list scrolled)
    // makes none.
    bool changing_ = false;
};

}  // namespace parlanto::app
