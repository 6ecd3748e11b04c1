#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/DictionaryEditor/DictionaryEditor.hpp"

namespace parlanto::app {
class Announcement;
}

class QButtonGroup;
class QFrame;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace parlanto::app {

// The dictionary section: search, kind filter, the entries 100 at a time with edit and remove,
// the entry editor, the undo of the last removal, and the settings export and import.
class DictionaryEditorView : public QWidget {
public:
    // `exportSettings` and `importSettings` run the model's file actions.
    DictionaryEditorView(AppModel& model, std::function<void()> exportSettings, std::function<void()> importSettings,
                         QWidget* parent = nullptr);

    // Redraws from the editor's state; filters again when the dictionary changed.
    void update();
    DictionaryEditor& editor() { return editor_; }

protected:
    // Leaving the section, for another one or with the window, ends what it showed: shown again, it
    // starts afresh. (Not as it goes: the window it is in may be going with it.)
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The sections, top to bottom.
    QLayout* makeHeader();
    QWidget* makeEditorPanel();
    QWidget* makeSearch();
    QLayout* makeFilters();
    QWidget* makeUndoBar();
    void makeList(QVBoxLayout& layout);
    QLayout* makeFileActions(std::function<void()> exportSettings, std::function<void()> importSettings);
    void rebuildRows();
    // Closes the editor panel without saving; the focus goes back to the entry's row, or for a new
    // entry to the add button.
    void cancelEdit();

    AppModel& model_;
    DictionaryEditor editor_;
    std::vector<core::DictionaryEntry> seen_;
    // The entries the rows show.
    std::vector<core::DictionaryEntry> shownRows_;
    // Hidden by leaving the section, not by minimising the window.
    bool left_ = false;
    QToolButton* add_;
    QFrame* panel_;
    QLabel* panelTitle_;
    QLineEdit* phrase_;
    QLineEdit* replacement_;
    QLabel* validation_;
    QPushButton* save_;
    QLineEdit* search_;
    QToolButton* clear_;
    QButtonGroup* kinds_;
    QLabel* count_;
    QWidget* undoBar_;
    QLabel* undoText_;
    QPushButton* undo_;
    Announcement* removal_;
    QLabel* empty_;
    QVBoxLayout* rows_;
    QPushButton* more_;
    QLabel* total_;
};

}  // namespace parlanto::app
