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

// The loaded dictations under their day titles, later days first. Rows are made in batches as the
// list is scrolled towards its end, so a long list costs only what is on screen.
class HistoryRows : public QWidget {
public:
    static constexpr std::size_t batch = 10;

    HistoryRows(AppModel& model, std::function<void(const core::HistoryEntry&)> open, QWidget* parent);

    // Shows `entries`, with the first batch of rows made. The rows of the entries the list starts
    // with as before stay as they are: a screen reader hears of every element made or shown, and a
    // new period or a further page changes only the list's end.
    void setEntries(const std::vector<core::HistoryEntry>& entries);
    // Makes the next batch of rows; false when every entry has its row.
    bool buildMore();
    // Follows the model's copy mark.
    void updateRows();
    const std::vector<HistoryRow*>& rows() const { return rows_; }

private:
    // A day's title and rows, with the divider that follows each row but its group's last.
    struct Day {
        QWidget* box;
        QLabel* title;
        QVBoxLayout* layout;
    };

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
};

}  // namespace parlanto::app
