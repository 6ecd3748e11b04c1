/*
 * Draws the dictionary page from a DictionaryEditor and the model's document, and turns typing and
 * clicks into calls on that editor. The constructor builds the fixed widgets once; the list rows
 * are made by rebuildRows(). A handler first changes the editor's state and then calls update(),
 * which copies the state into the widgets and has the rows remade when the entries shown differ.
 * update() also compares the dictionary with the one it saw last and filters again when they
 * differ. Whatever moves the focus does so after the widgets have been brought up to date, because
 * the target may have been hidden or replaced before.
 */
#include "Parlanto/DictionaryEditor/Widgets/DictionaryEditorView.hpp"

#include <utility>

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "Parlanto/Shell/ElidedLabel.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/ReturnPress.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::app {

namespace {

// The `#name` selector keeps the style on this frame. A rule without it would also apply to the
// labels inside, and a label is a frame too.
QFrame* roundedPanel(QWidget* parent, const char* name) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setStyleSheet(QString("#%1 { background: %2; border-radius: 8px; }")
                             .arg(name, parent->palette().color(QPalette::Base).name()));
    return panel;
}

}  // namespace

DictionaryEditorView::DictionaryEditorView(AppModel& model, std::function<void()> exportSettings,
                                           std::function<void()> importSettings, QWidget* parent)
    : QWidget(parent), model_(model), editor_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(18);
    layout->addLayout(makeHeader());
    layout->addWidget(secondaryText("Wörter geben Schreibweisenhinweise. Ersetzungen ändern den erkannten Text gezielt.", 12, this));
    layout->addWidget(makeEditorPanel());
    layout->addWidget(makeSearch());
    layout->addLayout(makeFilters());
    layout->addWidget(makeUndoBar());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);
    makeList(*layout);
    layout->addLayout(makeFileActions(std::move(exportSettings), std::move(importSettings)));
    // Room to spare goes below the page. Aligning the layout to the top instead would lay it out in
    // its size hint, which counts wrapping texts at one line, and take what they wrap to out of the list.
    layout->addStretch();

    redrawOnChange(model_.document, this);
    // The member widgets must all exist by now, as update() uses them without a null check.
    update();
}

QLayout* DictionaryEditorView::makeHeader() {
    auto* header = new FoldingRow;
    auto* title = new QLabel("Namen, Fachwörter und Ersetzungen", this);
    title->setFont(systemFont(17, QFont::DemiBold));
    title->setWordWrap(true);
    add_ = new QToolButton(this);
    add_->setObjectName("add");
    add_->setAutoRaise(true);
    showSymbol(*add_, "plus", palette().color(QPalette::WindowText), 14);
    add_->setFixedSize(24, 24);
    add_->setToolTip("Neuen Eintrag hinzufügen");
    add_->setAccessibleName("Neuen Eintrag hinzufügen");
    pressedByReturn(*add_);
    connect(add_, &QToolButton::clicked, this, [this] {
        editor_.edit(std::nullopt);
        // update() makes the panel visible, so it comes before the focus goes to the field in it.
        update();
        phrase_->setFocus();
    });
    header->addWidget(title, 1);
    header->addWidget(add_, 0, Qt::AlignTop);

    return header;
}

QWidget* DictionaryEditorView::makeEditorPanel() {
    panel_ = roundedPanel(this, "editorPanel");
    auto* panel = new QVBoxLayout(panel_);
    panel->setContentsMargins(14, 14, 14, 14);
    panel->setSpacing(12);
    panelTitle_ = new QLabel(panel_);
    panelTitle_->setFont(systemFont(13, QFont::DemiBold));
    phrase_ = new QLineEdit(panel_);
    phrase_->setObjectName("phrase");
    phrase_->setPlaceholderText("Wort oder Ausdruck");
    // A placeholder disappears once something is typed, so its text is also given as the field's
    // accessible name.
    phrase_->setAccessibleName(phrase_->placeholderText());
    useReadablePlaceholder(*phrase_);
    replacement_ = new QLineEdit(panel_);
    replacement_->setObjectName("replacement");
    replacement_->setPlaceholderText("Ersetzen durch (optional)");
    replacement_->setAccessibleName(replacement_->placeholderText());
    useReadablePlaceholder(*replacement_);
    // Typing sets the button directly instead of going through update(), by the same test as
    // there: a phrase of nothing but spaces cannot be saved.
    connect(phrase_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_.phrase = text.toStdString();
        save_->setEnabled(!platform::foundation::trimmingWhitespaceAndNewlines(editor_.phrase).empty());
    });
    connect(replacement_, &QLineEdit::textEdited, this,
            [this](const QString& text) { editor_.replacement = text.toStdString(); });
    validation_ = new QLabel(panel_);
    validation_->setTextFormat(Qt::PlainText);
    validation_->setObjectName("validation");
    validation_->setFont(systemFont(12));
    validation_->setWordWrap(true);
    paint(*validation_, warningColour());
    auto* actions = new FoldingRow;
    actions->addWidget(secondaryText("Ohne Ersetzung bleibt die erkannte Groß-/Kleinschreibung erhalten.", 11, panel_), 1);
    auto* cancel = new QPushButton("Abbrechen", panel_);
    connect(cancel, &QPushButton::clicked, this, &DictionaryEditorView::cancelEdit);
    // Escape cancels only while the focus is inside the panel; elsewhere on the page this shortcut
    // leaves the key alone.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), panel_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut),
            &QShortcut::activated, this, &DictionaryEditorView::cancelEdit);
    save_ = new QPushButton("Speichern", panel_);
    save_->setObjectName("save");
    useProminentStyle(*save_);
    // save() either closes the editor or leaves a message in `validation`; update() shows
    // whichever it was.
    connect(save_, &QPushButton::clicked, this, [this] {
        editor_.save();
        update();
    });
    actions->addWidget(cancel);
    actions->addWidget(save_);
    // The element type is spelled out because a list of QLabel and QLineEdit pointers has no
    // common type to deduce.
    for (QWidget* widget : std::initializer_list<QWidget*>{panelTitle_, phrase_, replacement_, validation_})
        panel->addWidget(widget);
    panel->addLayout(actions);

    return panel_;
}

QWidget* DictionaryEditorView::makeSearch() {
    auto* searchPanel = roundedPanel(this, "dictionarySearch");
    auto* searchRow = new QHBoxLayout(searchPanel);
    searchRow->setContentsMargins(10, 10, 10, 10);
    auto* glass = new QLabel(searchPanel);
    showSymbol(*glass, "magnifyingglass", secondaryColour(*this), 14);
    search_ = new QLineEdit(searchPanel);
    search_->setFrame(false);
    search_->setPlaceholderText("Wörter und Ersetzungen suchen");
    search_->setAccessibleName(search_->placeholderText());
    useReadablePlaceholder(*search_);
    // textEdited is emitted for typing only, not for setText() or clear(), so text written by
    // update() does not filter again.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_.query = text.toStdString();
        editor_.filter();
        update();
    });
    clear_ = windowCloseButton("Wörterbuchsuche leeren", "clearSearch", searchPanel);
    connect(clear_, &QToolButton::clicked, this, [this] {
        // The button goes with the text: the focus on it stays in the field.
        if (clear_->hasFocus()) search_->setFocus(Qt::OtherFocusReason);
        // Query and field are emptied separately, since clear() emits no textEdited: with the old
        // query still in the editor, update() would write it back into the field.
        editor_.query.clear();
        search_->clear();
        editor_.filter();
        update();
    });
    searchRow->addWidget(glass);
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(clear_);

    return searchPanel;
}

QLayout* DictionaryEditorView::makeFilters() {
    auto* filterRow = new FoldingRow;
    auto* segments = new QWidget(this);
    // As wide as its segments' labels need, at least the usual width.
    segments->setMinimumWidth(scaledByDesktopFont(265));
    segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    segments->setAccessibleName("Eintragsart filtern");
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A button group is exclusive unless told otherwise, so checking one segment unchecks the
    // others. The ids are the values of DictionaryKind: the handler casts them back, and update()
    // looks the button up by them.
    kinds_ = new QButtonGroup(segments);
    for (auto kind : allDictionaryKinds) {
        auto* segment = new QPushButton(qt(rawValue(kind)), segments);
        segment->setCheckable(true);
        // One of a segmented choice: read as a radio button.
        setAccessibleRole(*segment, QAccessible::RadioButton);
        kinds_->addButton(segment, static_cast<int>(kind));
        segmentRow->addWidget(segment);
    }
    // Comes for clicks only; the setChecked() in update() does not lead back here.
    connect(kinds_, &QButtonGroup::idClicked, this, [this](int id) {
        editor_.kind = static_cast<DictionaryKind>(id);
        editor_.filter();
        update();
    });
    count_ = new QLabel(this);
    count_->setObjectName("count");
    paint(*count_, secondaryColour(*this));
    filterRow->addWidget(segments);
    filterRow->addSpacing(20);
    filterRow->addStretch();
    filterRow->addWidget(count_);

    return filterRow;
}

QWidget* DictionaryEditorView::makeUndoBar() {
    undoBar_ = new QWidget(this);
    auto* undoRow = new QHBoxLayout(undoBar_);
    undoRow->setContentsMargins(0, 4, 0, 4);
    undoText_ = new QLabel(undoBar_);
    // The text contains a phrase the user entered. As plain text a phrase like "<b>" is shown as
    // it is instead of being taken for markup.
    undoText_->setTextFormat(Qt::PlainText);
    undoText_->setObjectName("undoText");
    undoText_->setFont(systemFont(12));
    auto* undo = new QPushButton("Rückgängig", undoBar_);
    undo->setFont(systemFont(12));
    // Kept because rebuildRows() chains the Tab order of the first row to this button, so the undo
    // bar has to be made before the first update().
    undo_ = undo;
    removal_ = new Announcement(undoBar_);
    // undo() uses up the removal even when it inserts nothing, so the bar is hidden after the
    // click in either case.
    connect(undo, &QPushButton::clicked, this, [this] {
        editor_.undo();
        update();
    });
    undoRow->addWidget(undoText_, 1);
    undoRow->addWidget(undo);

    return undoBar_;
}

// Adds its three parts to the page's layout itself: the text for an empty list, the list, and the
// button for more entries.
void DictionaryEditorView::makeList(QVBoxLayout& layout) {
    empty_ = secondaryText("Keine passenden Einträge. Füge ein Wort hinzu oder ändere die Suche.", 13, this);
    empty_->setObjectName("empty");
    empty_->setContentsMargins(0, 12, 0, 12);
    layout.addWidget(empty_);
    auto* list = new QWidget(this);
    // Holds a row and a divider in turn for each entry shown, so the row at index n is layout item
    // 2n: index 3 is item 6. The handler below, rebuildRows() and cancelEdit() all count on this.
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    layout.addWidget(list);
    more_ = new QPushButton("Weitere Einträge anzeigen", this);
    connect(more_, &QPushButton::clicked, this, [this] {
        // Taken before the list grows: the old number of rows is the index of the first new one.
        // With 100 rows shown, the first new row has index 100 and is item 200.
        const std::size_t shown = shownRows_.size();
        editor_.showMore();
        // The focus on the button, which moves below the entries it brings or goes, goes on to the
        // first of them, before the button can pass it on as it goes; the page is laid out with them
        // first, so that it scrolls to where that entry stands.
        rebuildRows();
        if (more_->hasFocus() && shown < shownRows_.size()) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            rows_->itemAt(static_cast<int>(2 * shown))->widget()->findChild<QWidget*>("edit")->setFocus(Qt::OtherFocusReason);
        }
        // May hide the button now that the focus has moved on. The rows already match, so the
        // rebuildRows() in it returns early.
        update();
    });
    pressedByReturn(*more_);
    layout.addWidget(more_, 0, Qt::AlignLeft);
}

// What the two buttons do is up to the caller; the callbacks are moved into the connections and
// not kept in the view.
QLayout* DictionaryEditorView::makeFileActions(std::function<void()> exportSettings, std::function<void()> importSettings) {
    auto* bottom = new FoldingRow;
    bottom->setContentsMargins(0, 6, 0, 0);
    auto* exportButton = new QPushButton("Exportieren …", this);
    connect(exportButton, &QPushButton::clicked, this, std::move(exportSettings));
    auto* importButton = new QPushButton("Importieren …", this);
    connect(importButton, &QPushButton::clicked, this, std::move(importSettings));
    total_ = secondaryText("", 11, this);
    total_->setObjectName("total");
    total_->setWordWrap(false);
    bottom->addWidget(exportButton);
    bottom->addWidget(importButton);
    bottom->addStretch();
    bottom->addWidget(total_);

    return bottom;
}

// Brings the widgets in line with the editor and the document. It can be called again at any time:
// fields and rows that already match are left alone.
void DictionaryEditorView::update() {
    // Filters only when the dictionary has changed, because filter() goes back to the first page
    // and would undo showMore(). A new query or kind does not show in this comparison, so their
    // handlers call filter() themselves.
    if (seen_ != model_.document->dictionary) {
        seen_ = model_.document->dictionary;
        editor_.filter();
    }
    panel_->setVisible(editor_.editorOpen);
    panelTitle_->setText(editor_.editingID ? "Eintrag bearbeiten" : "Neuer Eintrag");
    // Written only when it differs: setText() moves the cursor to the end and drops the field's
    // undo history, which would disturb someone who is typing.
    if (phrase_->text().toStdString() != editor_.phrase) phrase_->setText(qt(editor_.phrase));
    if (replacement_->text().toStdString() != editor_.replacement) replacement_->setText(qt(editor_.replacement));
    validation_->setText(qt(editor_.validation));
    validation_->setVisible(!editor_.validation.empty());
    save_->setEnabled(!platform::foundation::trimmingWhitespaceAndNewlines(editor_.phrase).empty());
    if (search_->text().toStdString() != editor_.query) search_->setText(qt(editor_.query));
    clear_->setVisible(!editor_.query.empty());
    kinds_->button(static_cast<int>(editor_.kind))->setChecked(true);
    count_->setText(qt(editor_.countText()));
    undoBar_->setVisible(editor_.removed.has_value());
    if (editor_.removed) undoText_->setText(qt("„" + editor_.removed->entry.phrase + "“ entfernt"));
    empty_->setVisible(editor_.matches.empty());
    // With 250 matches the button is there at a limit of 100 and 200 and goes at 300.
    more_->setVisible(editor_.limit < editor_.matches.size());
    total_->setText(QString::number(model_.document->dictionary.size()) + " insgesamt");
    rebuildRows();
}

// Works in a fixed order: take the old rows out and note the focus, build the new rows, pass the
// focus on, and only then let go of the old rows.
void DictionaryEditorView::rebuildRows() {
    const std::size_t shown = std::min(editor_.limit, editor_.matches.size());
    std::vector<core::DictionaryEntry> showing(editor_.matches.begin(),
                                               editor_.matches.begin() + static_cast<std::ptrdiff_t>(shown));
    // Rows made anew are new objects to a screen reader, who hears of each: only a change of the
    // entries shown makes them.
    if (showing == shownRows_) return;
    shownRows_ = std::move(showing);
    // The rows are made anew. The focus stays on the same button of the row at the same place, or
    // of the last row when the list got shorter; the rows keep their place in the Tab order.
    std::vector<QWidget*> old;
    // The index of the row and the object name of the focused button in it; the button of the new
    // row is found by that same name.
    std::optional<std::pair<std::size_t, QString>> focused;
    // takeAt() hands over the layout item, which is deleted here, but not the widget in it, which
    // is still needed further down.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget->objectName() == "entry" && widget->isAncestorOf(QApplication::focusWidget())) {
                // `old` holds rows and dividers in turn and this row is not in it yet: with six
                // widgets collected, the row has index 3.
                focused.emplace(old.size() / 2, QApplication::focusWidget()->objectName());
            }
            old.push_back(widget);
        }
        delete item;
    }
    std::vector<QWidget*> rows;
    // The Tab order runs from the undo button through edit and remove of each row. Without it, new
    // buttons would come at the end of the window's order, behind those below the list.
    QWidget* previous = undo_;
    for (const core::DictionaryEntry& entry : shownRows_) {
        auto* row = new QWidget(rows_->parentWidget());
        row->setObjectName("entry");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* edit = new QPushButton(row);
        edit->setObjectName("edit");
        edit->setFlat(true);
        edit->setToolTip("Eintrag bearbeiten");
        // The phrase and its replacement on a line each, as long as the row's room allows.
        auto* text = new QVBoxLayout(edit);
        text->setContentsMargins(0, 10, 0, 10);
        text->setSpacing(0);
        // A button sizes itself by its own text, which it has none of: its lines hold it to their
        // height, at whatever font they are shown in.
        text->setSizeConstraint(QLayout::SetMinimumSize);
        for (const auto& line : entry.replacement ? QStringList{qt(entry.phrase), "→ " + qt(*entry.replacement)}
                                                  : QStringList{qt(entry.phrase)}) {
            auto* shown = new ElidedLabel(1, edit);
            shown->setFullText(line);
            text->addWidget(shown);
        }
        // The button has no text of its own, only labels inside, so a screen reader needs the name
        // set here.
        edit->setAccessibleName(qt(entry.phrase) + (entry.replacement ? " → " + qt(*entry.replacement) : QString()));
        // Captures the entry by value: the loop's reference points into `shownRows_`, which the
        // next rebuild replaces while this row may still exist.
        connect(edit, &QPushButton::clicked, this, [this, entry] {
            editor_.edit(entry);
            update();
            phrase_->setFocus();
        });
        pointerAwareFocus(*edit);
        line->addWidget(edit, 1);
        if (entry.manuallyModified) {
            auto* pencil = new QLabel(row);
            pencil->setObjectName("pencil");
            showSymbol(*pencil, "pencil", secondaryColour(*this), 10);
            pencil->setToolTip("Manuell bearbeitet. Diese Fassung hat beim Wispr-Flow-Import Vorrang.");
            paint(*pencil, secondaryColour(*this));
            line->addWidget(pencil);
        }
        auto* remove = new QToolButton(row);
        remove->setObjectName("remove");
        remove->setAutoRaise(true);
        showSymbol(*remove, "minus.circle", secondaryColour(*this), 14);
        remove->setFixedSize(28, 28);
        remove->setToolTip("Eintrag entfernen");
        // Contains the phrase, so that the remove buttons of the rows can be told apart by name.
        remove->setAccessibleName(qt(entry.phrase + " entfernen"));
        connect(remove, &QToolButton::clicked, this, [this, entry] {
            editor_.remove(entry);
            // update() comes before the announcement, which reads the text that update() puts into
            // `undoText_`.
            update();
            // The undo bar stands above the list: it is told rather than given the focus.
            if (editor_.removed) removal_->announce(undoText_->text() + QString::fromUtf8(". Rückgängig möglich."));
        });
        pointerAwareFocus(*remove);
        line->addWidget(remove);
        QWidget::setTabOrder(previous, edit);
        QWidget::setTabOrder(edit, remove);
        previous = remove;
        rows.push_back(row);
        rows_->addWidget(row);
        auto* divider = new QFrame(rows_->parentWidget());
        divider->setFrameShape(QFrame::HLine);
        rows_->addWidget(divider);
        // A widget made under a parent that is already visible starts out hidden. Showing it now
        // lets its buttons take the focus below.
        row->show();
        divider->show();
    }
    // With the focus at index 4 and three rows left, min(4, 2) picks index 2, the last row. With
    // no row left, the search field takes the focus.
    if (focused) {
        if (rows.empty()) {
            search_->setFocus(Qt::OtherFocusReason);
        } else if (auto* target = rows[std::min(focused->first, rows.size() - 1)]->findChild<QWidget*>(focused->second)) {
            target->setFocus(Qt::OtherFocusReason);
        }
    }
    // One of them may be the sender of the click that led here: they go on the next turn.
    for (auto* widget : old) {
        // The old widgets are out of the layout but still children of the list; without hiding
        // them they would stay drawn over the new rows until they are deleted.
        widget->hide();
        widget->deleteLater();
    }
}

// Only notes that the page was left; the state is dropped in showEvent(), when the page comes
// back.
void DictionaryEditorView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window keeps it.
    if (!event->spontaneous()) left_ = true;
}

void DictionaryEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Clears the mark as it reads it. The first show and the return from a minimised window find
    // it unset and keep the state.
    if (!std::exchange(left_, false)) return;
    // Search, kind, an open editor and a pending undo all go with the old editor.
    editor_ = DictionaryEditor(model_);
    // Needed here because the new editor has no matches yet, and update() filters only when the
    // dictionary differs from `seen_`, which has stayed the same.
    editor_.filter();
    update();
}

// Leaves `editingID` and the typed text in place: the id is needed below to find the row the
// editor was opened for, and the next edit() overwrites both.
void DictionaryEditorView::cancelEdit() {
    editor_.editorOpen = false;
    editor_.validation.clear();
    update();
    // After update() the rows stand for the first `shown` matches in the same order, so an index
    // into `matches` is also the index of a row.
    const std::size_t shown = std::min(editor_.limit, editor_.matches.size());
    for (std::size_t index = 0; editor_.editingID && index < shown; ++index) {
        if (editor_.matches[index].id != *editor_.editingID) continue;
        // Each row is followed by its divider.
        QWidget* row = rows_->itemAt(static_cast<int>(2 * index))->widget();
        row->findChild<QWidget*>("edit")->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Reached for a new entry, and for one that has no row because the filter leaves it out or it
    // lies beyond the limit.
    add_->setFocus(Qt::OtherFocusReason);
}

}  // namespace parlanto::app
