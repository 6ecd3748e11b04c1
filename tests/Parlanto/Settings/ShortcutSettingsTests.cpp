/*
 * Checks shortcut recording at three levels. ShortcutRecorder is fed bare key codes and modifier
 * flags, storeShortcut is called on plain settings, and the ShortcutSettings widget is driven by
 * clicks and synthetic Qt key events. In the widget tests a click on a row turns on
 * model.shortcutCapture, key events sent to the window feed the recording, and its end turns the
 * capture off and may change model.document. The expectations read that shared model and the
 * button texts, so the order of presses and releases matters.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "Parlanto/Settings/ShortcutRecorder.hpp"
#include "Parlanto/Settings/ShortcutSettings.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

using core::Shortcut;
constexpr auto control = Shortcut::control;
constexpr auto option = Shortcut::option;
constexpr auto fn = Shortcut::function;

// One event a recording sees: a key (with a key code) or a change of the modifiers held.
struct Event {
    // Empty for a change of modifiers, and also for a key the settings have no code for. That is
    // why isKey is needed to tell the two apart.
    std::optional<std::uint16_t> keyCode;
    std::uint64_t flags;
    bool isKey = true;
};
Event key(std::optional<std::uint16_t> keyCode, std::uint64_t flags = 0) { return {keyCode, flags, true}; }
// The flags are the whole set held after the change, not the one modifier that changed, so held(0)
// means that everything has been released.
Event held(std::uint64_t flags) { return {std::nullopt, flags, false}; }

TEST(ShortcutRecorder, TurnsKeyEventsIntoAShortcut) {
    struct Case {
        std::string name;
        // True when the row being recorded is the cancel shortcut. Only then does Escape alone
        // count as a shortcut instead of ending the recording.
        bool recordsCancel;
        std::vector<Event> events;
        std::optional<Shortcut> stored;
        bool ended;
    };
    // Modifiers alone are stored as the union of what was held, and only once nothing is held. In
    // "control then option, released" the flags go control, control | option, control, 0: the
    // third event stores nothing, and the fourth stores control | option. If a key comes before
    // that release, it wins and takes only the modifiers held at that moment.
    const std::vector<Case> cases{
        {"a letter alone is ignored", false, {key(0)}, std::nullopt, false},
        {"a letter with control", false, {held(control), key(40, control)}, Shortcut{40, control}, true},
        {"escape ends without storing", false, {key(53)}, std::nullopt, true},
        {"escape with a modifier ends too", false, {held(control), key(53, control)}, std::nullopt, true},
        {"escape is the cancel shortcut", true, {key(53)}, Shortcut{53, 0}, true},
        {"fn alone", false, {held(fn), held(0)}, Shortcut{std::nullopt, fn}, true},
        {"control then option, released", false, {held(control), held(control | option), held(control), held(0)},
         Shortcut{std::nullopt, control | option}, true},
        {"a key after a released modifier", false,
         {held(control), held(control | option), held(control), key(40, control)}, Shortcut{40, control}, true},
        {"caps lock and other flags are dropped", false, {key(40, control | 0x10000 | 0x200000)},
         Shortcut{40, control}, true},
        // The settings refuse key codes above 126: such keys are ignored and the recording goes on.
        {"a key the settings refuse", false, {key(127, control), key(std::nullopt, control)}, std::nullopt, false},
    };
    for (const auto& test : cases) {
        ShortcutRecorder recorder(test.recordsCancel);
        std::optional<Shortcut> stored;
        bool ended = false;
        for (const auto& event : test.events) {
            // Checked before each event, so a recording that ends too early fails here instead of
            // being fed further events.
            ASSERT_FALSE(ended) << test.name;
            const auto step = event.isKey ? recorder.keyDown(event.keyCode, event.flags) : recorder.flagsChanged(event.flags);
            // Keys never reach the window during a recording; modifier changes always do.
            EXPECT_EQ(step.swallow, event.isKey) << test.name;
            // A step without a shortcut must not wipe out one seen earlier, so only a filled store
            // is taken over.
            if (step.store) stored = step.store;
            ended = step.ends;
        }
        EXPECT_EQ(stored, test.stored) << test.name;
        EXPECT_EQ(ended, test.ended) << test.name;
    }
}

TEST(ShortcutSettings, StoringFollowsTheAction) {
    // Stands for the imported shortcut that storeShortcut compares with when the hold action is
    // set.
    const Shortcut wispr{49, option};
    core::Settings settings;
    // Two hands-free entries and one extra for hold, so the test can tell replacing a list from
    // appending to it.
    settings.shortcutBindings = core::ShortcutBindings{.holdExtras = {{1, control}}, .handsFree = {{2, control}, {3, control}}};
    storeShortcut(settings, "handsFree", {4, control}, wispr);
    EXPECT_EQ(settings.shortcutBindings->handsFree, (std::vector<Shortcut>{{4, control}}));
    // The hold shortcut lives in settings.shortcut, outside the bindings. Storing it also empties
    // holdExtras, otherwise the old extra {1, control} would still trigger beside the new choice.
    storeShortcut(settings, "hold", {5, control}, wispr);
    EXPECT_EQ(settings.shortcut, (Shortcut{5, control}));
    EXPECT_TRUE(settings.shortcutBindings->holdExtras.empty());
    EXPECT_FALSE(settings.importedWisprShortcut);
    // The same value as the last argument sets the imported flag. The {5, control} stored before
    // it left the flag off.
    storeShortcut(settings, "hold", wispr, wispr);
    EXPECT_TRUE(settings.importedWisprShortcut);

    core::Settings fresh;
    storeShortcut(fresh, "copyLast", {8, control}, std::nullopt);
    // The bindings are optional, so they must be there before the next lines dereference them.
    ASSERT_TRUE(fresh.shortcutBindings);
    EXPECT_EQ(fresh.shortcutBindings->copyLast, (std::vector<Shortcut>{{8, control}}));
    EXPECT_TRUE(fresh.shortcutBindings->cancel.empty());
    // An unknown action adds nothing: the one binding counted is still copyLast.
    storeShortcut(fresh, "unknown", {9, control}, std::nullopt);
    EXPECT_EQ(fresh.shortcutBindings->all().size(), 1u);
}

struct ShortcutSettingsTest : ::testing::Test {
    ShortcutSettingsTest() {
        // windowHandle() is null until the widget has a native window, and press and release send
        // their events to that handle. Showing the widget first creates it.
        settings.show();
        QCoreApplication::processEvents();
    }
    // `keysym`: what the X11 desktop reports for the key.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, quint32 keysym = 0,
               const QString& text = {}) {
        // The keysym travels as the native virtual key; scan code and native modifiers stay 0.
        // sendEvent delivers before it returns, so the event can live on the stack and the
        // expectations can follow at once.
        QKeyEvent down(QEvent::KeyPress, key, modifiers, 0, keysym, 0, text);
        QApplication::sendEvent(settings.windowHandle(), &down);
    }
    void release(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(settings.windowHandle(), &up);
    }
    std::string text(const std::string& action) { return settings.button(action).text().toStdString(); }

    // Members are built in this order and destroyed in reverse: widgets need a QApplication, and
    // the settings need the model.
    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    ShortcutSettings settings{model};
};

TEST_F(ShortcutSettingsTest, RowsShowTheirShortcuts) {
    EXPECT_EQ(text("hold"), Shortcut({49, control | option}).label());
    EXPECT_EQ(text("cancel"), Shortcut({53, 0}).label());
    EXPECT_EQ(text("handsFree"), "Festlegen");
    EXPECT_EQ(settings.button("copyLast").accessibleName().toStdString(), "Letzten Text kopieren: Festlegen");
    model.document.modify([](auto& document) {
        // Two bindings for one action: the button joins their labels with " / ", the accessible
        // name joins the spoken labels with "oder".
        document.settings.shortcutBindings = core::ShortcutBindings{.handsFree = {{2, control}, {3, option}}};
    });
    EXPECT_EQ(text("handsFree"), Shortcut({2, control}).label() + " / " + Shortcut({3, option}).label());
    EXPECT_EQ(text("cancel"), Shortcut({53, 0}).label());  // bindings, but none to cancel
    EXPECT_EQ(settings.button("handsFree").accessibleName().toStdString(),
              "Freihändig: " + Shortcut({2, control}).spokenLabel() + " oder " + Shortcut({3, option}).spokenLabel());
}

TEST_F(ShortcutSettingsTest, RecordsFromTheApplicationsKeyEvents) {
    settings.button("copyLast").click();
    EXPECT_TRUE(model.shortcutCapture.get());
    EXPECT_EQ(text("copyLast"), "Jetzt drücken …");
    EXPECT_TRUE(settings.hint().isVisibleTo(&settings));
    saveScreenshot(settings, "shortcuts-recording");

    press(Qt::Key_K, Qt::NoModifier, XK_k, "k");
    EXPECT_TRUE(model.shortcutCapture.get());
    // A key without a code in the settings is ignored, whatever is held.
    press(Qt::Key_MediaPlay, Qt::ControlModifier, XF86XK_AudioPlay);
    EXPECT_TRUE(model.shortcutCapture.get());
    // Modifiers are passed as they were before the event, as X11 reports them: Control arrives
    // with none, Alt with Control, and the release of Alt still carries Alt.
    press(Qt::Key_Control, Qt::NoModifier);
    press(Qt::Key_Alt, Qt::ControlModifier);
    release(Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    // Alt was let go before K, so the stored shortcut is {40, control} without option.
    press(Qt::Key_K, Qt::ControlModifier, XK_k, "k");
    EXPECT_FALSE(model.shortcutCapture.get());
    ASSERT_TRUE(model.document->settings.shortcutBindings);
    EXPECT_EQ(model.document->settings.shortcutBindings->copyLast, (std::vector<Shortcut>{{40, control}}));
    release(Qt::Key_Control, Qt::ControlModifier);

    // Modifiers alone: their union once all are released.
    settings.button("pasteLast").click();
    press(Qt::Key_Control);
    press(Qt::Key_Meta, Qt::ControlModifier);
    release(Qt::Key_Control, Qt::ControlModifier | Qt::MetaModifier);
    release(Qt::Key_Meta, Qt::MetaModifier);
    EXPECT_EQ(model.document->settings.shortcutBindings->pasteLast,
              (std::vector<Shortcut>{{std::nullopt, control | Shortcut::command}}));

    // Escape ends a recording of the hold shortcut and keeps the old one.
    const auto old = model.document->settings.shortcut;
    settings.button("hold").click();
    press(Qt::Key_Escape, Qt::NoModifier, XK_Escape);
    EXPECT_FALSE(model.shortcutCapture.get());
    EXPECT_EQ(model.document->settings.shortcut, old);
}

// Tab and Shift-Tab leave a row that records as they leave any control, and record nothing.
TEST_F(ShortcutSettingsTest, TabLeavesTheRecorderWithoutRecording) {
    // A narrow window makes the hint wrap, so the height check below tests more than a single
    // line.
    settings.resize(330, 600);
    // QApplication::focusWidget() needs an active window; without this the focus checks below
    // could see null.
    settings.activateWindow();
    QCoreApplication::processEvents();
    const auto before = model.document.get();
    auto& hold = settings.button("hold");
    auto& handsFree = settings.button("handsFree");
    handsFree.setFocus(Qt::TabFocusReason);
    handsFree.click();
    QCoreApplication::processEvents();
    // While it listens, it says so, and the hint on Escape is its description and fits.
    EXPECT_EQ(handsFree.accessibleName().toStdString(), "Freihändig: Jetzt drücken …");
    EXPECT_EQ(handsFree.accessibleDescription(), settings.hint().text());
    auto& hint = settings.hint();
    EXPECT_GE(hint.height(), hint.heightForWidth(hint.width()));
    EXPECT_GT(hint.heightForWidth(hint.width()), 0) << "the hint wraps instead of being cut off";

    press(Qt::Key_Shift);
    // Qt reports Shift-Tab as Key_Backtab. Shift is already held by then, and its later release
    // must not be stored as a shortcut of modifiers alone.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    release(Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(model.shortcutCapture.get());
    EXPECT_EQ(model.document.get(), before);
    EXPECT_EQ(QApplication::focusWidget(), &hold);
    EXPECT_TRUE(handsFree.accessibleDescription().isEmpty());

    hold.click();
    press(Qt::Key_Tab);
    EXPECT_FALSE(model.shortcutCapture.get());
    EXPECT_EQ(model.document.get(), before);
    EXPECT_EQ(QApplication::focusWidget(), &handsFree);
}

TEST_F(ShortcutSettingsTest, ASecondPressEndsWithoutStoring) {
    const auto before = model.document.get();
    settings.button("handsFree").click();
    // The second click lands on another row. It ends the running recording and doesn't start one
    // for its own row, so the capture is off and "cancel" shows its old label.
    settings.button("cancel").click();
    EXPECT_FALSE(model.shortcutCapture.get());
    EXPECT_EQ(text("cancel"), Shortcut({53, 0}).label());
    // The recording is over: keys reach the application again and change nothing.
    press(Qt::Key_K, Qt::ControlModifier, XK_k, "k");
    EXPECT_EQ(model.document.get(), before);
}

}  // namespace
}  // namespace parlanto::app
