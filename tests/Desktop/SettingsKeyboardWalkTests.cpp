#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ParlantoCore/History/HistoryStore.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Accessibility/AXAttribute.hpp"
#include "tests/Desktop/ScreenReader.hpp"
#include "tests/Desktop/WindowManager.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::accessibility::AXAttribute::focusedUIElement;
using platform::accessibility::AXUIElementRef;
using testsupport::DesktopSession;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The dictation a row's name reads, after its day and time ("Diktat von Montag, 14. Dezember, 9:05. …").
std::string rowText(const std::string& name) {
    static const std::regex dayAndTime("^Diktat von .*?, \\d{1,2}:\\d{2}\\. ");
    return std::regex_replace(name, dayAndTime, "", std::regex_constants::format_first_only);
}

// A keyboard user in front of the application's settings window, on a desktop of its own with the
// accessibility bus: presses keys through XTest and hears what a screen reader hears of the focus.
class KeyboardUser {
public:
    struct Stop {
        AXUIElementRef element;
        std::string name;
    };

    explicit KeyboardUser(pid_t application) : pid_(application), display_(XOpenDisplay(nullptr)) {}
    ~KeyboardUser() {
        if (display_) XCloseDisplay(display_);
    }

    void press(KeySym sym, bool shift = false) {
        const auto code = XKeysymToKeycode(display_, sym);
        const auto shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
        XSync(display_, False);
    }

    // Clicks the right mouse button in the middle of `span`.
    void rightClick(const ScreenReader::Span& span) {
        XTestFakeMotionEvent(display_, -1, (span.left + span.right) / 2, (span.top + span.bottom) / 2, CurrentTime);
        XTestFakeButtonEvent(display_, 3, True, CurrentTime);
        XTestFakeButtonEvent(display_, 3, False, CurrentTime);
        XSync(display_, False);
    }

    std::optional<Stop> focus() {
        // The application joins the accessibility bus a moment after it starts.
        if (!application_) application_ = accessibility_.createApplication(pid_);
        if (!application_) return std::nullopt;
        const auto found = application_->copyAttributeValue(focusedUIElement);
        if (!found.value) return std::nullopt;
        Stop stop{std::get<AXUIElementRef>(*found.value), {}};
        const auto name = stop.element->copyAttributeValue(platform::accessibility::AXAttribute::title);
        if (name.value) stop.name = std::get<std::string>(*name.value);
        return stop;
    }

    // Tab (or Shift+Tab, `back`), and the stop the focus moved to; none when it stays where it was
    // (a trap) or leaves the window's accessible elements.
    std::optional<Stop> tab(const Stop& from, bool back = false) {
        press(XK_Tab, back);
        std::optional<Stop> to;
        waitFor([&] {
            to = focus();
            return to && !platform::accessibility::CFEqual(to->element, from.element);
        }, 5s);
        if (to && platform::accessibility::CFEqual(to->element, from.element)) return std::nullopt;
        return to;
    }

    // The stops met by Tab from `start` until the focus is back at it; `met` sees each while it has
    // the focus.
    std::vector<Stop> round(const Stop& start, const std::string& where, const std::function<void(const Stop&)>& met) {
        std::vector<Stop> stops{start};
        for (int guard = 0; guard < 150; ++guard) {
            const auto next = tab(stops.back());
            if (!next) {
                ADD_FAILURE() << where << ": Tab does not leave \"" << stops.back().name << "\"";
                return stops;
            }
            if (platform::accessibility::CFEqual(next->element, start.element)) return stops;
            met(*next);
            stops.push_back(*next);
        }
        ADD_FAILURE() << where << ": Tab never comes back to \"" << start.name << "\"";
        return stops;
    }

    // Tab until the focus is on the stop named `name`, at most once round.
    std::optional<Stop> seek(Stop from, const std::string& name) {
        for (int guard = 0; guard < 150 && from.name != name; ++guard) {
            auto next = tab(from);
            if (!next) return std::nullopt;
            from = *next;
        }
        if (from.name != name) return std::nullopt;
        return from;
    }

private:
    pid_t pid_;
    Display* display_;
    platform::accessibility::ATSPIAccessibility accessibility_;
    AXUIElementRef application_;
};

// The real application from a fresh home with dictations in its history (two, unless a test asks
// for more), on a desktop with the accessibility bus and a screen reader, and a keyboard user at its
// settings window, which opens at setup.
class SettingsWindowByKeyboard : public ::testing::Test {
protected:
    void SetUp() override { start(2); }

    // Starts the application with `count` dictations in its history, `perDay` a day from today back
    // on every `daysApart`-th day, in four applications; with `windowManager`, on a desktop with a
    // window manager, which gives the focus back to the window a dialog came from when the dialog
    // closes.
    void start(int count, bool windowManager = false, int perDay = 10, int daysApart = 1) {
        if (const auto missing = DesktopSession::missingProgram(true)) {
            GTEST_SKIP() << *missing << " is not installed (packages xvfb, dbus, at-spi2-core)";
        }
        if (windowManager && !DesktopSession::program("openbox")) GTEST_SKIP() << "openbox is not installed";
        session.emplace(true);
        if (windowManager) {
            Display* display = XOpenDisplay(nullptr);
            ASSERT_NE(display, nullptr);
            auto started = startWindowManager(*session, display);
            XCloseDisplay(display);
            ASSERT_TRUE(started) << "openbox did not start";
            manager.emplace(std::move(*started));
        }
        const auto folder = home.path().string();
        const auto log = home.path() / "parlanto.log";
        {
            core::HistoryStore store(home.path() / "data" / "Parlanto" / "history.sqlite");
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            const std::vector<std::pair<std::string, std::string>> apps{{"org.gnome.TextEditor", "Texteditor"},
                                                                         {"org.mozilla.firefox", "Firefox"},
                                                                         {"org.kde.kate", "Kate"},
                                                                         {"thunderbird", "Thunderbird"}};
            for (int index = 0; index < count; ++index) {
                const std::string text = "Diktat Nummer " + std::to_string(index + 1) + " im Verlauf.";
                const auto& [id, name] = apps[static_cast<std::size_t>(index) % apps.size()];
                store.insert(core::HistoryEntry(core::DictationResult{.text = text, .original = text, .duration = 3},
                                                now - 86400.0 * daysApart * (index / perDay) - index,
                                                core::TextStyle::original, id, name, core::DeliveryStatus::confirmed,
                                                false, std::nullopt));
            }
        }
        reader.emplace();
        application.emplace(session->launch({PARLANTO_EXECUTABLE},
                                            {"HOME=" + folder, "XDG_CONFIG_HOME=" + folder + "/config",
                                             "XDG_DATA_HOME=" + folder + "/data", "XDG_CACHE_HOME=" + folder + "/cache",
                                             "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
                                            log.string()));
        user.emplace(application->pid());
        // The window opens with the focus inside it, or takes it with the first Tab.
        const bool opened = waitFor([&] {
            at = user->focus();
            if (!at) user->press(XK_Tab);
            return at.has_value();
        }, 60s);
        if (!opened) {
            fs::create_directories(DESKTOP_ARTIFACTS_DIR);
            fs::copy_file(log, fs::path(DESKTOP_ARTIFACTS_DIR) / "keyboard-walk.log",
                          fs::copy_options::overwrite_existing);
        }
        ASSERT_TRUE(opened) << "the settings window never held the focus";
    }

    // Opens a section by Return on its sidebar row, reached by Tab.
    void open(const std::string& section) {
        auto row = user->seek(*at, section);
        if (!row) {
            // The settings group's rows show once it is open.
            const auto toggle = user->seek(*at, "Einstellungen");
            ASSERT_TRUE(toggle) << "no sidebar row \"" << section << "\" nor \"Einstellungen\"";
            user->press(XK_Return);
            row = user->seek(*toggle, section);
        }
        ASSERT_TRUE(row) << "no sidebar row \"" << section << "\"";
        user->press(XK_Return);
        at = row;
    }

    // Hands the bus's events to the reader until the application has sent none for a second.
    void listenUntilQuiet() {
        const auto end = std::chrono::steady_clock::now() + 30s;
        for (auto heard = reader->events(application->pid()).size(); std::chrono::steady_clock::now() < end;) {
            reader->listen(1s);
            const auto now = reader->events(application->pid()).size();
            if (now == heard) return;
            heard = now;
        }
    }

    // Presses Menu on the focused row and then `keys` in its menu, once it is shown. The menu is
    // named as its row's dictation, by its day and time, which a screen reader says as it opens.
    void inTheMenu(const std::vector<KeySym>& keys) {
        const auto row = user->focus();
        ASSERT_TRUE(row && row->name.starts_with("Diktat von ")) << "the focus is not on a row";
        const pid_t pid = application->pid();
        const auto menus = [&] {
            std::vector<std::string> names;
            for (const auto& element : reader->appeared(pid)) {
                if (element.role.ends_with("menu")) names.push_back(element.name);
            }
            return names;
        };
        const auto before = menus().size();
        user->press(XK_Menu);
        ASSERT_TRUE(waitFor([&] {
            reader->listen(20ms);
            return menus().size() > before;
        }, 10s)) << "the row's menu did not open";
        const auto menu = menus().back();
        EXPECT_TRUE(menu.starts_with("Diktat von ") && row->name.starts_with(menu + ". "))
            << "the menu of \"" << row->name << "\" is named \"" << menu << "\"";
        for (const auto key : keys) user->press(key);
    }

    std::optional<DesktopSession> session;
    std::optional<testsupport::SpawnedProcess> manager;
    testsupport::TemporaryDirectory home;
    std::optional<ScreenReader> reader;
    std::optional<testsupport::SpawnedProcess> application;
    std::optional<KeyboardUser> user;
    std::optional<KeyboardUser::Stop> at;
};

// Walked by Tab from setup and through every section, opened from its sidebar row by Return, each
// stop a screen reader meets has a name, Tab always moves on and comes back around, and the
// history's rows are read as buttons named by their text.
TEST_F(SettingsWindowByKeyboard, EverySectionIsWalkedByTabWithNamedStopsAndNoTrap) {
    int rows = 0;
    const auto walk = [&](const std::string& where) {
        const auto stops = user->round(*at, where, [&](const KeyboardUser::Stop& stop) {
            if (!stop.name.starts_with("Diktat von ")) return;
            ++rows;
            EXPECT_EQ(reader->focusedRole(application->pid(), stop.name), "push button") << where << ": " << stop.name;
        });
        for (std::size_t index = 1; index <= stops.size(); ++index) {
            EXPECT_FALSE(stops[index % stops.size()].name.empty())
                << where << ": the stop after \"" << stops[index - 1].name << "\" has no name";
        }
    };
    walk("Einrichtung");
    for (const std::string section : {"Übersicht", "Verlauf", "Statistik", "Text & Stil", "Wörterbuch", "Diktieren",
                                      "Wispr Flow", "Datenschutz"}) {
        open(section);
        if (HasFatalFailure()) return;
        walk(section);
    }
    // Both dictations, in the overview's recent ones and in the history.
    EXPECT_EQ(rows, 4);
}

// A row's context menu opened by the Menu key, and by a right click on the row: the screen reader
// hears the menu itself take the focus, named by the row's dictation, with nothing told focused after
// it (a screen reader reads the last element told focused and passes over those before it); Down then
// takes the focus to its first item, in that menu, which has its place among the application's
// children (a screen reader passes over an element with none). Escape gives the focus back to the
// row; the window the menu came from, active throughout, is never told activated, which a screen
// reader would read out after the menu.
TEST_F(SettingsWindowByKeyboard, ARowsMenuIsReachedWithItsNameAndNoWindowIsToldActivated) {
    const pid_t pid = application->pid();
    open("Verlauf");
    if (HasFatalFailure()) return;
    for (int guard = 0; guard < 60 && !at->name.starts_with("Diktat von "); ++guard) {
        at = user->tab(*at);
        ASSERT_TRUE(at) << "Tab does not move on";
    }
    ASSERT_TRUE(at->name.starts_with("Diktat von ")) << "Tab does not reach a row";
    const auto row = reader->focused(pid, at->name);
    ASSERT_TRUE(row);
    const std::vector<std::pair<std::string, std::function<void()>>> openings{
        {"the Menu key", [&] { user->press(XK_Menu); }},
        {"a right click", [&] { user->rightClick(row->span); }},
    };
    for (const auto& [opening, openMenu] : openings) {
        listenUntilQuiet();
        const auto heard = reader->events(pid).size();
        // The events since the menu was opened, and the elements they told focused, in order.
        std::vector<ScreenReader::Event> events;
        std::vector<ScreenReader::Element> focused;
        const auto since = [&] {
            const auto all = reader->events(pid);
            events.assign(all.begin() + static_cast<std::ptrdiff_t>(heard), all.end());
            focused.clear();
            for (const auto& event : events) {
                if (const auto element = event.focused()) focused.push_back(*element);
            }
        };
        const auto waitForFocus = [&](const std::string& role) {
            return waitFor([&] {
                reader->listen(20ms);
                since();
                return !focused.empty() && focused.back().role == role;
            }, 10s);
        };
        openMenu();
        ASSERT_TRUE(waitForFocus("popup menu"))
            << opening << ": the menu was not told focused as it opened, or another element was after it";
        listenUntilQuiet();
        since();
        const auto menu = focused.back();
        EXPECT_EQ(menu.role, "popup menu") << opening << ": \"" << menu.name << "\" was told focused after the menu";
        EXPECT_TRUE(at->name.starts_with(menu.name + ". "))
            << opening << ": the menu of \"" << at->name << "\" is \"" << menu.name << "\"";

        user->press(XK_Down);
        ASSERT_TRUE(waitForFocus("menu item")) << opening << ": Down did not take the focus to an item of the menu";
        listenUntilQuiet();
        since();
        const auto item = focused.back();
        EXPECT_EQ(item.role + " \"" + item.name + "\"", "menu item \"Text öffnen\"") << opening;
        EXPECT_EQ(item.parentRole + " \"" + item.parentName + "\"", "popup menu \"" + menu.name + "\"") << opening;
        EXPECT_GE(item.parentIndex, 0) << opening << ": the menu has no place among the application's children";

        user->press(XK_Escape);
        EXPECT_TRUE(waitFor([&] {
            const auto now = user->focus();
            return now && now->name == at->name;
        }, 10s)) << opening << ": Escape did not give the focus back to the row";
        listenUntilQuiet();
        since();
        for (const auto& event : events) EXPECT_NE(event.type, "window:activate") << opening;
    }
}

// A user's history of 118 dictations over two months, two a day: the history's list of a week is
// shorter than that of a month, which is as long as the whole history's first page.
class ChoiceListsByKeyboard : public SettingsWindowByKeyboard {
protected:
    void SetUp() override { start(118, false, 2); }

    // Tabs on to the list labelled `label`, unless the focus is on it, and checks that it is read as
    // a screen reader reads a combo box: its label, its role and then its choice (its description,
    // which Orca reads after the role). Then `keys`, pressed at once: the new choice is told as a
    // notification, once, and only once what the choice changed has been rebuilt, as the last event of
    // the change with at most a few dozen before it for each key (a busy application may take the keys
    // one at a time and rebuild for each; `perKey`, where it rebuilds nothing a screen reader reads),
    // so that a screen reader hears it rather than drop it in a flood of events.
    void chooseNext(const std::string& where, const std::string& label, const std::vector<KeySym>& keys = {XK_Down},
                    std::size_t perKey = 40) {
        const pid_t pid = application->pid();
        std::optional<ScreenReader::Reading> list;
        for (int guard = 0; guard < 60; ++guard) {
            const auto read = reader->focused(pid, at->name);
            if (read && read->role == "combo box" && read->labels == std::vector<std::string>{label}) {
                list = read;
                break;
            }
            at = user->tab(*at);
            ASSERT_TRUE(at) << where << ": Tab does not move on";
        }
        ASSERT_TRUE(list) << where << ": no list labelled \"" << label << "\"";
        EXPECT_EQ(list->description, at->name) << where << ": the choice is not read";

        const auto before = at->name;
        listenUntilQuiet();
        const auto heardBefore = reader->events(pid).size();
        const auto told = reader->notifications(pid).size();
        for (const auto key : keys) user->press(key);
        std::optional<KeyboardUser::Stop> now;
        for (const auto end = std::chrono::steady_clock::now() + 20s;
             std::chrono::steady_clock::now() < end &&
             (reader->notifications(pid).size() == told || !now || now->name == before);) {
            reader->listen(20ms);
            now = user->focus();
        }
        ASSERT_TRUE(now && now->name != before) << where << ": the keys did not change the choice";
        ASSERT_GT(reader->notifications(pid).size(), told) << where << ": the new choice is not told";
        // A screen reader reads the new choice as it comes to speak it, a moment later, while what
        // the change set going may still be under way: the application answers all the while.
        for (const auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
            ASSERT_EQ(reader->lastNotificationAgain(pid), now->name) << where << ": the new choice is not read again";
            std::this_thread::sleep_for(100ms);
        }
        listenUntilQuiet();
        // Told once, however many keys changed it.
        const auto notifications = reader->notifications(pid);
        EXPECT_EQ(std::vector(notifications.begin() + static_cast<std::ptrdiff_t>(told), notifications.end()),
                  std::vector<std::string>{now->name})
            << where;
        const auto events = reader->events(pid);
        std::size_t announcement = 0;
        for (std::size_t index = heardBefore; index < events.size(); ++index) {
            if (events[index].notification) announcement = index;
        }
        EXPECT_EQ(events[announcement].notification, now->name) << where;
        // The kinds of the events from `first` up to `last`, with their numbers.
        const auto kinds = [&](std::size_t first, std::size_t last) {
            std::map<std::string, int> counts;
            for (std::size_t index = first; index < last; ++index) ++counts[events[index].type];
            std::string text;
            for (const auto& [type, count] : counts) text += " " + type + " ×" + std::to_string(count);
            return text;
        };
        std::cout << where << ", \"" << label << "\", " << keys.size() << " keys: " << announcement - heardBefore
                  << " events before the new choice, " << events.size() - announcement - 1 << " after\n";
        EXPECT_LE(announcement - heardBefore, perKey * keys.size())
            << where << ": events before the new choice:" << kinds(heardBefore, announcement);
        EXPECT_EQ(announcement + 1, events.size())
            << where << ": events after the new choice:" << kinds(announcement + 1, events.size());
        EXPECT_EQ(reader->focused(pid, now->name)->description, now->name) << where;
        at = now;
    }
};

// Each of the five choice lists, changed with the arrow keys: the history's and the statistics'
// period, the default and the manual text style, and the style for an app; and a period changed by
// two keys at once. (The app picker is an open list whose items take the focus, read by a screen
// reader as they are reached.)
TEST_F(ChoiceListsByKeyboard, ANewChoiceIsToldAfterWhatItChangedIsRebuilt) {
    open("Text & Stil");
    if (HasFatalFailure()) return;
    for (const std::string label : {"Standard", "Manuelle Auswahl", "Stil"}) {
        chooseNext("Text & Stil", label);
        if (HasFatalFailure()) return;
    }
    // Twice down at once, from the whole history to a month.
    open("Statistik");
    if (HasFatalFailure()) return;
    chooseNext("Statistik", "Zeitraum", {XK_Down, XK_Down});
    if (HasFatalFailure()) return;
    // A week's list, shorter than the month's, then the month's, which begins with the week's rows.
    open("Verlauf");
    if (HasFatalFailure()) return;
    chooseNext("Verlauf", "Zeitraum", {XK_Up});
    if (HasFatalFailure()) return;
    chooseNext("Verlauf", "Zeitraum");
}

// A history of 500 dictations, one a day: the whole history, a month and a week are lists of very
// different length (the week's seven rows end within two screens), and every view of the history has
// much to redraw. Two keys at once in any choice list are told once, with the choice they came to,
// after what they change is rebuilt.
class LongChoiceListsByKeyboard : public ChoiceListsByKeyboard {
protected:
    void SetUp() override { start(500, false, 1); }

    // The history's list, told of a new period with few events: those of the period's own change
    // and of the list's update (its count, the loading indicator, the button that loads more), not
    // of views out of sight nor of rows below what the page shows.
    void choosePeriod(const std::vector<KeySym>& keys) { chooseNext("Verlauf", "Zeitraum", keys, 16); }
};

TEST_F(LongChoiceListsByKeyboard, TwoKeysInEveryChoiceListAreToldOnceWithTheLastChoice) {
    open("Text & Stil");
    if (HasFatalFailure()) return;
    // A style changes the settings, and no other view shows it: each key is heard as the list's few
    // events of a new choice, not with every control that shows a setting told again.
    for (const std::string label : {"Standard", "Manuelle Auswahl", "Stil"}) {
        chooseNext("Text & Stil", label, {XK_Down, XK_Down}, 8);
        if (HasFatalFailure()) return;
    }
    open("Statistik");
    if (HasFatalFailure()) return;
    chooseNext("Statistik", "Zeitraum", {XK_Down, XK_Down});
    if (HasFatalFailure()) return;
    // The history shares the period: back up to the whole history, the longest list, then a week
    // and a month again, which go on from the week's rows. (The sidebar is reached by Tab from the
    // statistics' few controls, not past the history's rows.)
    open("Verlauf");
    if (HasFatalFailure()) return;
    choosePeriod({XK_Up, XK_Up});
    if (HasFatalFailure()) return;
    choosePeriod({XK_Down});
    if (HasFatalFailure()) return;
    choosePeriod({XK_Down});
}

// A history of 500 dictations, one every third day: a week's list of three rows leaves room in the
// page, which the whole history's list fills with rows made for it.
class PeriodChangeReadAlong : public ChoiceListsByKeyboard {
protected:
    void SetUp() override { start(500, false, 1, 3); }
};

// From a week to the whole history: while the list makes the new period's rows, a screen reader
// that reads the new choice, as it does when it comes to speak it, is answered with it between
// them, not only once every row is made; and the change is told once, after them.
TEST_F(PeriodChangeReadAlong, TheNewPeriodIsReadWhileItsRowsAreMade) {
    const pid_t pid = application->pid();
    open("Verlauf");
    if (HasFatalFailure()) return;
    chooseNext("Verlauf", "Zeitraum", {XK_Down}, 16);
    if (HasFatalFailure()) return;
    ASSERT_EQ(at->name, "7 Tage");
    listenUntilQuiet();
    const auto told = reader->notifications(pid).size();
    const auto heard = reader->events(pid).size();
    ASSERT_TRUE(reader->readOverAndOver(pid, at->name)) << "the period list is not read";
    user->press(XK_Up);
    waitFor([&] {
        reader->listen(20ms);
        return reader->notifications(pid).size() > told;
    }, 30s);
    listenUntilQuiet();
    const auto sent = reader->stopReading();

    // Of each row made, the number of answers sent before it, and what the answers between the
    // first row and the last read.
    std::vector<std::size_t> answersBefore;
    std::vector<std::string> read;
    std::size_t answers = 0;
    // The longest wait for an answer while the rows were made, and then overall.
    std::chrono::milliseconds rowsWait{0};
    std::chrono::milliseconds longestWait{0};
    bool rowsPending = false;
    for (const auto& message : sent) {
        if (message.answer) {
            ++answers;
            longestWait = std::max(longestWait, message.waited);
            if (rowsPending) rowsWait = std::max(rowsWait, message.waited);
            rowsPending = false;
            if (!answersBefore.empty()) read.push_back(message.text.value_or("(no answer)"));
        } else if (message.text && message.text->starts_with("Diktat von ")) {
            answersBefore.push_back(answers);
            rowsPending = true;
        }
    }
    ASSERT_GE(answersBefore.size(), 2u) << "the list made no rows for the new period";
    std::size_t run = 0;
    std::size_t longest = 0;
    for (std::size_t index = 0; index < answersBefore.size(); ++index) {
        run = index > 0 && answersBefore[index] == answersBefore[index - 1] ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    read.resize(read.size() - (answers - answersBefore.back()));
    std::cout << answersBefore.size() << " rows made, " << read.size() << " answers among them, at most " << longest
              << " rows between two answers; the longest read waited " << rowsWait.count()
              << " ms while rows were made, " << longestWait.count() << " ms in all\n";
    EXPECT_LT(answersBefore.front(), answersBefore.back())
        << "the application answered only once its " << answersBefore.size() << " rows were made";
    EXPECT_EQ(std::ranges::count(read, "Gesamt"), std::ssize(read)) << "what was read while the rows were made";
    const auto notifications = reader->notifications(pid);
    EXPECT_EQ(std::vector(notifications.begin() + static_cast<std::ptrdiff_t>(told), notifications.end()),
              std::vector<std::string>{"Gesamt"});
    // Told after the rows: the last of the change's events.
    const auto events = reader->events(pid);
    EXPECT_TRUE(events.size() > heard && events.back().notification == "Gesamt")
        << "events after the new choice: " << events.back().type;
}

// A month's list by the keyboard, each time right after the period came to it from a week's: Tab
// goes from row to row through each of its 30 dictations in order, and Page Down and End again and
// again reach its last, each time to a row that the window then shows.
TEST_F(LongChoiceListsByKeyboard, EveryRowOfANewPeriodIsReachedByKeyboard) {
    const pid_t pid = application->pid();
    open("Verlauf");
    if (HasFatalFailure()) return;
    // The number of the dictation a row shows, 0 for anything else.
    const auto number = [](const std::string& name) {
        const auto text = name.find("Diktat Nummer ");
        return name.starts_with("Diktat von ") && text != std::string::npos ? std::stoi(name.substr(text + 14)) : 0;
    };
    // `key` on a row, and the number of the row the focus then is on, which the window shows.
    const auto onRow = [&](KeySym key) {
        const auto from = *at;
        user->press(key);
        waitFor([&] {
            at = user->focus();
            return at && !platform::accessibility::CFEqual(at->element, from.element);
        }, 5s);
        if (!at) at = from;
        std::optional<ScreenReader::Reading> read;
        const bool shown = waitFor([&] {
            read = reader->focused(pid, at->name);
            return read && read->span.top >= read->window.top && read->span.bottom <= read->window.bottom;
        }, 5s);
        EXPECT_TRUE(shown) << "\"" << at->name << "\" is out of the window";
        return number(at->name);
    };
    // The month again, from a week (at first from the whole history), and the focus on its first row.
    const auto freshMonth = [&] {
        if (number(at->name) != 0) {
            ASSERT_EQ(onRow(XK_Home), 1);
            for (int guard = 0; guard < 20 && reader->focusedRole(pid, at->name) != "combo box"; ++guard) {
                at = user->tab(*at, true);
                ASSERT_TRUE(at) << "Shift+Tab does not move on";
            }
        }
        choosePeriod({at->name == "30 Tage" ? KeySym{XK_Up} : KeySym{XK_Down}});
        if (HasFatalFailure()) return;
        choosePeriod({KeySym{XK_Down}});
        if (HasFatalFailure()) return;
        ASSERT_EQ(at->name, "30 Tage");
        for (int guard = 0; guard < 20 && number(at->name) == 0; ++guard) {
            at = user->tab(*at);
            ASSERT_TRUE(at) << "Tab does not move on";
        }
        ASSERT_EQ(number(at->name), 1) << "Tab from the period reaches \"" << at->name << "\"";
    };

    freshMonth();
    if (HasFatalFailure()) return;
    std::vector<int> met{1};
    for (int guard = 0; guard < 200 && met.back() != 30; ++guard) {
        if (const int row = onRow(XK_Tab)) met.push_back(row);
    }
    std::vector<int> month(30);
    std::iota(month.begin(), month.end(), 1);
    EXPECT_EQ(met, month) << "Tab from row to row";

    for (const KeySym key : {KeySym{XK_Next}, KeySym{XK_End}}) {
        freshMonth();
        if (HasFatalFailure()) return;
        for (int row = 1, guard = 0; guard < 30 && row != 30; ++guard) {
            const int now = onRow(key);
            ASSERT_GT(now, row) << (key == XK_End ? "End" : "Page Down") << " from row " << row;
            row = now;
        }
    }
}

// A history of 120 dictations, ten a day, with the keyboard focus on a row of Verlauf's list while
// the list changes under it: ten dictations are stored one by one, each shown when the list is
// read again (the row's favourite mark, set by its context menu, reads it), and then the focused
// row goes to the trash three times by its context menu (Menu, Up, Return). After each change the
// application runs, its list shows the history in order with none of the rows it showed lost, and
// the focus is on a row of it.
class HistoryUnderTheFocus : public SettingsWindowByKeyboard {
protected:
    void SetUp() override { start(120); }

    // The texts of the rows the list shows, read over the bus, once they are `expected`'s first
    // ones (at least as many as `least`), or as they are after 20 seconds.
    std::vector<std::string> rowsOnceThey(const std::vector<std::string>& expected, std::size_t least) {
        std::vector<std::string> texts;
        const auto match = [&] {
            reader->listen(20ms);
            texts.clear();
            for (const auto& name : reader->visibleNames(application->pid(), "Diktat von ")) {
                texts.push_back(rowText(name));
            }
            return texts.size() >= least && texts.size() <= expected.size() &&
                   std::equal(texts.begin(), texts.end(), expected.begin());
        };
        waitFor(match, 20s);
        return texts;
    }

    // The text of the row that holds the focus, once one does (10 seconds at most).
    std::optional<std::string> focusedRow() {
        std::optional<std::string> text;
        waitFor([&] {
            const auto now = user->focus();
            if (now && now->name.starts_with("Diktat von ")) text = rowText(now->name);
            return text.has_value();
        }, 10s);
        return text;
    }
};

TEST_F(HistoryUnderTheFocus, TheListStaysWholeAndTheFocusOnARow) {
    open("Verlauf");
    if (HasFatalFailure()) return;
    std::vector<std::string> history;
    for (int index = 0; index < 120; ++index) history.push_back("Diktat Nummer " + std::to_string(index + 1) + " im Verlauf.");
    auto shown = rowsOnceThey(history, 10);
    ASSERT_GE(shown.size(), 10u) << "the list shows " << shown.size() << " rows";
    for (int guard = 0; guard < 60 && !(at->name.starts_with("Diktat von ")); ++guard) {
        at = user->tab(*at);
        ASSERT_TRUE(at) << "Tab does not move on";
    }
    ASSERT_TRUE(at->name.starts_with("Diktat von ")) << "Tab does not reach a row";

    const fs::path file = home.path() / "data" / "Parlanto" / "history.sqlite";
    const auto checkWhole = [&](const std::string& when) {
        ASSERT_TRUE(application->running()) << when << ": the application ended";
        const auto rows = rowsOnceThey(history, shown.size());
        EXPECT_GE(rows.size(), shown.size()) << when << ": rows lost";
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), history.begin())) << when << ": the list is "
                                                                            << ::testing::PrintToString(rows);
        ASSERT_TRUE(focusedRow()) << when << ": the focus is on no row";
        shown = rows;
    };
    for (int made = 1; made <= 10; ++made) {
        const std::string text = "Neues Diktat " + std::to_string(made) + ".";
        {
            core::HistoryStore store(file);
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            store.insert(core::HistoryEntry(core::DictationResult{.text = text, .original = text, .duration = 3}, now,
                                            core::TextStyle::original, "org.kde.kate", "Kate",
                                            core::DeliveryStatus::confirmed, false, std::nullopt));
        }
        history.insert(history.begin(), text);
        // The favourite mark, next to last in the menu.
        inTheMenu({XK_Up, XK_Up, XK_Return});
        if (HasFatalFailure()) return;
        checkWhole("after dictation " + std::to_string(made));
        if (HasFatalFailure()) return;
    }
    for (int trashed = 1; trashed <= 3; ++trashed) {
        const auto focused = focusedRow();
        ASSERT_TRUE(focused);
        inTheMenu({XK_Up, XK_Return});
        if (HasFatalFailure()) return;
        std::erase(history, *focused);
        shown.pop_back();
        checkWhole("after trash " + std::to_string(trashed));
        if (HasFatalFailure()) return;
        EXPECT_NE(focusedRow(), focused) << "the focus is on the trashed row";
    }
}

// The focused row sent to the trash by its context menu while another program holds the history
// file for writing: the move fails and the row stays, and the screen reader is told the failure the
// line above the history shows, once for each try, with the focus back on the row. Once the file is
// free again, the next try moves the row and tells nothing.
TEST_F(HistoryUnderTheFocus, AFailedMoveToTheTrashIsToldEachTime) {
    const pid_t pid = application->pid();
    open("Verlauf");
    if (HasFatalFailure()) return;
    std::vector<std::string> history;
    for (int index = 0; index < 120; ++index) history.push_back("Diktat Nummer " + std::to_string(index + 1) + " im Verlauf.");
    const auto shown = rowsOnceThey(history, 10);
    ASSERT_GE(shown.size(), 10u) << "the list shows " << shown.size() << " rows";
    for (int guard = 0; guard < 60 && !at->name.starts_with("Diktat von "); ++guard) {
        at = user->tab(*at);
        ASSERT_TRUE(at) << "Tab does not move on";
    }
    const auto row = focusedRow();
    ASSERT_TRUE(row) << "Tab does not reach a row";

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((home.path() / "data" / "Parlanto" / "history.sqlite").c_str(), &holder), SQLITE_OK);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(holder, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string failure =
        "Der lokale Textverlauf konnte nicht gelesen oder gespeichert werden. Deine Aufnahme bleibt davon unabhängig.";
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const auto told = reader->notifications(pid).size();
        // "In den Papierkorb", the menu's last item.
        inTheMenu({XK_Up, XK_Return});
        if (HasFatalFailure()) return;
        waitFor([&] {
            reader->listen(20ms);
            return reader->notifications(pid).size() > told;
        }, 20s);
        listenUntilQuiet();
        const auto notifications = reader->notifications(pid);
        EXPECT_EQ(std::vector(notifications.begin() + static_cast<std::ptrdiff_t>(told), notifications.end()),
                  std::vector<std::string>{failure});
        const auto rows = rowsOnceThey(history, shown.size());
        EXPECT_TRUE(rows.size() >= shown.size() && std::equal(rows.begin(), rows.end(), history.begin()))
            << "the list is " << ::testing::PrintToString(rows);
        EXPECT_EQ(focusedRow(), row);
    }

    ASSERT_EQ(sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto told = reader->notifications(pid).size();
    inTheMenu({XK_Up, XK_Return});
    if (HasFatalFailure()) return;
    std::erase(history, *row);
    const auto rows = rowsOnceThey(history, shown.size() - 1);
    EXPECT_TRUE(rows.size() >= shown.size() - 1 && std::equal(rows.begin(), rows.end(), history.begin()))
        << "the row did not go: the list is " << ::testing::PrintToString(rows);
    listenUntilQuiet();
    EXPECT_EQ(reader->notifications(pid).size(), told) << "a move that worked was told";
    EXPECT_TRUE(reader->visibleNames(pid, "Der lokale Textverlauf").empty()) << "the failure is still shown";
}

// A key as a person presses it: with a modifier held (Shift, Control), or none.
struct Key {
    KeySym sym;
    KeySym modifier = NoSymbol;
};

// The keys that type `text` (letters, digits and spaces).
std::vector<Key> typed(const std::string& text) {
    std::vector<Key> keys;
    for (const char letter : text) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
        keys.push_back({letter == ' ' ? KeySym{XK_space} : XStringToKeysym(std::string(1, lower).c_str()),
                        lower != letter ? KeySym{XK_Shift_L} : KeySym{NoSymbol}});
    }
    return keys;
}

// A history of 151 dictations, ten a day, its settings window read by a second accessibility client
// beside the screen reader, again and again, as a review of the window reads it, while Verlauf's list
// changes under it: a search typed a key at a time narrows it to three rows and is cleared at once, a
// search finding nothing empties it, its letters taken back one by one fill it again, and a row goes
// to the trash by its context menu. Throughout, the application answers and the list shows what it
// should.
class HistoryReviewedWhileItChanges : public SettingsWindowByKeyboard {
protected:
    void SetUp() override { start(151); }

    // Presses `keys` about a third of a second apart, as a person types, while the window is reviewed
    // over and over; then goes on reviewing until the list's rows are `expected`'s first ones (at
    // least `least` of them, none when `expected` is empty), or for 30 seconds. False, with the end of
    // the application's log, once the application has ended.
    ::testing::AssertionResult typeWhileReviewed(const std::vector<Key>& keys, const std::vector<std::string>& expected,
                                                 std::size_t least) {
        std::atomic<bool> pressed = false;
        std::thread typist([&keys, &pressed] {
            Display* display = XOpenDisplay(nullptr);
            for (const Key& key : keys) {
                const auto code = XKeysymToKeycode(display, key.sym);
                const auto modifier = key.modifier == NoSymbol ? 0 : XKeysymToKeycode(display, key.modifier);
                if (modifier) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
                XTestFakeKeyEvent(display, code, True, CurrentTime);
                XTestFakeKeyEvent(display, code, False, CurrentTime);
                if (modifier) XTestFakeKeyEvent(display, modifier, False, CurrentTime);
                XSync(display, False);
                std::this_thread::sleep_for(330ms);
            }
            XCloseDisplay(display);
            pressed = true;
        });
        const pid_t pid = application->pid();
        std::vector<std::string> rows;
        const auto shown = [&] {
            rows.clear();
            for (const auto& name : reader->visibleNames(pid, "Diktat von ")) rows.push_back(rowText(name));
            return rows.size() >= std::min(least, expected.size()) && rows.size() <= expected.size() &&
                   std::equal(rows.begin(), rows.end(), expected.begin());
        };
        std::size_t reviews = 0;
        bool done = false;
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             application->running() && std::chrono::steady_clock::now() < end && !done;) {
            reader->review(pid);
            ++reviews;
            reader->listen(10ms);
            // Once every key is in, the list is checked between the reviews.
            done = pressed && shown();
        }
        typist.join();
        if (!application->running()) {
            std::ifstream log(home.path() / "parlanto.log");
            std::vector<std::string> lines;
            for (std::string line; std::getline(log, line);) lines.push_back(line);
            std::string end;
            for (auto line = lines.size() > 30 ? lines.end() - 30 : lines.begin(); line != lines.end(); ++line) end += *line + "\n";
            return ::testing::AssertionFailure() << "the application ended after " << reviews << " reviews; its log ends:\n"
                                                 << end;
        }
        if (!done && !shown()) {
            return ::testing::AssertionFailure() << "the list shows " << ::testing::PrintToString(rows);
        }
        return ::testing::AssertionSuccess() << reviews << " reviews";
    }
};

TEST_F(HistoryReviewedWhileItChanges, TheApplicationAnswersAsTheListEmptiesFillsAndLosesARow) {
    open("Verlauf");
    if (HasFatalFailure()) return;
    std::vector<std::string> history;
    for (int index = 0; index < 151; ++index) history.push_back("Diktat Nummer " + std::to_string(index + 1) + " im Verlauf.");
    ASSERT_TRUE(typeWhileReviewed({}, history, 10));
    at = user->seek(*at, "Diktate durchsuchen");
    ASSERT_TRUE(at) << "no search field";

    ASSERT_TRUE(typeWhileReviewed(typed("Nummer 15"),
                                  {"Diktat Nummer 15 im Verlauf.", "Diktat Nummer 150 im Verlauf.",
                                   "Diktat Nummer 151 im Verlauf."},
                                  3))
        << "a search for three";
    ASSERT_TRUE(typeWhileReviewed({{XK_a, XK_Control_L}, {XK_BackSpace}}, history, 10)) << "the search cleared at once";
    ASSERT_TRUE(typeWhileReviewed(typed("Xylofon"), {}, 0)) << "a search for nothing";
    ASSERT_TRUE(typeWhileReviewed(std::vector<Key>(7, {XK_BackSpace}), history, 10)) << "the search taken back";

    for (int guard = 0; guard < 60 && !at->name.starts_with("Diktat von "); ++guard) {
        at = user->tab(*at);
        ASSERT_TRUE(at) << "Tab does not move on";
    }
    ASSERT_EQ(rowText(at->name), history.front()) << "Tab does not reach the first row";
    inTheMenu({});
    if (HasFatalFailure()) return;
    history.erase(history.begin());
    // "In den Papierkorb", the menu's last item.
    ASSERT_TRUE(typeWhileReviewed({{XK_Up}, {XK_Return}}, history, 9)) << "a row to the trash";
}

// Verlauf's buttons by Return, as Space presses them, on a history of 120 dictations: "Suche leeren"
// empties the search and leaves the focus in its field, for the next search; a row's "Als Favorit
// merken" marks it, and "Favorit entfernen" in its place takes the mark off again; "Weitere Diktate
// anzeigen" loads the next page while the focus stays with the list, on a control the window shows,
// not on the sidebar.
class HistoryButtonsByKeyboard : public HistoryUnderTheFocus {};

TEST_F(HistoryButtonsByKeyboard, ReturnPressesThemAndTheFocusStaysInView) {
    const pid_t pid = application->pid();
    open("Verlauf");
    if (HasFatalFailure()) return;
    const auto shows = [&](const std::string& text) {
        return waitFor([&] {
            reader->listen(20ms);
            return !reader->visibleNames(pid, text).empty();
        }, 20s);
    };
    ASSERT_TRUE(shows("120 Diktate"));
    // The focus, once it has left `from`, and whether the window shows it.
    const auto movedFrom = [&](const KeyboardUser::Stop& from) {
        waitFor([&] {
            at = user->focus();
            return at && !platform::accessibility::CFEqual(at->element, from.element);
        }, 20s);
        std::optional<ScreenReader::Reading> read;
        const bool inView = waitFor([&] {
            read = reader->focused(pid, at->name);
            return read && read->span.top >= read->window.top && read->span.bottom <= read->window.bottom;
        }, 5s);
        return inView;
    };

    const auto field = user->seek(*at, "Diktate durchsuchen");
    ASSERT_TRUE(field) << "no search field";
    user->press(XK_7);
    ASSERT_TRUE(waitFor([&] {
        reader->listen(20ms);
        return reader->visibleNames(pid, "120 Diktate").empty();
    }, 20s)) << "the search found every dictation";
    const auto clear = user->tab(*field);
    ASSERT_TRUE(clear && clear->name == "Suche leeren") << "Tab from the field reaches \"" << (clear ? clear->name : "") << "\"";
    user->press(XK_Return);
    ASSERT_TRUE(shows("120 Diktate")) << "Return did not empty the search";
    EXPECT_TRUE(movedFrom(*clear)) << "\"" << at->name << "\" is out of the window";
    EXPECT_EQ(at->name, "Diktate durchsuchen");

    // A row's own favourite button, on and off.
    for (int guard = 0; guard < 60 && !at->name.starts_with("Diktat von "); ++guard) {
        at = user->tab(*at);
        ASSERT_TRUE(at) << "Tab does not move on";
    }
    at = user->tab(*at);
    ASSERT_TRUE(at && at->name == "Als Favorit merken") << "Tab from the row reaches "" << (at ? at->name : "") << """;
    for (const std::string next : {"Favorit entfernen", "Als Favorit merken"}) {
        user->press(XK_Return);
        EXPECT_TRUE(waitFor([&] {
            const auto now = user->focus();
            if (now) at = now;
            return now && now->name == next;
        }, 20s)) << "Return did not make the favourite button \"" << next << "\"";
    }

    // From the list's last row to the button below it.
    for (int guard = 0; guard < 30 && at->name.find("Nummer 50 ") == std::string::npos; ++guard) {
        const auto from = *at;
        user->press(XK_End);
        movedFrom(from);
    }
    ASSERT_NE(at->name.find("Nummer 50 "), std::string::npos) << "End does not reach the page's last row";
    const auto button = user->seek(*at, "Weitere Diktate anzeigen");
    ASSERT_TRUE(button) << "no button \"Weitere Diktate anzeigen\" after the last row";
    user->press(XK_Return);
    // The next page's rows follow the last row of the first.
    std::vector<std::string> rows;
    const bool loaded = waitFor([&] {
        reader->listen(20ms);
        rows = reader->visibleNames(pid, "Diktat von ");
        return std::any_of(rows.begin(), rows.end(),
                           [](const std::string& row) { return row.find("Nummer 51 ") != std::string::npos; });
    }, 20s);
    EXPECT_TRUE(loaded) << "Return did not load the next page";
    EXPECT_TRUE(movedFrom(*button)) << "\"" << at->name << "\" is out of the window";
    EXPECT_TRUE(at->name.starts_with("Diktat von ") || at->name == "Weitere Diktate anzeigen")
        << "the focus went to \"" << at->name << "\"";
}

// The focus on a row of the second page, loaded by "Weitere Diktate anzeigen", while the history
// changes: a dictation stored, ten stored at once (each shown once the list is read again, which the
// row's favourite mark, set by its context menu, does) and the row sent to the trash. Every row shown
// stays in the list; the focus stays on the row's dictation, or goes to the next one where it went to
// the trash, and the screen reader hears of no other row having the focus.
TEST_F(HistoryUnderTheFocus, ItStaysOnItsDictationBeyondTheFirstPage) {
    const pid_t pid = application->pid();
    open("Verlauf");
    if (HasFatalFailure()) return;
    std::vector<std::string> history;
    for (int index = 0; index < 120; ++index) history.push_back("Diktat Nummer " + std::to_string(index + 1) + " im Verlauf.");
    ASSERT_GE(rowsOnceThey(history, 10).size(), 10u);
    for (int guard = 0; guard < 60 && !at->name.starts_with("Diktat von "); ++guard) {
        at = user->tab(*at);
        ASSERT_TRUE(at) << "Tab does not move on";
    }
    for (int guard = 0; guard < 30 && at->name.find("Nummer 50 ") == std::string::npos; ++guard) {
        user->press(XK_End);
        waitFor([&] {
            const auto now = user->focus();
            if (now && !platform::accessibility::CFEqual(now->element, at->element)) at = now;
            return now && now->name.find("Nummer 50 ") != std::string::npos;
        }, 5s);
    }
    ASSERT_NE(at->name.find("Nummer 50 "), std::string::npos) << "End does not reach the page's last row";
    const auto button = user->seek(*at, "Weitere Diktate anzeigen");
    ASSERT_TRUE(button) << "no button \"Weitere Diktate anzeigen\" after the last row";
    user->press(XK_Return);
    ASSERT_TRUE(waitFor([&] {
        reader->listen(20ms);
        const auto rows = reader->visibleNames(pid, "Diktat von ");
        return std::any_of(rows.begin(), rows.end(),
                           [](const std::string& row) { return row.find("Nummer 51 ") != std::string::npos; });
    }, 20s)) << "the next page did not load";
    for (int guard = 0; guard < 120 && !(at && at->name.find("Nummer 60 ") != std::string::npos); ++guard) {
        at = user->focus();
        ASSERT_TRUE(at);
        at = user->tab(*at);
        ASSERT_TRUE(at) << "Tab does not move on";
    }
    ASSERT_NE(at->name.find("Nummer 60 "), std::string::npos) << "Tab does not reach row 60";
    auto shown = rowsOnceThey(history, 60);
    ASSERT_GE(shown.size(), 60u);

    const fs::path file = home.path() / "data" / "Parlanto" / "history.sqlite";
    const auto store = [&](int count) {
        core::HistoryStore opened(file);
        for (int made = 0; made < count; ++made) {
            const std::string text = "Neues Diktat " + std::to_string(history.size() - 119) + ".";
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            opened.insert(core::HistoryEntry(core::DictationResult{.text = text, .original = text, .duration = 3}, now,
                                             core::TextStyle::original, "org.kde.kate", "Kate",
                                             core::DeliveryStatus::confirmed, false, std::nullopt));
            history.insert(history.begin(), text);
        }
    };
    // After `keys` in the focused row's menu: the list shows the history with every row it showed, and
    // the focus is on `focused`; the screen reader heard of no row but that and the menu's own having
    // the focus meanwhile.
    const auto afterMenu = [&](const std::vector<KeySym>& keys, const std::string& focused, const std::string& when) {
        const auto from = focusedRow();
        ASSERT_TRUE(from) << when << ": the focus is on no row";
        const auto heard = reader->events(pid).size();
        inTheMenu(keys);
        if (HasFatalFailure()) return;
        const auto rows = rowsOnceThey(history, shown.size());
        EXPECT_GE(rows.size(), shown.size()) << when << ": rows lost";
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), history.begin()))
            << when << ": the list is " << ::testing::PrintToString(rows);
        EXPECT_EQ(focusedRow(), focused) << when;
        listenUntilQuiet();
        const auto events = reader->events(pid);
        for (auto event = events.begin() + static_cast<std::ptrdiff_t>(heard); event != events.end(); ++event) {
            const auto element = event->focused();
            if (!element || element->role != "push button" || !element->name.starts_with("Diktat von ")) continue;
            const auto row = rowText(element->name);
            EXPECT_TRUE(row == focused || row == *from) << when << ": the screen reader heard of \"" << row << "\"";
        }
        shown = rows;
    };
    const std::string sixtieth = "Diktat Nummer 60 im Verlauf.";
    store(1);
    // The favourite mark, next to last in the menu.
    afterMenu({XK_Up, XK_Up, XK_Return}, sixtieth, "a dictation stored");
    if (HasFatalFailure()) return;
    store(10);
    afterMenu({XK_Up, XK_Up, XK_Return}, sixtieth, "ten dictations stored");
    if (HasFatalFailure()) return;
    std::erase(history, sixtieth);
    shown.pop_back();
    // "In den Papierkorb", the menu's last item.
    afterMenu({XK_Up, XK_Return}, "Diktat Nummer 61 im Verlauf.", "the row sent to the trash");
}

// What a screen reader speaks for `event`, if anything: the element the focus moved to, with
// whether it is open where it can open, a list opened or closed, or a notification, each with the
// element it is in.
std::optional<std::string> spoken(const ScreenReader::Event& event) {
    if (const auto element = event.focused()) {
        const auto in = [&](const std::string& state) {
            return std::find(element->states.begin(), element->states.end(), state) != element->states.end();
        };
        return element->role + " \"" + element->name + "\"" +
               (in("expandable") ? (in("expanded") ? " expanded" : " collapsed") : "") + " in " + element->parentRole +
               " \"" + element->parentName + "\"";
    }
    if (event.type == "object:state-changed:expanded") {
        return event.source->role + " \"" + event.source->name + "\" " + (event.detail ? "expanded" : "collapsed");
    }
    if (event.notification) {
        return "notification \"" + *event.notification + "\" in " + event.source->parentRole + " \"" +
               event.source->parentName + "\"";
    }
    return std::nullopt;
}

// The settings window on a desktop with a window manager, which gives the focus back to the window
// a dialog came from when the dialog closes, and with applications of the user's own that come first
// in the app picker: one named in German too, and two of one name.
class AppPickerByKeyboard : public SettingsWindowByKeyboard {
protected:
    void SetUp() override {
        const auto folder = home.path() / "data" / "applications";
        fs::create_directories(folder);
        for (const auto& [id, names] : std::vector<std::pair<std::string, std::string>>{
                 {"org.example.Karte", "Name=Aachen-Karte"},
                 {"org.example.Adressen", "Name=Address Book\nName[de]=Adressbuch"},
                 {"org.example.Kontakte", "Name=Adressbuch"}}) {
            std::ofstream(folder / (id + ".desktop")) << "[Desktop Entry]\nType=Application\nExec=true\n" << names << "\n";
        }
        start(2, true);
    }
};

// The app picker of "Text & Stil", opened by Space on its button: each Down moves the focus to the
// next application of the list "App", and a screen reader hears that application alone, with no
// focus on the dialog or a combo box, no list collapsed or expanded and nothing told besides, each of
// which it would read with the dialog's name before it. Return picks the application heard last;
// the picker opens again on it, and the screen reader hears it then too. Escape closes the picker;
// either gives the focus back to the button.
TEST_F(AppPickerByKeyboard, EachDownIsHeardAsTheNextApplicationAlone) {
    const pid_t pid = application->pid();
    open("Text & Stil");
    if (HasFatalFailure()) return;
    const auto button = user->seek(*at, "App auswählen …");
    ASSERT_TRUE(button) << "no button \"App auswählen …\"";
    // Hands the bus's events to the reader until `done` holds, for 20 seconds at most.
    const auto listenFor = [&](const std::function<bool()>& done) {
        for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            reader->listen(20ms);
            if (done()) return true;
        }
        return false;
    };
    std::optional<KeyboardUser::Stop> now;
    const auto inThePicker = [&] {
        now = user->focus();
        return now && reader->focusedRole(pid, now->name) != "push button";
    };
    const auto atTheButton = [&] {
        now = user->focus();
        return now && reader->focusedRole(pid, now->name) == "push button";
    };
    user->press(XK_space);
    ASSERT_TRUE(listenFor(inThePicker)) << "the picker did not take the focus";
    listenUntilQuiet();

    std::vector<std::string> met;
    for (int press = 0; press < 3; ++press) {
        const auto heard = reader->events(pid).size();
        user->press(XK_Down);
        listenFor([&] {
            const auto events = reader->events(pid);
            return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(heard), events.end(),
                               [](const ScreenReader::Event& event) { return event.focused().has_value(); });
        });
        listenUntilQuiet();
        const auto events = reader->events(pid);
        std::vector<std::string> said;
        std::optional<ScreenReader::Element> item;
        for (auto event = events.begin() + static_cast<std::ptrdiff_t>(heard); event != events.end(); ++event) {
            // A screen reader reads an element once, however many events say it has the focus.
            if (const auto words = spoken(*event); words && (said.empty() || said.back() != *words)) said.push_back(*words);
            if (event->focused()) item = event->focused();
        }
        const auto where = "Down " + std::to_string(press + 1) + (met.empty() ? "" : " after \"" + met.back() + "\"");
        ASSERT_TRUE(item) << where << ": nothing took the focus; heard " << ::testing::PrintToString(said);
        EXPECT_EQ(said, std::vector<std::string>{"list item \"" + item->name + "\" in list \"App\""}) << where;
        ASSERT_FALSE(item->name.empty() || std::find(met.begin(), met.end(), item->name) != met.end())
            << where << ": \"" << item->name << "\" is not the next application";
        met.push_back(item->name);
    }

    user->press(XK_Return);
    ASSERT_TRUE(listenFor(atTheButton)) << "the picker did not give the focus back";
    // A name met twice in the list comes with the application's identifier.
    EXPECT_TRUE(met.back() == now->name || met.back().starts_with(now->name + " ("))
        << "picked \"" << met.back() << "\", the button shows \"" << now->name << "\"";

    // Opened again, the picker is on the application picked, and the screen reader is told which
    // after the list: the last element it hears of having the focus.
    const auto picked = now->name;
    const auto heard = reader->events(pid).size();
    user->press(XK_space);
    ASSERT_TRUE(listenFor(inThePicker)) << "the picker did not open again";
    listenUntilQuiet();
    const auto events = reader->events(pid);
    std::optional<ScreenReader::Element> told;
    for (auto event = events.begin() + static_cast<std::ptrdiff_t>(heard); event != events.end(); ++event) {
        if (event->focused()) told = event->focused();
    }
    ASSERT_TRUE(told) << "the reopened picker told nothing of the focus";
    EXPECT_EQ(told->role + " \"" + told->name + "\"", "list item \"" + met.back() + "\"");
    user->press(XK_Escape);
    ASSERT_TRUE(listenFor(atTheButton)) << "Escape did not give the focus back to the button";
    EXPECT_EQ(now->name, picked);
}

}  // namespace
}  // namespace parlanto::app

