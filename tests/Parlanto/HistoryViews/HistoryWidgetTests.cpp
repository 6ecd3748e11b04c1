/*
 * Exercises the history widgets as a user and a screen reader meet them, without real storage
 * timing or a visible desktop. A test usually sets the model's published values, or records
 * dictations through the hand-driven services, lets the view follow, and then reads the widget
 * tree by object name or button text. Work in the services waits for settle() or advance(), row
 * making and focus changes wait for turns of Qt's event loop, and replaced widgets are still found
 * until deleteDropped() runs, so those calls have to come before the assertions that depend on
 * them. The last test leaves the fixture aside and runs the Qt services against the real event
 * loop and clipboard.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include "Parlanto/HistoryViews/Widgets/HistoryDetail.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryMessage.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryRow.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryRows.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryView.hpp"
#include "Parlanto/HistoryViews/Widgets/QtHistoryServices.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "Parlanto/Shell/FocusChain.hpp"
#include "tests/Parlanto/HistoryViews/HistoryViewFixture.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"

namespace parlanto::app {
namespace {

using core::DeliveryStatus;
using core::HistoryEntry;

// Searches the whole subtree, not just direct children. A missing widget is recorded as a failure
// and null is returned: GoogleTest's ASSERT macros need a function that returns void, so this one
// cannot end the test, and a caller that can go on without the widget checks the pointer itself.
template <typename T>
T* child(const QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

class HistoryWidgetTest : public HistoryViewFixture {
protected:
    // Times are counted back from the services' wall clock, in seconds: 0.5 hours ago is wallClock
    // - 1800. A negative value puts the dictation after now, which tests use for one that arrives
    // later. An empty `original` stands for a dictation without a second version.
    HistoryEntry entry(std::string text, double hoursAgo, std::string original = "") const {
        return HistoryEntry(core::DictationResult{{}, std::move(text), std::move(original), false, 4, true},
                            services.wallClock - hoursAgo * 3600, core::TextStyle::original, "org.gnome.TextEditor",
                            "Texteditor", DeliveryStatus::confirmed, false, std::nullopt);
    }
    // `count` dictations half an hour apart, newest first.
    std::vector<HistoryEntry> entries(int count) const {
        std::vector<HistoryEntry> made;
        // With half-hour steps even a list of 50 reaches 49 * 0.5 = 24.5 hours back, so longer
        // lists cover more than one day and get several day titles.
        for (int index = 0; index < count; ++index) made.push_back(entry("Diktat " + std::to_string(index), index * 0.5));
        return made;
    }
    // A view shown in `page`, which scrolls it as the settings window's page does.
    HistoryView& inPage(QScrollArea& page) {
        // The scroll area takes ownership of the view in setWidget(), so the returned reference is
        // good only as long as `page` lives. Being resizable, the page gives the view its own
        // width, and the view grows in height as rows are made.
        auto* view = new HistoryView(model);
        page.setWidgetResizable(true);
        page.setWidget(view);
        page.resize(720, 640);
        page.show();
        return *view;
    }
    // Lets `view` make the rows its page shows, a row a turn.
    static void settle(const HistoryView& view) {
        // Stops at the first turn that adds no row. `made` starts at 0, so without `guard > 0` a
        // view that has not made its first row yet would count as settled after one turn. The
        // limit of 1000 turns keeps a list that goes on growing from hanging the test.
        for (std::size_t made = 0, guard = 0; guard < 1000; ++guard) {
            QApplication::processEvents();
            if (guard > 0 && view.rows().rows().size() == made) return;
            made = view.rows().rows().size();
        }
    }
    static QPushButton* loadMoreButton(const QWidget& view) {
        // Found by its visible text, so a changed label has to be changed here too. The null
        // return goes with a recorded failure.
        for (auto* button : view.findChildren<QPushButton*>())
            if (button->text() == "Weitere Diktate anzeigen") return button;
        ADD_FAILURE() << "no button \"Weitere Diktate anzeigen\"";
        return nullptr;
    }
};

// One view goes through its states in turn, each built on the one before: empty, empty in another
// collection, loading, a list with more to load, and a list loaded whole.
TEST_F(HistoryWidgetTest, ListShowsCountEmptyStatesLoadingAndLoadMore) {
    HistoryView view(model);
    view.resize(720, 640);
    view.show();
    auto* empty = child<QWidget>(view, "empty");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(child<QLabel>(*empty, "title")->text(), "Dein nächstes Diktat bleibt hier erreichbar.");
    EXPECT_EQ(child<QLabel>(view, "count")->text(), "0 Diktate");
    EXPECT_FALSE(child<QProgressBar>(view, "loading")->isVisible());
    saveScreenshot(view, "history-empty");
    // The empty state has one action, which leads to the dictation settings. It belongs to the
    // first empty state: below, with the trash chosen, the same button is hidden and the title
    // changes.
    empty->findChild<QPushButton*>()->click();
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::dictation);

    model.historyCollection.set(HistoryCollection::trash);
    EXPECT_EQ(child<QLabel>(*empty, "title")->text(), "Keine passenden Diktate");
    EXPECT_FALSE(empty->findChild<QPushButton*>()->isVisible());

    // While a read is under way an empty list says nothing about the result, so the progress bar
    // takes the place of the empty state although there are still no rows.
    model.historyLoading.set(true);
    EXPECT_FALSE(empty->isVisible());
    EXPECT_TRUE(view.rows().rows().empty());
    EXPECT_TRUE(child<QProgressBar>(view, "loading")->isVisible());

    // The button depends on loaded against total: 50 of 51 shows it, 50 of 50 hides it. A read
    // under way merely disables it, so that it keeps its place but cannot ask for a second page
    // meanwhile.
    model.historyEntries.set(entries(50));
    model.historyTotal.set(51);
    auto* loadMore = loadMoreButton(view);
    EXPECT_EQ(child<QLabel>(view, "count")->text(), "51 Diktate");
    EXPECT_TRUE(loadMore->isVisible());
    EXPECT_FALSE(loadMore->isEnabled());
    model.historyLoading.set(false);
    EXPECT_TRUE(loadMore->isEnabled());
    saveScreenshot(view, "history-list");
    model.historyTotal.set(50);
    EXPECT_FALSE(loadMore->isVisible());
}

// "Weitere Diktate anzeigen" stands below the rows: Tab reaches it after the last row, also once
// scrolling has made the rows of the next batch.
TEST_F(HistoryWidgetTest, LoadMoreFollowsTheLastRowByTab) {
    QScrollArea page;
    auto& view = inPage(page);
    model.historyEntries.set(entries(60));
    model.historyTotal.set(80);
    auto* loadMore = loadMoreButton(view);
    ASSERT_NE(loadMore, nullptr);
    ASSERT_TRUE(loadMore->isVisible());
    // Part of the case: the button must follow the last row made so far, while others of the 60
    // entries have no row yet. If the rows were there from the start, the check after scrolling
    // would repeat this one.
    ASSERT_LT(view.rows().rows().size(), 60u);
    EXPECT_EQ(focusableBefore(*loadMore), lastFocusableIn(view.rows()));

    auto* scrollBar = page.verticalScrollBar();
    // Rows are made for what the page shows, and new rows raise the scroll bar's maximum. One jump
    // to the end is therefore not enough: each round lets the rows be made and then scrolls to the
    // new end.
    for (int guard = 0; guard < 20 && view.rows().rows().size() < 60; ++guard) {
        settle(view);
        scrollBar->setValue(scrollBar->maximum());
    }
    ASSERT_EQ(view.rows().rows().size(), 60u);
    EXPECT_EQ(focusableBefore(*loadMore), lastFocusableIn(view.rows()));
}

// A list that goes on as it began (a longer period, a further page) or ends earlier (a shorter
// period) keeps the rows it begins with, with their dividers where their days go on; a row takes
// its entry's new marks. Made anew, each row would be told to a screen reader again.
TEST_F(HistoryWidgetTest, TheRowsAListBeginsWithStay) {
    std::vector<HistoryEntry> month;
    for (int day = 0; day < 3; ++day) {
        // Three days with three dictations each, at 0, 0.5 and 1 hour before the same time of day.
        // Dividers stand between the rows of one day, so this gives 9 rows, 3 day titles and 3 * 2
        // = 6 dividers.
        for (int index = 0; index < 3; ++index) month.push_back(entry("Diktat", day * 24 + index * 0.5));
    }
    HistoryRows rows(model, [](const HistoryEntry&) {}, nullptr);
    rows.setEntries(month);
    rows.show();
    // A copy of the row pointers, kept to compare identity later. Rows dropped by a shorter list
    // are deleted, so the pointers past the kept ones must not be dereferenced or expected again.
    const auto made = rows.rows();
    ASSERT_EQ(made.size(), 9u);
    // Removed titles and dividers stay children until their deferred deletion has run, and
    // findChildren() would still count them.
    const auto shown = [&](std::size_t days, std::size_t dividers) {
        deleteDropped();
        EXPECT_EQ(rows.findChildren<QLabel*>("dayTitle").size(), days);
        EXPECT_EQ(rows.findChildren<QFrame*>("divider").size(), dividers);
    };
    shown(3, 6);

    // The cut falls inside the second day: 3 rows of the first and 1 of the second leave 2 titles,
    // and the 2 dividers of the first day, as a single row needs none.
    const std::vector<HistoryEntry> week(month.begin(), month.begin() + 4);
    rows.setEntries(week);
    EXPECT_EQ(rows.rows(), std::vector(made.begin(), made.begin() + 4));
    shown(2, 2);
    rows.setEntries(std::vector(month.begin(), month.begin() + 3));
    EXPECT_EQ(rows.rows(), std::vector(made.begin(), made.begin() + 3));
    shown(1, 2);

    auto favourite = month;
    favourite[1].favorite = true;
    rows.setEntries(favourite);
    ASSERT_EQ(rows.rows().size(), 9u);
    // Only the first three are compared with the old pointers. The two shorter lists dropped the
    // rest, which are made anew here.
    EXPECT_EQ(std::vector(rows.rows().begin(), rows.rows().begin() + 3), std::vector(made.begin(), made.begin() + 3));
    deleteDropped();
    EXPECT_NE(rows.rows()[1]->findChild<QToolButton*>("star.fill"), nullptr);
    shown(3, 6);

    // A new dictation on top: the days' titles and dividers follow.
    auto newer = favourite;
    // It goes on top because of its place in the list: its time, six minutes back, is earlier than
    // that of the entry below it. The first day now has 4 rows and 3 dividers, which with 2 and 2
    // for the other days makes 7.
    newer.insert(newer.begin(), entry("Neu", 0.1));
    rows.setEntries(newer);
    ASSERT_EQ(rows.rows().size(), 10u);
    EXPECT_EQ(rows.rows()[0]->entry().text, "Neu");
    shown(3, 7);
}

// The list changes while the keyboard focus is on one of its rows, scrolled down some way: ten
// dictations come on top one by one, then the focused row and two others go to the trash. After
// each change every row stands in the list's order under its day, each day once, read in that order,
// and the focus is on the row it was on, or, where that row went, on the row in its place.
TEST_F(HistoryWidgetTest, TheListChangesInOnePassUnderTheFocus) {
    QScrollArea page;
    auto& view = inPage(page);
    page.activateWindow();
    std::vector<HistoryEntry> list = entries(120);
    model.historyTotal.set(200);
    model.historyEntries.set(list);
    auto* scrollBar = page.verticalScrollBar();
    for (int guard = 0; guard < 10 && view.rows().rows().size() < 30; ++guard) {
        settle(view);
        scrollBar->setValue(scrollBar->maximum());
    }
    ASSERT_GE(view.rows().rows().size(), 30u);
    // The thirteenth row has rows above and below it, so insertions on top shift it and a removal
    // leaves a successor to take the focus.
    view.rows().rows()[12]->stops().front()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();

    // The focus sits on a widget inside the row, its text or a button, so the row is found as the
    // ancestor of the focus widget. Null means that the focus is on none of the rows made.
    const auto focusedRow = [&]() -> HistoryRow* {
        for (auto* row : view.rows().rows()) {
            if (row->isAncestorOf(QApplication::focusWidget())) return row;
        }
        return nullptr;
    };
    const auto expectWhole = [&](const std::string& when) {
        // Both steps come first: a list still making rows, or old widgets awaiting deletion, would
        // make the counts and the reading order below wrong. The rows made are the beginning of
        // `list`, which is why they can be compared index by index.
        settle(view);
        deleteDropped();
        const auto& rows = view.rows().rows();
        ASSERT_GE(rows.size(), HistoryRows::batch) << when;
        std::vector<QWidget*> days;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            EXPECT_EQ(rows[index]->entry().id, list[index].id) << when << ": row " << index;
            EXPECT_TRUE(rows[index]->isVisibleTo(&view)) << when << ": row " << index;
            // Rows of one day share a parent widget, so a new parent starts a new day. A day split
            // in two would appear as A, B, A: three runs here, and a duplicate once the list is
            // sorted further down.
            if (days.empty() || days.back() != rows[index]->parentWidget()) days.push_back(rows[index]->parentWidget());
        }
        EXPECT_EQ(static_cast<int>(days.size()), view.rows().findChildren<QLabel*>("dayTitle").size()) << when;
        // A screen reader reads the rows in the order of the widgets' children.
        std::vector<QWidget*> read;
        // findChildren() walks the tree in child order, depth first. Filtered to the rows, it
        // gives the order in which they are read, which can differ from their order on the screen
        // if a new row was added as the last child but laid out on top.
        for (auto* widget : view.rows().findChildren<QWidget*>()) {
            if (std::ranges::find(rows, widget) != rows.end()) read.push_back(widget);
        }
        EXPECT_EQ(read, std::vector<QWidget*>(rows.begin(), rows.end())) << when << ": read out of order";
        std::ranges::sort(days);
        // std::ranges::unique returns the leftover tail, which is empty exactly when no neighbours
        // were equal. That finds repeats only because the days were sorted just before.
        EXPECT_EQ(std::ranges::unique(days).begin(), days.end()) << when << ": a day shown twice";
        ASSERT_NE(focusedRow(), nullptr) << when << ": the focus left the list";
    };
    for (int made = 0; made < 10; ++made) {
        HistoryRow* before = focusedRow();
        // Each one is 36 seconds later than the last (0.01 hours), starting 36 seconds after now,
        // so list order and time order agree.
        list.insert(list.begin(), entry("Neu " + std::to_string(made), -0.01 * (made + 1)));
        model.historyEntries.set(list);
        expectWhole("after dictation " + std::to_string(made + 1));
        EXPECT_EQ(focusedRow(), before) << "the focused row stays";
    }
    for (int trashed = 0; trashed < 3; ++trashed) {
        // The index has to be taken before the change. After the erase `list[at]` is the entry
        // that followed the focused one, and its row is where the focus is expected.
        const auto at = static_cast<std::size_t>(std::ranges::find(view.rows().rows(), focusedRow()) -
                                                 view.rows().rows().begin());
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
        model.historyEntries.set(list);
        expectWhole("after trash " + std::to_string(trashed + 1));
        EXPECT_EQ(focusedRow()->entry().id, list[at].id) << "the focus is on the row in its place";
    }
    // The last row trashed, the focus stays in the section.
    list.clear();
    model.historyEntries.set(list);
    QApplication::processEvents();
    EXPECT_TRUE(view.isAncestorOf(QApplication::focusWidget()));
}

// A new period is told once the list has made the rows its page shows, a row a turn, however
// long that takes: a screen reader reads it when the application is at rest again.
TEST_F(HistoryWidgetTest, ANewPeriodIsToldOnceItsRowsAreMade) {
    QScrollArea page;
    auto& view = inPage(page);
    page.activateWindow();
    auto* picker = view.findChild<QComboBox*>("period");
    picker->setFocus(Qt::TabFocusReason);
    settle(view);
    ASSERT_TRUE(picker->hasFocus());
    // The announcement belongs to the period picker, and the test reads its state from its
    // visibility: hidden means nothing is being told.
    const auto* told = picker->findChild<Announcement*>();
    ASSERT_NE(told, nullptr);
    // The values change in the order of a reload: loading starts, the period changes, the result
    // arrives, loading ends. None of this makes the rows at once, as they need turns of the event
    // loop.
    model.historyLoading.set(true);
    model.historyPeriod.set(HistoryPeriod::month);
    model.historyTotal.set(60);
    model.historyEntries.set(entries(60));
    model.historyLoading.set(false);
    // Longer than the announcement waits for the change to settle, with the next rows still to make.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A single call, not settle(): by now the announcement's wait has run out, but the rows are
    // not done. The assertion after it makes sure of that, because with a full batch already made,
    // a hidden announcement would prove nothing.
    QApplication::processEvents();
    ASSERT_LT(view.rows().rows().size(), HistoryRows::batch);
    EXPECT_TRUE(told->isHidden()) << "told while its rows were made";
    QElapsedTimer waited;
    waited.start();
    while (told->isHidden() && waited.elapsed() < 10'000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Told by the text of the choice, and not before at least one batch of rows stands. The loop
    // above ends after ten seconds at the latest, so an announcement that does not come fails here
    // instead of hanging.
    EXPECT_EQ(told->text(), "30 Tage");
    EXPECT_GE(view.rows().rows().size(), HistoryRows::batch);
}

// By the keyboard on a row of a long list: Page Down, End, Page Up and Home move the focus to a row
// that the page shows, a page on, to the last row made, a page back and to the first; the menu key
// opens the row's menu, where Down chooses its first item; the days' titles are read as headings.
TEST_F(HistoryWidgetTest, KeysOnARowMoveTheFocusWithThePage) {
    QScrollArea page;
    auto& view = inPage(page);
    page.activateWindow();
    model.historyTotal.set(120);
    model.historyEntries.set(entries(120));
    settle(view);
    // A reference, not a copy, so that the helpers below also see the rows that paging makes
    // later.
    const auto& rows = view.rows().rows();
    ASSERT_GE(rows.size(), HistoryRows::batch);
    rows.front()->stops().front()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const auto focusedRow = [&]() -> std::ptrdiff_t {
        for (std::size_t index = 0; index < rows.size(); ++index) {
            if (rows[index]->isAncestorOf(QApplication::focusWidget())) return static_cast<std::ptrdiff_t>(index);
        }
        return -1;
    };
    // Sends the key to whatever has the focus, then settles, since moving on can bring further
    // rows into being. It returns the index of the row now focused. If the focus left the rows, it
    // records a failure and returns the old index, so the test can go on.
    const auto press = [&](Qt::Key key, const std::string& name) {
        const auto before = focusedRow();
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
        settle(view);
        const auto now = focusedRow();
        EXPECT_NE(now, -1) << name << ": the focus left the rows";
        if (now < 0) return before;
        // The row's rectangle in the viewport's coordinates. Overlapping the viewport is enough: a
        // row cut off at the edge counts as shown.
        const QRect shown(rows[static_cast<std::size_t>(now)]->mapTo(page.viewport(), QPoint()),
                          rows[static_cast<std::size_t>(now)]->size());
        EXPECT_TRUE(page.viewport()->rect().intersects(shown)) << name << ": row " << now << " is out of view";
        return now;
    };
    const auto down = press(Qt::Key_PageDown, "Page Down");
    // More than one row on, which tells a page from a single step. The same holds for Page Up
    // below, which must pass more than one row and yet stop short of the first.
    EXPECT_GT(down, 1);
    EXPECT_GT(page.verticalScrollBar()->value(), 0);
    const auto last = press(Qt::Key_End, "End");
    EXPECT_GT(last, down);
    const auto up = press(Qt::Key_PageUp, "Page Up");
    EXPECT_LT(up, last - 1);
    EXPECT_GT(up, 0);
    EXPECT_EQ(press(Qt::Key_Home, "Home"), 0);

    // sendEvent() returns once the event is handled, so the menu has to be opened without waiting
    // for a choice: one that blocked until it closed would stop the test here. It is then found as
    // a child of its row.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(10, 10), QPoint(10, 10));
    QApplication::sendEvent(rows.front()->stops().front(), &menuKey);
    auto* menu = rows.front()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QKeyEvent firstItem(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(menu, &firstItem);
    ASSERT_NE(menu->activeAction(), nullptr);
    EXPECT_EQ(menu->activeAction()->text(), "Text öffnen");
    menu->close();

    for (auto* title : view.findChildren<QLabel*>("dayTitle")) {
        const auto* read = QAccessible::queryAccessibleInterface(title);
        EXPECT_EQ(read->role(), QAccessible::Heading);
        EXPECT_EQ(read->text(QAccessible::Name), title->text());
    }
}

// The numbers of list reads add up over the test: one for the typed text, one for clearing it, one
// for the collection and one for the period. The first two need 0.18 seconds of the services'
// clock to pass, the others come with settle() alone.
TEST_F(HistoryWidgetTest, SearchIsDebouncedAndFiltersReloadAtOnce) {
    HistoryView view(model);
    view.show();
    auto* search = view.findChild<QLineEdit*>();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(search, &key);
    EXPECT_EQ(model.historyQuery.get(), "a");
    EXPECT_TRUE(child<QToolButton>(view, "clearSearch")->isVisible());
    services.settle();
    EXPECT_TRUE(store->listReads.empty()) << "typing waits for the debounce";
    services.advance(0.18);
    EXPECT_EQ(store->listReads.size(), 1u);

    child<QToolButton>(view, "clearSearch")->click();
    EXPECT_EQ(search->text(), "");
    EXPECT_FALSE(child<QToolButton>(view, "clearSearch")->isVisible());
    services.advance(0.18);
    EXPECT_EQ(store->listReads.size(), 2u);

    for (auto* button : view.findChildren<QPushButton*>())
        if (button->text() == "Favoriten") button->click();
    EXPECT_EQ(model.historyCollection.get(), HistoryCollection::favorites);
    services.settle();
    EXPECT_EQ(store->listReads.size(), 3u) << "no debounce for the collection";
    // Emits the signal Qt sends when a user picks an item. Changing the index from code would not
    // emit it.
    child<QComboBox>(view, "period")->activated(2);
    EXPECT_EQ(model.historyPeriod.get(), HistoryPeriod::month);
    services.settle();
    EXPECT_EQ(store->listReads.size(), 4u);
}

// The order of precedence is a failed save, then a failed read, then the note that history is off,
// and with none of them the message is hidden. Closing the save failure uncovers the read failure,
// which offers no close button. The test calls update() itself after changing the model.
TEST_F(HistoryWidgetTest, MessageShowsTheSaveFailureFirstAndTheSwitchedOffNote) {
    QWidget host;
    HistoryMessage message(model, &host);
    host.show();
    EXPECT_FALSE(message.isVisible());
    model.historyError.set("Lesefehler");
    model.historySaveError.set("Speicherfehler");
    message.update();
    EXPECT_EQ(child<QLabel>(message, "message")->text(), "Speicherfehler");
    child<QToolButton>(message, "close")->click();
    message.update();
    EXPECT_EQ(child<QLabel>(message, "message")->text(), "Lesefehler");
    EXPECT_FALSE(child<QToolButton>(message, "close")->isVisible());

    model.historyError.set(std::nullopt);
    model.document.modify([](auto& document) { document.settings.historyEnabled = false; });
    message.update();
    EXPECT_EQ(child<QLabel>(message, "message")->text(), "Verlauf für neue Diktate ausgeschaltet");
    message.findChild<QPushButton*>()->click();
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::privacy);
}

// A failed save's line above the settings window's history and statistics, at the widths the window takes: its
// text gets the height of all its lines at its width, also where they are more than the close button
// beside it is high.
TEST_F(HistoryWidgetTest, TheSaveFailuresLinesShowWholeInTheSettingsWindow) {
    // The failure comes about as in use: a store that refuses the write, a dictation recorded, and
    // the services run until the model holds the save error.
    store->failing = true;
    model.recordHistory(core::DictationResult{{}, "verloren", "", false, 2, true},
                        {services.wallClock - 10, core::TextStyle::original, "org.example.mail", "Mail", true},
                        DeliveryStatus::confirmed);
    services.settle();
    ASSERT_TRUE(model.historySaveError.get());
    FakeSession session;
    SettingsView settings{model, session, [] {}};
    settings.show();
    for (const auto section : {SettingsSection::history, SettingsSection::statistics}) {
        model.settingsNavigation.set(SettingsNavigation{.section = section});
        QApplication::processEvents();
        const HistoryMessage* message = nullptr;
        for (auto* widget : settings.findChildren<QWidget*>()) {
            // The window can hold messages on pages that are not shown, so the visible one is
            // taken.
            if (auto* found = dynamic_cast<HistoryMessage*>(widget); found && found->isVisible()) message = found;
        }
        ASSERT_NE(message, nullptr) << rawValue(section);
        const auto* text = child<QLabel>(*message, "message");
        const auto* close = child<QToolButton>(*message, "close");
        // Counts the widths at which the text needs more height than the close button. With none
        // of them the height check would pass merely because the button keeps the line tall
        // enough, so the final expectation demands at least one.
        int beyondTheButton = 0;
        for (int width = 640; width <= 1600; width += 8) {
            settings.resize(width, 700);
            QApplication::processEvents();
            // Asked for the width the label really got, not the window's: what the margins and the
            // button take away decides how many lines there are.
            const int needed = text->heightForWidth(text->width());
            if (needed > close->height()) ++beyondTheButton;
            ASSERT_GE(text->height(), needed)
                << rawValue(section) << ", window " << width << " wide, text " << text->width() << " wide";
        }
        EXPECT_GT(beyondTheButton, 0) << rawValue(section) << ": no width puts the text beyond the button's height";
    }
}

// Resized across its widths, either way and at several heights, the overview settles each time, and
// it takes its wide arrangement once at a width and keeps it wider, its compact one narrower.
TEST_F(HistoryWidgetTest, TheOverviewSettlesAtEveryWidthOfTheSettingsWindow) {
    for (int index = 0; index < 6; ++index) {
        model.recordHistory(core::DictationResult{{}, "Ein Diktat mit ein paar Wörtern " + std::to_string(index), "",
                                                  false, 2, true},
                            {services.wallClock - 600.0 * index, core::TextStyle::original, "org.example.mail", "Mail",
                             true},
                            DeliveryStatus::confirmed);
    }
    store->failing = true;
    model.recordHistory(core::DictationResult{{}, "verloren", "", false, 2, true},
                        {services.wallClock - 10, core::TextStyle::original, "org.example.mail", "Mail", true},
                        DeliveryStatus::confirmed);
    services.settle();
    FakeSession session;
    SettingsView settings{model, session, [] {}};
    settings.show();
    // Reached from the history, whose page shows its scroll bar only where it scrolls.
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::history});
    QApplication::processEvents();
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::overview});
    QApplication::processEvents();
    const auto* column = settings.findChild<QWidget*>("usageColumn");
    ASSERT_NE(column, nullptr);
    for (const int height : {420, 700, 1000}) {
        // The widths go up and then down again, 121 steps each way, so that an arrangement
        // depending on where the resizing came from shows up.
        std::vector<int> widths;
        for (int width = 640; width <= 1600; width += 8) widths.push_back(width);
        for (int width = 1600; width >= 640; width -= 8) widths.push_back(width);
        std::optional<int> firstWide;
        std::optional<int> lastCompact;
        for (const int width : widths) {
            settings.resize(width, height);
            QApplication::processEvents();
            if (column->isVisible()) {
                // The narrowest wide width and the widest compact one, over both directions. If
                // the view turned wide at 1000 while growing but stayed wide down to 960 while
                // shrinking, these would be 960 and 992, and the comparison below would fail.
                firstWide = std::min(firstWide.value_or(width), width);
            } else {
                lastCompact = std::max(lastCompact.value_or(width), width);
            }
        }
        ASSERT_TRUE(firstWide && lastCompact) << height;
        EXPECT_GT(*firstWide, *lastCompact) << "window " << height << " high: wide at " << *firstWide
                                            << ", compact at " << *lastCompact;
    }
}

// Each failure the line shows is told, the same one again too (an action that failed once more);
// nothing is told while the line is out of sight, and what was told is withdrawn once the failure
// clears.
TEST_F(HistoryWidgetTest, MessageTellsEachFailureItShows) {
    QWidget host;
    HistoryMessage message(model, &host);
    auto* told = message.findChild<Announcement*>();
    ASSERT_NE(told, nullptr);
    // Sets the failure, lets the message take it up and gives the announcement its turn of the
    // event loop, so that its state can be read right after.
    const auto fail = [&](Published<std::optional<std::string>>& field, std::optional<std::string> text) {
        field.set(std::move(text));
        message.update();
        QApplication::processEvents();
    };
    fail(model.historyError, "Lesefehler");
    host.show();
    QApplication::processEvents();
    EXPECT_TRUE(told->isHidden()) << "told while out of sight";
    fail(model.historyError, "Lesefehler");
    EXPECT_TRUE(told->isVisible());
    EXPECT_EQ(told->text(), "Lesefehler");
    // Hidden by hand, so that a visible announcement after the next failure can only come from
    // being told again, although the text is the same.
    told->hide();
    fail(model.historyError, "Lesefehler");
    EXPECT_TRUE(told->isVisible()) << "the same failure again is not told";
    fail(model.historySaveError, "Speicherfehler");
    EXPECT_EQ(told->text(), "Speicherfehler");
    // Cleared without an update, so that the single update in the next line finds both failures
    // gone. Otherwise the read failure would come into view in between and be told.
    model.historySaveError.set(std::nullopt);
    fail(model.historyError, std::nullopt);
    EXPECT_TRUE(told->isHidden()) << "a cleared failure is still told";
}

TEST_F(HistoryWidgetTest, RowsAreMadeLazilyWithDividersAndAMovingCopyMark) {
    std::vector<HistoryEntry> entries;
    for (int index = 0; index < 10'000; ++index) entries.push_back(entry("Diktat", index * 0.1));
    HistoryRows rows(model, [](const HistoryEntry&) {}, nullptr);
    rows.setEntries(entries);
    // Setting 10,000 entries makes one batch of rows, and a call of buildMore() makes the next, so
    // the cost of a long history does not fall on opening it.
    EXPECT_EQ(rows.rows().size(), HistoryRows::batch);
    EXPECT_TRUE(rows.buildMore());
    EXPECT_EQ(rows.rows().size(), 2 * HistoryRows::batch);

    std::optional<HistoryEntry> opened;
    HistoryRows three(model, [&](const HistoryEntry& chosen) { opened = chosen; }, nullptr);
    const std::string longText = "eins\nzwei\ndrei\nvier\nfünf";
    three.setEntries({entry(longText, 1), entry("b", 2, "B original"), entry("c", 3)});
    EXPECT_EQ(three.findChildren<QFrame*>("divider").size(), 2);
    three.show();
    HistoryRow& first = *three.rows()[0];
    const auto* text = child<QLabel>(first, "text");
    // The row shows three of the five lines and an ellipsis, while the label's accessible name and
    // that of the row's opening control keep the text to its end.
    EXPECT_EQ(text->text().toStdString(), "eins\nzwei\ndrei…");
    EXPECT_EQ(text->accessibleName().toStdString(), longText);
    EXPECT_NE(child<QWidget>(first, "open")->accessibleName().indexOf("fünf"), -1);
    first.run(HistoryAction::open);
    EXPECT_EQ(opened->text, longText);
    EXPECT_EQ(three.rows()[1]->menuItems()[2].title, "Original kopieren");

    // Copying marks the row by turning its copy button into a checkmark when the rows are updated.
    // The second copy must take the mark from the first row. Without deleteDropped() the replaced
    // button would still be found there.
    child<QToolButton>(first, "doc.on.doc")->click();
    three.updateRows();
    deleteDropped();
    EXPECT_NE(first.findChild<QToolButton*>("checkmark"), nullptr);
    child<QToolButton>(*three.rows()[2], "doc.on.doc")->click();
    three.updateRows();
    deleteDropped();
    EXPECT_EQ(first.findChild<QToolButton*>("checkmark"), nullptr);
    EXPECT_NE(three.rows()[2]->findChild<QToolButton*>("checkmark"), nullptr);
    EXPECT_EQ(services.clipboard, "c");
    saveScreenshot(three, "history-rows");
}

// Each row's buttons follow its text in the Tab order, also after they were made anew; the focus
// stays on the button pressed when the row redraws.
TEST_F(HistoryWidgetTest, EachRowsButtonsFollowItInTheTabOrderAndKeepTheFocus) {
    HistoryRows rows(model, [](const HistoryEntry&) {}, nullptr);
    rows.setEntries({entry("a", 1), entry("b", 2), entry("c", 3)});
    rows.show();
    rows.activateWindow();
    QCoreApplication::processEvents();
    HistoryRow& second = *rows.rows()[1];
    second.findChild<QToolButton*>("doc.on.doc")->setFocus(Qt::TabFocusReason);
    // The click leads to a new button in the place of the focused one when the rows are updated,
    // so the focus has to be handed on, or the keyboard user would lose their place.
    second.findChild<QToolButton*>("doc.on.doc")->click();
    rows.updateRows();
    deleteDropped();
    auto* copied = second.findChild<QToolButton*>("checkmark");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), copied);

    // Tab from the first row's text: each row's text, then its buttons, row by row.
    std::size_t stops = 0;
    for (auto* row : rows.rows()) stops += 1 + row->findChildren<QToolButton*>().size();
    std::vector<std::pair<std::size_t, QString>> order;
    // Follows Qt's focus chain, a ring through the window's widgets. What Tab skips is passed
    // over, and what lies outside the rows is not counted. The walk ends once as many stops are
    // collected as the rows have, one for each text and one for each tool button.
    for (QWidget* widget = child<QWidget>(*rows.rows()[0], "open"); order.size() < stops; widget = widget->nextInFocusChain()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisible()) continue;
        for (std::size_t index = 0; index < rows.rows().size(); ++index) {
            if (rows.rows()[index]->isAncestorOf(widget)) order.emplace_back(index, widget->objectName());
        }
    }
    ASSERT_EQ(order.size(), stops);
    for (std::size_t index = 0; index < order.size(); ++index) {
        const bool startsRow = index == 0 || order[index].first != order[index - 1].first;
        // The text control must open a row's run and appear nowhere else in it. Together with row
        // numbers that do not go back, this rules out buttons of one row standing among those of
        // another.
        EXPECT_EQ(order[index].second == "open", startsRow) << index;
        if (index > 0) EXPECT_GE(order[index].first, order[index - 1].first) << index;
    }
}

// Return presses a row's own buttons as Space does: the favourite mark goes on and off, and the
// text is copied.
TEST_F(HistoryWidgetTest, ReturnPressesARowsButtons) {
    const HistoryEntry stored = entry("Hallo Welt", 1);
    // The qualified name calls the base class's insert directly, whatever RecordingHistoryStore
    // adds to it. The model then gets the entry by reading the store.
    store->HistoryStore::insert(stored);
    model.refreshHistory(false, false);
    services.settle();
    HistoryRows rows(model, [](const HistoryEntry&) {}, nullptr);
    rows.setEntries(model.historyEntries.get());
    rows.show();
    rows.activateWindow();
    QCoreApplication::processEvents();
    // This reference has to outlast the setEntries() calls below. It does because a list that
    // begins with the same entry keeps that entry's row and just gives it the new marks.
    HistoryRow& row = *rows.rows().front();
    const auto pressReturn = [&](const char* button) {
        // Looked up again for each press: the redraw replaces the buttons, and the favourite
        // button's name changes between "star" and "star.fill" with its state.
        auto* pressed = child<QToolButton>(row, button);
        if (!pressed) return;
        pressed->setFocus(Qt::TabFocusReason);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(pressed, &enter);
        services.settle();
        rows.setEntries(model.historyEntries.get());
        deleteDropped();
    };
    pressReturn("star");
    EXPECT_TRUE(row.entry().favorite);
    pressReturn("star.fill");
    EXPECT_FALSE(row.entry().favorite);
    pressReturn("doc.on.doc");
    EXPECT_EQ(services.clipboard, "Hallo Welt");
}

// Window titles and dictations come from other applications: markup in them is text, never
// formatting or an image loaded from this machine.
TEST_F(HistoryWidgetTest, DetailAndRowsShowMarkupFromOtherApplicationsAsWritten) {
    HistoryEntry marked = entry("<h1>GroÃ</h1><img src=\"file:///etc/hostname\">", 1);
    marked.appName = "<b>Mail</b> <img src=\"/usr/share/pixmaps/debian-logo.png\">";
    HistoryDetail detail(model, marked, nullptr);
    HistoryRow row(model, marked, [] {}, nullptr);
    int shown = 0;
    for (const QWidget* view : {static_cast<QWidget*>(&detail), static_cast<QWidget*>(&row)}) {
        for (const auto* label : view->findChildren<QLabel*>()) {
            // A label interprets markup if it is set to rich text, or if it is left to guess and
            // Qt's own guess for this text is rich. Plain text passes whatever it contains.
            const bool rendersMarkup = label->textFormat() == Qt::RichText ||
                                       (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
            EXPECT_FALSE(rendersMarkup) << label->text().toStdString();
            // Counts the labels that hold the markup as written. Without the count the test would
            // also pass if the views left these texts out.
            if (label->text().contains("<b>Mail</b>") || label->text().contains("<h1>")) ++shown;
        }
    }
    EXPECT_GE(shown, 2);
}

TEST_F(HistoryWidgetTest, DetailSizesToItsTextAndClosesAfterTrash) {
    HistoryDetail plain(model, entry("Kurz.", 1), nullptr);
    EXPECT_EQ(plain.size(), QSize(570, 300));
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(&plain)->text(QAccessible::Name).isEmpty())
        << "screen readers name the dialog by its title";
    EXPECT_EQ(plain.findChild<QWidget*>("versions"), nullptr);

    std::string longText;
    for (int word = 0; word < 800; ++word) longText += "Wort ";
    // A short text with a long original, 800 words, so that switching versions has to change the
    // size of the dialog.
    HistoryEntry partial = entry("Kurz.", 1, longText);
    partial.isComplete = false;
    partial.appName.reset();
    HistoryDetail detail(model, partial, nullptr);
    detail.show();
    const int shortHeight = detail.height();
    // 220 + 44 + 28 is 292, so a height from 301 to 339 leaves 9 to 47 for the short text itself.
    EXPECT_GT(shortHeight, 300) << "44 for the original and 28 for the partial text on top of 220";
    EXPECT_LT(shortHeight, 340);
    EXPECT_NE(child<QLabel>(detail, "subtitle")->text().indexOf("Andere Apps"), -1);
    EXPECT_NE(detail.findChild<QLabel*>("partial"), nullptr);
    saveScreenshot(detail, "history-detail");
    detail.showOriginal(true);
    EXPECT_EQ(detail.size(), QSize(570, 600));
    EXPECT_EQ(child<QTextEdit>(detail, "text")->toPlainText().toStdString(), longText);

    child<QPushButton>(detail, "copy")->click();
    EXPECT_EQ(services.clipboard, longText) << "the version shown is copied";
    EXPECT_TRUE(child<QPushButton>(detail, "copy")->text().endsWith("Kopiert"));
    // The confirmation goes back to the plain label after 1.5 seconds on the services' clock, so
    // nothing here waits in real time.
    services.advance(1.5);
    EXPECT_TRUE(child<QPushButton>(detail, "copy")->text().endsWith("Kopieren"));

    // The dialog closes at once and does not wait for the store. The services are not settled
    // here, so the write is still queued as the one background job.
    child<QPushButton>(detail, "trash")->click();
    EXPECT_FALSE(detail.isVisible());
    EXPECT_EQ(services.backgroundJobs.size(), 1u) << "the trash write is under way";
}

// A screen reader names the sheet by the dictation's day and time, and its text as what it is.
TEST_F(HistoryWidgetTest, DetailIsNamedByTheDictationsDayAndTime) {
    const auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name).toStdString();
    };
    // An hour ago being 16:00 puts now at 17:00. Twenty hours earlier would be 21:00 by plain
    // subtraction, but 20:00 is expected, and likewise 14:00 instead of 15:00 for fifty: the
    // change to summer time lies in between. The day and time must therefore be worked out from
    // the moment itself, not from the clock time of now. Two days back it is the date that is
    // named.
    const std::vector<std::pair<double, std::string>> cases{
        {1, "Diktat von Heute, 16:00"},
        {20, "Diktat von Gestern, 20:00"},
        {50, "Diktat von 29. März, 14:00"},
    };
    for (const auto& [hoursAgo, expected] : cases) {
        HistoryDetail detail(model, entry("Hallo.", hoursAgo), nullptr);
        EXPECT_EQ(name(&detail), expected);
        EXPECT_EQ(name(child<QTextEdit>(detail, "text")), "Diktierter Text");
    }
}

TEST(QtHistoryServices, RunsJobsLaterOnTheMainThreadAndCopiesReplacingTheClipboard) {
    // The application has to exist first: posted jobs, timers and the clipboard depend on it, and
    // this test has no fixture to create it.
    offscreenApplication();
    QtHistoryServices services;
    std::vector<std::string> ran;
    services.post([&] { ran.push_back("posted"); });
    services.after(0.01, [&] { ran.push_back("timer"); });
    // The background job posts its entry instead of adding it directly. `ran` is thus touched on
    // the main thread alone and needs no lock.
    services.inBackground([&] {
        services.post([&] { ran.push_back("from the background"); });
    });
    EXPECT_TRUE(ran.empty()) << "nothing runs inline";
    QElapsedTimer clock;
    clock.start();
    while (ran.size() < 3 && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // Only the first place is fixed. Whether the timer or the background job comes next depends on
    // the threads, so the test checks just that all three ran.
    EXPECT_EQ(ran.front(), "posted");
    EXPECT_EQ(ran.size(), 3u);

    ASSERT_TRUE(services.copyText("Grüße\naus Köln"));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "Grüße\naus Köln");
    EXPECT_GT(services.now(), 1.7e9);
}

}  // namespace
}  // namespace parlanto::app
