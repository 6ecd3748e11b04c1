#include <gtest/gtest.h>

#include <QAccessible>
#include <QCursor>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QWindow>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Pill/FeedbackCloseButton.hpp"
#include "Parlanto/Pill/RecoveryWindow.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "Parlanto/Shell/SymbolButton.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

using platform::foundation::UUID;

void enter(QWidget& widget) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&widget, &event);
}

void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

TEST(FeedbackCloseButton, RingNumberAndTextsFollowTheCountdown) {
    struct Case {
        double remaining;
        bool paused;
        double progress;
        std::optional<std::string> centre;
        std::string value;
        std::string toolTip;
    };
    const std::vector<Case> cases{
        {5, false, 1, "5", "Schließt in 5 Sekunden", "Schließen. Automatisch in 5 Sekunden."},
        {7.2, false, 1, "8", "Schließt in 8 Sekunden", "Schließen. Automatisch in 8 Sekunden."},
        {0.3, false, 0.06, "1", "Schließt in 1 Sekunden", "Schließen. Automatisch in 1 Sekunden."},
        {0, false, 0, std::nullopt, "Schließt in 0 Sekunden", "Schließen. Automatisch in 0 Sekunden."},
        {-0.5, false, 0, std::nullopt, "Schließt in 0 Sekunden", "Schließen. Automatisch in 0 Sekunden."},
        {2.5, true, 0.5, "3", "Countdown pausiert", "Schließen. Der Countdown pausiert beim Lesen."},
    };
    offscreenApplication();
    FeedbackCloseButton button(true, nullptr);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.remaining);
        button.setCountdown(test.remaining, test.paused);
        EXPECT_NEAR(countdownProgress(test.remaining), test.progress, 1e-9);
        EXPECT_NEAR(button.shownProgress(), test.progress, 1e-9);
        EXPECT_EQ(button.centre(), test.centre);
        EXPECT_EQ(button.accessibleDescription().toStdString(), test.value);
        EXPECT_EQ(button.toolTip().toStdString(), test.toolTip);
    }
    EXPECT_EQ(button.accessibleName(), QString::fromUtf8("Ergebnis schließen"));
    // The pointer over the button replaces the number by a cross.
    button.setCountdown(3, false);
    enter(button);
    EXPECT_EQ(button.centre(), "xmark");
    leave(button);
    EXPECT_EQ(button.centre(), "3");
}

TEST(FeedbackCloseButton, TheRingMovesSmoothlyUnlessPausedOrMotionIsReduced) {
    offscreenApplication();
    FeedbackCloseButton button(false, nullptr);
    button.setCountdown(5, true);
    EXPECT_DOUBLE_EQ(button.shownProgress(), 1);
    button.setCountdown(4, false);
    EXPECT_DOUBLE_EQ(button.shownProgress(), 1);
    button.setCountdown(2.5, true);
    EXPECT_DOUBLE_EQ(button.shownProgress(), 0.5);
}

struct Recorded {
    std::vector<std::string> calls;
    RecoveryActions actions() {
        return {.copyResult = [this](int index) { calls.push_back("copy " + std::to_string(index)); },
                .showResult = [this](UUID id) { calls.push_back("show " + id.uuidString()); },
                .undoCopy = [this] { calls.push_back("undo"); },
                .hover = [this](bool hovering) { calls.push_back(hovering ? "hover" : "leave"); },
                .close = [this] { calls.push_back("close"); }};
    }
};

// Once `window` (a panel or a view of its own) is on screen, which the platform tells after it was
// shown, and the focus is elsewhere: what the panel reported meanwhile is forgotten.
// The platform gives a window it shows the focus: `elsewhere` takes it back, as the user's field.
void onScreen(QWidget& window, Recorded& recorded, QWidget& elsewhere) {
    ASSERT_TRUE(processEventsUntil([&] { return window.windowHandle()->isExposed(); }));
    elsewhere.setFocusPolicy(Qt::StrongFocus);
    elsewhere.show();
    elsewhere.activateWindow();
    elsewhere.setFocus();
    QCoreApplication::processEvents();
    recorded.calls.clear();
}

QStringList menuTitles(QToolButton& button) {
    QStringList titles;
    for (auto* action : button.menu()->actions()) titles << action->text();
    return titles;
}

TEST(RecoveryView, ShowsWhatTheContentAsksFor) {
    offscreenApplication();
    const std::vector<UUID> three{UUID(), UUID(), UUID()};
    const RecoveryContent text{.resultID = three[0], .resultText = "Hallo Welt", .title = "Erkannter Text",
                               .details = "Grund", .textHeight = 30, .results = {three[0]}};
    struct Case {
        std::string name;
        RecoveryContent content;
        bool copyShown, copyEnabled, recentShown, undoShown, textShown;
        std::string shownText;
    };
    auto several = text;
    several.results = three;
    auto transient = several;
    transient.transient = true;
    auto copied = several;
    copied.hasCopy = copied.canUndo = true;
    copied.title = "Kopiert";
    const RecoveryContent failure{.failureTitle = "Aufnahme fehlgeschlagen", .reason = "Kein Mikrofon gefunden.",
                                  .title = "Aufnahme fehlgeschlagen", .textHeight = 30, .results = three};
    const RecoveryContent nothing{.title = "Diktat nicht verfügbar", .textHeight = 0};
    const std::vector<Case> cases{
        {"one-result", text, true, true, false, false, true, "Hallo Welt"},
        {"recent-results", several, true, true, true, false, true, "Hallo Welt"},
        {"transient", transient, true, true, false, false, true, "Hallo Welt"},
        {"copied", copied, true, true, true, true, true, "Hallo Welt"},
        {"failure", failure, false, false, false, false, true, "Kein Mikrofon gefunden."},
        {"nothing", nothing, true, false, false, false, false, ""},
    };
    Recorded recorded;
    RecoveryView view(recorded.actions(), true);
    view.resize(420, 120);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        view.setContent(test.content);
        EXPECT_EQ(view.copyButton().isVisibleTo(&view), test.copyShown);
        EXPECT_EQ(view.failureSymbol().isVisibleTo(&view), !test.copyShown);
        EXPECT_EQ(view.copyButton().isEnabled(), test.copyEnabled);
        EXPECT_EQ(view.recentResults().isVisibleTo(&view), test.recentShown);
        EXPECT_EQ(view.undoButton().isVisibleTo(&view), test.undoShown);
        EXPECT_EQ(view.textArea().isVisibleTo(&view), test.textShown);
        EXPECT_EQ(view.title().text().toStdString(), test.content.title);
        if (test.textShown) {
            EXPECT_EQ(view.text().text().toStdString(), test.shownText);
            EXPECT_EQ(view.textArea().height(), test.content.textHeight);
        }
        saveScreenshot(view, "recovery-" + test.name);
    }
    // A failure's explanation is set smaller than a text.
    view.setContent(failure);
    EXPECT_EQ(view.text().font().pixelSize(), sizedFont(12).pixelSize());
    view.setContent(copied);
    EXPECT_EQ(view.copyButton().toolTip(), QString::fromUtf8("Text ist kopiert. Mit Strg+V einfügen."));
    EXPECT_EQ(view.title().toolTip(), "Grund");
    EXPECT_EQ(menuTitles(view.recentResults()), (QStringList{"1. Ergebnis", "2. Ergebnis", "3. Ergebnis"}));
    EXPECT_FALSE(view.cause().isVisibleTo(&view));
    // A text that was not inserted says why above it.
    auto refused = copied;
    refused.reason = "Fokus, Auswahl oder Textfeld haben sich verändert.";
    view.setContent(refused);
    EXPECT_TRUE(view.cause().isVisibleTo(&view));
    EXPECT_EQ(view.cause().text().toStdString(), refused.reason);
    EXPECT_EQ(view.text().text(), "Hallo Welt");
    saveScreenshot(view, "recovery-refused");
    view.setContent(failure);
    EXPECT_FALSE(view.cause().isVisibleTo(&view)) << "a failure's reason is its text, not told twice";
    EXPECT_TRUE(recorded.calls.empty());
}

// A dictated text and the explanation of a failure are text, even where they read as markup.
TEST(RecoveryView, ShowsMarkupInTextsAsWritten) {
    offscreenApplication();
    const UUID id;
    Recorded recorded;
    RecoveryView view(recorded.actions(), true);
    view.setContent({.resultID = id, .resultText = "<img src=\"file:///etc/hostname\"> <h1>Hallo</h1>",
                     .title = "<b>Erkannter Text</b>", .details = "<i>Grund</i>", .textHeight = 30, .results = {id}});
    for (const QLabel* label : {&view.title(), &view.text()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(view.text().text(), "<img src=\"file:///etc/hostname\"> <h1>Hallo</h1>");
    EXPECT_NE(view.title().toolTip().indexOf("&lt;i&gt;Grund&lt;/i&gt;"), -1) << view.title().toolTip().toStdString();
}

TEST(RecoveryView, ControlsCallTheirActions) {
    offscreenApplication();
    const std::vector<UUID> three{UUID(), UUID(), UUID()};
    Recorded recorded;
    RecoveryView view(recorded.actions(), true);
    view.setContent({.resultID = three[1], .resultText = "Zweiter", .canUndo = true, .results = three});

    view.copyButton().click();
    view.recentResults().menu()->actions()[2]->trigger();
    view.undoButton().click();
    enter(view);
    leave(view);
    view.closeButton().click();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    view.show();
    QApplication::sendEvent(&view, &escape);
    // Shown, it waits to be on screen.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"copy 1", "show " + three[2].uuidString(), "undo", "hover",
                                                        "leave", "close", "hover"}));

    // A shown result that is no longer among the recent ones is not copied.
    recorded.calls.clear();
    view.setContent({.resultID = UUID(), .resultText = "Alt", .results = three});
    view.copyButton().click();
    EXPECT_TRUE(recorded.calls.empty());
}

// Assistive technology hears of every change of the close button's tooltip and description: they
// change with the whole seconds only, not with each tick of the countdown.
TEST(RecoveryView, TheCountdownIsToldOncePerSecond) {
    struct Changes : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::ToolTipChange;
            return false;
        }
    };
    offscreenApplication();
    const UUID id;
    Recorded recorded;
    RecoveryView view(recorded.actions(), true);
    RecoveryContent content{.resultID = id, .resultText = "Hallo", .title = "Erkannter Text", .details = "Grund",
                            .countdownRemaining = 5, .results = {id}};
    view.setContent(content);
    Changes close, title;
    view.closeButton().installEventFilter(&close);
    view.title().installEventFilter(&title);
    // A second of ticks; each field of the model that changes redraws the view.
    for (int tick = 1; tick <= 10; ++tick) {
        content.countdownRemaining = 5 - tick * 0.1;
        view.setContent(content);
        view.setContent(content);
    }
    EXPECT_EQ(close.count, 1);
    EXPECT_EQ(title.count, 0);
    EXPECT_EQ(view.closeButton().accessibleDescription().toStdString(), "Schließt in 4 Sekunden");
}

// Reading the panel with the keyboard pauses its countdown as the pointer resting on it does.
TEST(RecoveryWindow, KeyboardFocusInsidePausesTheCountdown) {
    offscreenApplication();
    const UUID id;
    Recorded recorded;
    RecoveryWindow recovery(recorded.actions(), [] {});
    recovery.setContent({.resultID = id, .resultText = "Hallo", .title = "Erkannter Text", .countdownRemaining = 5,
                         .results = {id}});
    recovery.present(true);
    ASSERT_TRUE(processEventsUntil([&] { return recovery.panel().windowHandle()->isExposed(); }));
    recovery.view().closeButton().setFocus(Qt::TabFocusReason);
    const auto reading = recorded.calls;
    ASSERT_FALSE(reading.empty());
    EXPECT_EQ(reading.back(), "hover");
    // The pointer passing over it changes nothing while the focus stays inside.
    enter(recovery.view());
    leave(recovery.view());
    EXPECT_EQ(recorded.calls, reading);

    QWidget elsewhere;
    elsewhere.setFocusPolicy(Qt::StrongFocus);
    elsewhere.show();
    elsewhere.activateWindow();
    elsewhere.setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorded.calls.size(), reading.size() + 1);
    EXPECT_EQ(recorded.calls.back(), "leave");
    recovery.close();
}

// A panel that comes up where the pointer rests is not held by it: the pointer holds it once it
// moves over it, until it leaves. (The desktop test shows the countdown closing the panel.)
TEST(RecoveryWindow, APointerRestingWhereItCameUpHoldsItOnceItMoves) {
    offscreenApplication();
    Recorded recorded;
    RecoveryWindow recovery(recorded.actions(), [] {});
    recovery.setContent({.resultID = UUID(), .resultText = "Hallo", .title = "Erkannter Text", .countdownRemaining = 5});
    const QPointF resting = QCursor::pos();
    recovery.present(false);
    QWidget field;
    onScreen(recovery.panel(), recorded, field);
    auto& view = recovery.view();
    QEnterEvent arrival(QPointF(5, 5), QPointF(5, 5), resting);
    QApplication::sendEvent(&view, &arrival);
    const auto move = [&](QWidget& over, QPointF to) {
        QMouseEvent event(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), to, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&over, &event);
    };
    move(view, resting);
    EXPECT_TRUE(recorded.calls.empty());

    move(view.title(), resting + QPointF(3, 1));
    EXPECT_EQ(recorded.calls, std::vector<std::string>{"hover"});
    leave(view);
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"hover", "leave"}));
    recovery.close();
}

// What a screen reader hears of a notification: its text each time it appears.
struct Heard : QObject {
    std::vector<std::string> texts;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) texts.push_back(static_cast<QWidget*>(watched)->accessibleName().toStdString());
        return false;
    }
};

// Shown after a failure without taking the focus from the target field, the panel is announced
// with its title and the first line of its text, once however often it is brought forward while it
// stays up; shown with the focus it is not; shown again, it is told again. (That its countdown waits
// for a screen reader the desktop test shows: this platform has none.)
TEST(RecoveryWindow, ShownWithoutTheFocusItIsAnnouncedOnce) {
    offscreenApplication();
    Recorded recorded;
    RecoveryWindow recovery(recorded.actions(), [] {});
    auto& announcement = recovery.view().announcement();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&announcement)->role(), QAccessible::Notification);
    Heard heard;
    announcement.installEventFilter(&heard);

    recovery.setContent({.failureTitle = "Einfügen fehlgeschlagen",
                         .reason = "Das Zielfeld ist schreibgeschützt.\nDer Text bleibt erhalten.",
                         .title = "Einfügen fehlgeschlagen", .countdownRemaining = 5, .textHeight = 30});
    recovery.present(false);
    recovery.present(false);
    EXPECT_EQ(heard.texts, std::vector<std::string>{"Einfügen fehlgeschlagen: Das Zielfeld ist schreibgeschützt."});
    EXPECT_EQ(recorded.calls, std::vector<std::string>{"hover"})
        << "without a screen reader the countdown only waits for the panel to be on screen";
    recovery.close();

    recovery.setContent({.resultID = UUID(), .resultText = "Hallo", .title = "Erkannter Text"});
    recovery.present(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.texts.size(), 1u);
    recovery.close();

    recovery.setContent({.resultID = UUID(), .resultText = "Hallo\nWelt", .title = "Kopiert"});
    recovery.present(false);
    ASSERT_EQ(heard.texts.size(), 2u);
    EXPECT_EQ(heard.texts.back(), "Kopiert: Hallo");
    recovery.close();
}

// The panel's controls are stops of the keyboard, the recent results and the undo among them.
TEST(RecoveryWindow, EveryControlIsReachedByTab) {
    offscreenApplication();
    const std::vector<UUID> three{UUID(), UUID(), UUID()};
    Recorded recorded;
    RecoveryWindow recovery(recorded.actions(), [] {});
    recovery.setContent({.resultID = three[0], .resultText = "Hallo", .title = "Kopiert", .hasCopy = true,
                         .canUndo = true, .countdownRemaining = 5, .results = three});
    recovery.present(true);
    QCoreApplication::processEvents();
    recovery.view().copyButton().setFocus(Qt::TabFocusReason);
    QStringList names;
    for (int guard = 0; guard < 12; ++guard) {
        auto* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        const auto name = QAccessible::queryAccessibleInterface(focused)->text(QAccessible::Name);
        if (names.contains(name)) break;
        names << name;
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(recovery.panel().windowHandle(), &tab);
    }
    EXPECT_TRUE(names.contains("Letzte Ergebnisse")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("Vorherige Zwischenablage wiederherstellen")) << names.join(", ").toStdString();
    recovery.close();
}

TEST(RecoveryWindow, AFloatingPanelThatItsControlsClose) {
    offscreenApplication();
    Recorded recorded;
    int closings = 0;
    RecoveryWindow recovery(recorded.actions(), [&] { ++closings; });
    auto& panel = recovery.panel();
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(panel.windowTitle(), "Korimo Direz Ergebnis");

    recovery.setContent({.failureTitle = "Einfügen fehlgeschlagen", .reason = "Das Zielfeld ist schreibgeschützt.",
                         .title = "Einfügen fehlgeschlagen", .countdownRemaining = 4.2, .textHeight = 30});
    recovery.setFrame(QRect(500, 700, 420, 94));
    recovery.present(false);
    EXPECT_TRUE(recovery.isVisible());
    // Beside the user's work it is a window, told by its announcement; taking the keyboard, a dialog.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&panel)->role(), QAccessible::Window);
    EXPECT_EQ(panel.geometry(), QRect(500, 700, 420, 94));
    saveScreenshot(panel, "recovery-window-failure");

    recovery.view().closeButton().click();
    EXPECT_FALSE(recovery.isVisible());
    EXPECT_EQ(closings, 1);
    recovery.present(true);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&panel)->role(), QAccessible::Dialog);
    recovery.close();
    EXPECT_EQ(closings, 2);
    // Closed before it was on screen, each time: its countdown waited, and is let go.
    EXPECT_EQ(recorded.calls, (std::vector<std::string>{"hover", "leave", "hover", "leave"}));
}

// A busy desktop may put the panel on screen seconds after it was shown: its five seconds count from
// then, the first time and when it is shown again after it closed.
TEST(RecoveryWindow, TheCountdownCountsFromWhenThePanelIsOnScreen) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    RecoveryWindow recovery({.copyResult = [](int) {},
                             .showResult = [](UUID) {},
                             .undoCopy = [] {},
                             .hover = [&](bool reading) { model.hoverRecovery(reading); },
                             .close = [&] { recovery.close(); }},
                            [&] { model.recoveryWindowDidClose(); });
    model.recoveryWindow = &recovery;
    for (int shown = 1; shown <= 2; ++shown) {
        model.showRecovery(false, false, std::nullopt, true, "Aufnahme fehlgeschlagen");
        ASSERT_FALSE(recovery.panel().windowHandle()->isExposed());
        fakes.loop.advance(3);
        QWidget field;
        Recorded unused;
        onScreen(recovery.panel(), unused, field);
        fakes.loop.advance(1);
        EXPECT_NEAR(model.recoveryCountdownRemaining.get(), 4, 1e-9) << "shown " << shown;
        EXPECT_TRUE(recovery.isVisible());
        fakes.loop.advance(4.1);
        EXPECT_FALSE(recovery.isVisible()) << "shown " << shown;
    }
}

}  // namespace
}  // namespace parlanto::app
