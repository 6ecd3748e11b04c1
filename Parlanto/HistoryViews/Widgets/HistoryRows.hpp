#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/HistoryViews/HistoryGroup.hpp"

class QVBoxLayout;

namespace parlanto::app {

class HistoryRow;

// The loaded dictations under their day titles, later days first. Rows are made in batches as the
// list is scrolled towards its end, so a long list costs only what is on screen.
class HistoryRows : public QWidget {
public:
    static constexpr std::size_t batch = 50;

    HistoryRows(AppModel& model, std::function<void(const core::HistoryEntry&)> open, QWidget* parent);

    void setEntries(const std::vector<core::HistoryEntry>& entries);
    // Makes the next batch of rows; false when every entry has its row.
    bool buildMore();
    // Follows the model's copy mark.
    void updateRows();
    const std::vector<HistoryRow*>& rows() const { return rows_; }

private:
    AppModel& model_;
    std::function<void(const core::HistoryEntry&)> open_;
    QVBoxLayout* layout_;
    std::vector<HistoryGroup> groups_;
    std::vector<HistoryRow*> rows_;
    // Where the next row comes from.
    std::size_t group_ = 0;
    std::size_t entry_ = 0;
    QVBoxLayout* groupLayout_ = nullptr;
};

}  // namespace parlanto::app
