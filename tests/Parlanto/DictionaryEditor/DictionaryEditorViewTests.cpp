/*
 * Drives the dictionary section through its real widgets on an offscreen application and checks
 * both what is shown and what reaches the model. Widgets are found by object name or by visible
 * text, so renaming either breaks the lookups. Entry rows can be replaced whenever the list
 * changes, so the helpers look them up anew and first let pending deletions happen. The later
 * tests follow the keyboard focus, which needs an active window, and the view's state across being
 * hidden and shown.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parlanto/DictionaryEditor/Widgets/DictionaryEditorView.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Typing.hpp"

namespace parlanto::app {
namespace {

// Hidden buttons are passed over, so the same text may exist elsewhere in the view. A miss is
// recorded as a test failure that names the text, and the result is then null.
QPushButton* button(const QWidget& parent, const QString& text) {
    for (auto* candidate : parent.findChildren<QPushButton*>())
        if (candidate->text() == text && candidate->isVisible()) return candidate;
    ADD_FAILURE() << text.toStdString();
    return nullptr;
}

int visibleEntries(const QWidget& view) {
    // Widgets given to `deleteLater()` stay children of the view until this event is delivered;
    // without it, replaced rows could still be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int count = 0;
    for (auto* row : view.findChildren<QWidget*>("entry")) count += row->isVisible();
    return count;
}

TEST(DictionaryEditorView, AddSearchRemoveAndUndoThroughTheWidgets) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    int exports = 0;
    DictionaryEditorView view(model, [&] { ++exports; }, [] {});
    view.resize(700, 900);
    // A widget counts as visible only when its ancestors are shown too, so the visibility checks
    // need this call.
    view.show();
    EXPECT_TRUE(view.findChild<QLabel*>("empty")->isVisible());

    view.findChild<QToolButton*>("add")->click();
    auto* phrase = view.findChild<QLineEdit*>("phrase");
    EXPECT_TRUE(phrase->isVisible());
    // With no phrase typed there is nothing to save.
    EXPECT_FALSE(view.findChild<QPushButton*>("save")->isEnabled());
    type(*phrase, "  Müller ");
    view.findChild<QPushButton*>("save")->click();
    ASSERT_EQ(model.document->dictionary.size(), 1u);
    EXPECT_EQ(model.document->dictionary[0].phrase, "Müller");
    EXPECT_FALSE(phrase->isVisible());
    EXPECT_EQ(visibleEntries(view), 1);

    view.findChild<QToolButton*>("add")->click();
    // The line edit found at the first opening is used again: the panel is hidden and shown, not
    // rebuilt.
    type(*phrase, "Müller");
    view.findChild<QPushButton*>("save")->click();
    EXPECT_EQ(view.findChild<QLabel*>("validation")->text(), "Dieser Eintrag ist bereits vorhanden.");
    button(view, "Abbrechen")->click();

    model.document.modify([](auto& document) {
        // Together with "Müller" this makes 250 entries, of which one page of 100 and then a
        // second one are shown.
        for (int index = 0; index < 249; ++index) document.dictionary.push_back({std::to_string(index), "Wort " + std::to_string(index)});
    });
    EXPECT_EQ(visibleEntries(view), 100);
    button(view, "Weitere Einträge anzeigen")->click();
    EXPECT_EQ(visibleEntries(view), 200);
    // The search field has no name to look for; it is taken as the last line edit in the view's
    // child order, so adding another line edit after it would break this.
    type(*view.findChildren<QLineEdit*>().back(), "MULLER");
    EXPECT_EQ(visibleEntries(view), 1);
    EXPECT_EQ(view.findChild<QLabel*>("count")->text(), "1 Eintrag");

    view.findChild<QToolButton*>("remove")->click();
    EXPECT_EQ(model.document->dictionary.size(), 249u);
    EXPECT_EQ(view.findChild<QLabel*>("undoText")->text(), "„Müller“ entfernt");
    button(view, "Rückgängig")->click();
    // The entry returns to index 0, where it was removed, and not to the end.
    EXPECT_EQ(model.document->dictionary.front().phrase, "Müller");
    EXPECT_FALSE(view.findChild<QLabel*>("undoText")->isVisible());
    // The search is still active here: the total counts the whole dictionary, not the one match.
    EXPECT_EQ(view.findChild<QLabel*>("total")->text(), "250 insgesamt");
    button(view, "Exportieren …")->click();
    EXPECT_EQ(exports, 1);
}

// The row buttons named `name`, top down.
std::vector<QWidget*> rowButtons(const QWidget& view, const char* name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QWidget*> found;
    for (auto* row : view.findChildren<QWidget*>("entry")) {
        if (row->isVisible()) found.push_back(row->findChild<QWidget*>(name));
    }
    // `findChildren` follows the order of the child lists, not the layout, so the rows are sorted
    // by their height in the view.
    std::ranges::sort(found, {}, [&](QWidget* widget) { return widget->mapTo(&view, QPoint()).y(); });
    return found;
}

// Escape in the editor panel throws the edit away and gives the focus back to where it began: the
// entry's row, or the add button for a new entry.
TEST(DictionaryEditorView, EscapeCancelsTheEditAndGivesTheFocusBack) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    model.document.modify([](auto& document) {
        document.dictionary = {{"1", "Anna"}, {"2", "Bert"}, {"3", "Clara"}};
    });
    const auto dictionary = model.document->dictionary;
    DictionaryEditorView view(model, [] {}, [] {});
    view.resize(700, 900);
    view.show();
    view.activateWindow();
    // Lets the activation take effect; `QApplication::focusWidget()` stays null while no window is
    // active.
    QCoreApplication::processEvents();

    // Functions instead of pointers, because the row's button may be a different object after the
    // edit. Index 1 is Bert's row.
    const std::vector<std::pair<std::string, std::function<QWidget*()>>> cases{
        {"an entry", [&] { return rowButtons(view, "edit")[1]; }},
        {"a new entry", [&] { return static_cast<QWidget*>(view.findChild<QToolButton*>("add")); }},
    };
    for (const auto& [edited, opener] : cases) {
        SCOPED_TRACE(edited);
        QWidget* opening = opener();
        // The focus is set by hand because `click()` does not move it, and the view has to know
        // where the edit began.
        opening->setFocus(Qt::TabFocusReason);
        static_cast<QAbstractButton*>(opening)->click();
        auto* phrase = view.findChild<QLineEdit*>("phrase");
        ASSERT_EQ(QApplication::focusWidget(), phrase);
        type(*phrase, "Xaver");
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(phrase, &escape);
        EXPECT_FALSE(view.findChild<QWidget*>("editorPanel")->isVisible());
        EXPECT_EQ(model.document->dictionary, dictionary) << "nothing is saved";
        // The opener is looked up again, so the focus must be on the button that is in the list
        // now.
        EXPECT_EQ(QApplication::focusWidget(), opener());
    }
}

// Removing an entry by keyboard keeps the focus in the list, on the entry that took its place, and
// tells that it can be undone; the entries come after the tool bar and before the file actions.
TEST(DictionaryEditorView, RemovingKeepsTheFocusInTheListAndTellsTheUndo) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    model.document.modify([](auto& document) {
        document.dictionary = {{"1", "Anna"}, {"2", "Bert"}, {"3", "Clara"}};
    });
    DictionaryEditorView view(model, [] {}, [] {});
    view.resize(700, 900);
    view.show();
    view.activateWindow();
    QCoreApplication::processEvents();

    auto removes = rowButtons(view, "remove");
    ASSERT_EQ(removes.size(), 3u);
    removes[1]->setFocus(Qt::TabFocusReason);
    static_cast<QToolButton*>(removes[1])->click();
    // The old pointers may belong to deleted rows, so the list is fetched again. Clara has moved
    // up from index 2 to index 1.
    removes = rowButtons(view, "remove");
    ASSERT_EQ(removes.size(), 2u);
    EXPECT_EQ(QApplication::focusWidget(), removes[1]);
    EXPECT_EQ(removes[1]->accessibleName(), "Clara entfernen");
    const auto* told = view.findChild<Announcement*>();
    ASSERT_NE(told, nullptr);
    EXPECT_TRUE(told->isVisible());
    // Only the beginning is compared; the announcement may go on after it.
    EXPECT_TRUE(told->accessibleName().startsWith(QString::fromUtf8("„Bert“ entfernt")));

    // Removing the last one moves the focus to the one before it.
    static_cast<QToolButton*>(removes[1])->click();
    EXPECT_EQ(QApplication::focusWidget(), rowButtons(view, "remove")[0]);

    // Tab: the undo button, then each entry's edit and remove buttons, then the file actions.
    std::vector<QWidget*> order;
    // Walks the focus chain as Tab would, leaving out widgets that are hidden or do not take Tab.
    // The chain is a ring, so with fewer stops the undo button would come round again and the
    // comparison would fail instead of the loop running on.
    for (QWidget* widget = button(view, "Rückgängig"); order.size() < 4; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) order.push_back(widget);
    }
    // Only Anna's row is left, so its two buttons stand directly between the undo button and the
    // file actions.
    EXPECT_EQ(order, (std::vector<QWidget*>{button(view, "Rückgängig"), rowButtons(view, "edit")[0],
                                            rowButtons(view, "remove")[0], button(view, "Exportieren …")}));
}

// The section left for another one, or with the window closed, and shown again starts afresh: no
// search, every kind, no entry panel nor its half-typed text, no undo bar. What was removed stays so.
TEST(DictionaryEditorView, ShownAgainItStartsAfresh) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    FakeSession session;
    SettingsView window{model, session, [] {}};
    window.resize(900, 900);
    window.show();
    // The section is changed through the model, as navigation elsewhere would do it; the events
    // are processed so that the window has followed before the checks.
    const auto show = [&](SettingsSection section) {
        model.settingsNavigation.set(SettingsNavigation{.section = section});
        QCoreApplication::processEvents();
    };
    DictionaryEditorView* view = nullptr;
    auto& page = window.sectionPage(SettingsSection::dictionary);
    // The page is searched for the view by type. An item without a widget gives null, for which
    // the cast gives null as well, and the loop goes on.
    for (int index = 0; index < page.count() && !view; ++index) {
        view = dynamic_cast<DictionaryEditorView*>(page.itemAt(index)->widget());
    }
    ASSERT_NE(view, nullptr);
    // These pointers are used in both rounds, so the view has to reset its widgets and not replace
    // them.
    auto* search = view->findChildren<QLineEdit*>().back();
    auto* phrase = view->findChild<QLineEdit*>("phrase");
    const auto kind = [&](const QString& label) { return button(*view, label); };

    const std::vector<std::pair<std::string, std::function<void()>>> leavings{
        {"another section", [&] { show(SettingsSection::history); }},
        {"the window closed", [&] { window.hide(); window.show(); }},
    };
    for (const auto& [left, leave] : leavings) {
        SCOPED_TRACE(left);
        // Both rounds start from the same three entries, since the first one leaves only two.
        model.document.modify([](auto& document) {
            document.dictionary = {{"1", "Anna"}, {"2", "KI", "künstliche Intelligenz"}, {"3", "Clara"}};
        });
        show(SettingsSection::dictionary);
        const auto removes = rowButtons(*view, "remove");
        ASSERT_EQ(removes.size(), 3u);
        // The rows are sorted by phrase, Anna, Clara, KI, so index 1 is Clara and not the second
        // entry of the list above.
        static_cast<QToolButton*>(removes[1])->click();
        // Each filter alone hides KI: it has a replacement, and neither of its texts contains an
        // "a". Only Anna is left, and KI comes back below only if both filters are lifted.
        kind(QString::fromUtf8("Wörter"))->click();
        type(*search, "a");
        view->findChild<QToolButton*>("add")->click();
        type(*phrase, "Hal");
        // Makes sure there is something to reset; otherwise the checks after the return would pass
        // on a view that had never changed.
        ASSERT_TRUE(view->findChild<QLabel*>("undoText")->isVisible());
        ASSERT_EQ(visibleEntries(*view), 1);

        leave();
        show(SettingsSection::dictionary);
        EXPECT_EQ(search->text().toStdString(), "");
        EXPECT_FALSE(view->findChild<QToolButton*>("clearSearch")->isVisible());
        EXPECT_TRUE(kind("Alle")->isChecked());
        EXPECT_FALSE(view->findChild<QWidget*>("editorPanel")->isVisible());
        EXPECT_EQ(phrase->text().toStdString(), "");
        EXPECT_FALSE(view->findChild<QLabel*>("undoText")->isVisible());
        EXPECT_EQ(view->findChild<QLabel*>("count")->text(), QString::fromUtf8("2 Einträge"));
        EXPECT_EQ(visibleEntries(*view), 2);
        // Taking the undo bar away must not bring Clara back.
        EXPECT_EQ(model.document->dictionary.size(), 2u) << "the removal stays";
    }
}

}  // namespace
}  // namespace parlanto::app
