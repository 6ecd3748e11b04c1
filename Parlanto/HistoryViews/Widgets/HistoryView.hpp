#pragma once

#include <memory>
#include <optional>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace parlanto::app {

class EmptyHistory;
class HistoryDetail;
class HistoryMessage;
class HistoryRows;

// The history section: search, collection and period filters, the count line with the export
// button, the day-grouped rows or an empty state, and the button that loads further dictations.
// Choosing a row opens its detail sheet. It shows the model's state and redraws on its changes.
class HistoryView : public QWidget {
public:
    explicit HistoryView(AppModel& model, QWidget* parent = nullptr);
    ~HistoryView() override;

    // Redraws from the model.
    void update();
    // The entry whose detail sheet is open.
    const std::optional<core::HistoryEntry>& selection() const { return selection_; }
    void select(const core::HistoryEntry& entry);
    HistoryDetail* detail() const { return detail_; }
    HistoryRows& rows() const { return *rows_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The sections above the rows.
    QWidget* makeSearchBar(QWidget& content);
    QWidget* makeFilters(QWidget& content);
    QLayout* makeStatusRow(QWidget& content);
    void updateRows();
    // Makes the next rows while the list ends within what the page shows.
    void fill();
    // The page has laid out what changed.
    void laidOut();
    // Follows whether the list loads or makes the rows its page shows.
    void showBusy();
    void placeLoadMore();

    AppModel& model_;
    std::optional<core::HistoryEntry> selection_;
    HistoryMessage* message_;
    QLineEdit* search_;
    QToolButton* clear_;
    QButtonGroup* collections_;
    QComboBox* periods_;
    QLabel* count_;
    QProgressBar* loading_;
    HistoryRows* rows_;
    EmptyHistory* empty_;
    QPushButton* loadMore_;
    HistoryDetail* detail_ = nullptr;
    // Entries drawn last: rows are made again only when they change.
    std::vector<core::HistoryEntry> shown_;
    // The section waits for the page to be shown.
    bool stale_ = false;
    // The page that scrolls this section, once shown in one.
    QScrollArea* page_ = nullptr;
    // Rows were made while the focus on a row was in view: it is brought into view again once the page
    // has laid them out.
    bool keepFocusInView_ = false;
    // The rows still to make of the batch begun, the next on a later turn.
    std::size_t owed_ = 0;
    bool fillQueued_ = false;
    // The list loads or makes the rows its page shows: a new period is told after.
    Published<bool> busy_;
};

}  // namespace parlanto::app
