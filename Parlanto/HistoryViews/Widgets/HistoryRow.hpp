#pragma once

#include <functional>

#include <QFrame>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/HistoryViews/HistoryRowContent.hpp"

class QToolButton;
class QVBoxLayout;

namespace parlanto::app {

class ElidedLabel;

// One dictation of the history list: a three-line preview with its meta line, opened by a click,
// and the action buttons beside it; the full set of actions in its context menu.
class HistoryRow : public QFrame {
public:
    HistoryRow(AppModel& model, core::HistoryEntry entry, std::function<void()> open, QWidget* parent);

    const core::HistoryEntry& entry() const { return entry_; }
    // Takes the entry's new marks (a favourite, the trash), which its buttons show.
    void setEntry(core::HistoryEntry entry);
    // Follows the model's copy mark.
    void update();
    // The controls that take the focus by Tab: the row's text, then its buttons.
    std::vector<QWidget*> stops() const;
    // The context menu's items as shown.
    std::vector<HistoryMenuItem> menuItems() const;
    void run(HistoryAction action);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HistoryRowContent content() const;

    AppModel& model_;
    core::HistoryEntry entry_;
    std::function<void()> open_;
    bool hovering_ = false;
    QWidget* main_;
    ElidedLabel* text_;
    QVBoxLayout* actions_;
    // What the action buttons show.
    std::vector<HistoryButton> buttons_;
};

}  // namespace parlanto::app
