/*
 * Tests the pill at three levels. Free functions for bar heights, warnings and the panel's
 * position are checked with plain numbers; a PillView alone is given PillContent values and asked
 * for its capsule, buttons and tooltip; a PillWindow is tied to an AppModel and must turn changes
 * of the model's values into content, panel size, window shape and notifications for screen
 * readers. The tests that create widgets call offscreenApplication() first, since Qt allows no
 * widget before the application object. A test that hands its window to the model as `model.pill`
 * takes it back at the end.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>

#include "Parlanto/Pill/PillButton.hpp"
#include "Parlanto/Pill/PillWindow.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

// The pill's buttons that are shown, left to right, by label.
std::vector<std::string> shownButtons(PillView& view) {
    std::vector<std::pair<int, std::string>> found;
    for (auto* button : view.findChildren<PillButton*>()) {
        // isVisibleTo() asks whether the button would show if the view did, so the view itself
        // need not be on screen. The x position comes first in the pair, so that sorting gives the
        // order on screen rather than the order in which the buttons were made.
        if (button->isVisibleTo(&view)) found.emplace_back(button->x(), button->toolTip().toStdString());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> labels;
    for (auto& [x, label] : found) labels.push_back(label);
    return labels;
}

// Finds a shown button by its tooltip; nullptr when it is hidden or no button has that label. The
// content has to be set first, since each state shows its own buttons.
PillButton* button(PillView& view, const std::string& label) {
    for (auto* button : view.findChildren<PillButton*>()) {
        if (button->isVisibleTo(&view) && button->toolTip().toStdString() == label) return button;
    }
    return nullptr;
}

TEST(PillView, LevelMeterKeepsItsProfileAndGrowsWithTheLevel) {
    // The expected heights are rounded to two decimals, hence the tolerance of half a hundredth.
    // At level 0 the nine bars all rest at 4; at full level they differ, but none passes 20.
    const double atFullLevel[] = {9.0, 18.64, 14.16, 15.88, 17.83, 11.15, 18.99, 12.19, 17.28};
    for (int index = 0; index < 9; ++index) {
        EXPECT_DOUBLE_EQ(levelBarHeight(index, 0), 4) << index;
        EXPECT_NEAR(levelBarHeight(index, 1), atFullLevel[index], 0.005) << index;
        EXPECT_LE(levelBarHeight(index, 1), 20);
    }
}

TEST(PillView, EachStateShowsItsCapsuleAndControls) {
    offscreenApplication();
    struct Case {
        PillState state;
        QSize capsule;
        std::vector<std::string> buttons;
        std::string symbol;
    };
    const std::vector<Case> cases{
        {PillState::recording, {118, 28}, {"Aufnahme stoppen", "Aufnahme verwerfen"}, ""},
        {PillState::processing, {96, 28}, {"Originaltext verwenden", "Verarbeitung abbrechen"}, ""},
        {PillState::success, {52, 24}, {"Korimo Direz öffnen: Text eingefügt"}, "checkmark"},
        // An error says its status beside the button: wider, see below.
        {PillState::error, {}, {"Korimo Direz öffnen: Text eingefügt"}, "exclamationmark.circle"},
        {PillState::ready, QSize(0, 0), {}, ""},
        {PillState::paused, QSize(0, 0), {}, ""},
    };
    // One view goes through all the states in turn, so a button left over from the state before
    // would show up in the next check. `true` means reduced motion: the level is taken over
    // without easing.
    PillView view(PillActions{}, true);
    for (const auto& test : cases) {
        SCOPED_TRACE(rawValue(test.state));
        view.setContent({.state = test.state,
                         .status = "Text eingefügt",
                         .level = 0.6f,
                         .durationLabel = "00:07",
                         .actionLabel = "Korimo Direz öffnen: Text eingefügt"});
        if (test.state == PillState::error) {
            // The width depends on the status text and its font, so only a lower bound is checked:
            // wider than the 52 of the success capsule.
            EXPECT_EQ(view.capsuleRect().height(), 24);
            EXPECT_GT(view.capsuleRect().width(), 52);
        } else {
            EXPECT_EQ(view.capsuleRect().size(), test.capsule);
        }
        EXPECT_EQ(shownButtons(view), test.buttons);
        if (!test.symbol.empty()) {
            EXPECT_EQ(button(view, test.buttons[0])->symbol(), test.symbol);
        }
        if (!view.showsControls()) {
            EXPECT_TRUE(view.toolTip().isEmpty());
            continue;
        }
        // Every control sits inside the capsule, which keeps 8 pixels from the panel's edges.
        EXPECT_TRUE(view.rect().adjusted(8, 8, -8, -8).contains(view.capsuleRect()));
        for (auto* child : view.findChildren<QWidget*>()) {
            if (child->isVisibleTo(&view)) {
                EXPECT_TRUE(view.capsuleRect().contains(child->geometry()));
            }
        }
        EXPECT_EQ(view.toolTip().toStdString(), "Korimo Direz öffnen: Text eingefügt");
        saveScreenshot(view, "pill-" + rawValue(test.state));
    }
}

// An empty dictation says so in words, not with a symbol alone; the view and the panel widen for
// them and stay centred.
TEST(PillView, AnErrorSaysItsStatusInWords) {
    offscreenApplication();
    FakeSession session;
    FakeServices fakes;
    AppModel model(fakes.services());
    PillWindow pill(model, session);
    const int centre = pill.panel().geometry().center().x();
    session.label = "Korimo Direz öffnen: Keine Sprache erkannt";
    model.status.set("Keine Sprache erkannt");
    model.state.set(PillState::error);
    auto& view = pill.view();
    EXPECT_TRUE(view.statusText().isVisibleTo(&view));
    EXPECT_EQ(view.statusText().text(), "Keine Sprache erkannt");
    EXPECT_TRUE(view.capsuleRect().contains(view.statusText().geometry()));
    EXPECT_TRUE(view.rect().adjusted(8, 8, -8, -8).contains(view.capsuleRect()));
    EXPECT_EQ(pill.panel().size(), view.size());
    // QRect::center() rounds to whole pixels, so an odd change in width can shift it by one.
    EXPECT_NEAR(pill.panel().geometry().center().x(), centre, 1);
    EXPECT_EQ(button(view, session.label)->width(), 24);
    saveScreenshot(pill.panel(), "pill-no-speech");

    // A longer status is shown whole, on more lines: the view grows upwards from where it stands.
    const int bottom = pill.panel().geometry().bottom();
    const std::string unconfirmed = "Einfügen nicht bestätigt. Text über Letzte Ergebnisse verfügbar.";
    // Only the status changes here; the state stays `error`, so the pill must lay itself out again
    // for a new text alone.
    model.status.set(unconfirmed);
    EXPECT_EQ(view.statusText().text().toStdString(), unconfirmed);
    EXPECT_TRUE(view.statusText().wordWrap());
    const QFontMetrics metrics(view.statusText().font());
    // Two line spacings prove that the text really wraps, which wordWrap() alone only permits.
    EXPECT_GE(view.statusText().height(), 2 * metrics.lineSpacing());
    EXPECT_TRUE(view.capsuleRect().contains(view.statusText().geometry()));
    EXPECT_TRUE(view.rect().adjusted(8, 8, -8, -8).contains(view.capsuleRect()));
    EXPECT_EQ(pill.panel().size(), view.size());
    // The bottom edge is the fixed one: as the text takes more lines, the top edge moves up.
    EXPECT_EQ(pill.panel().geometry().bottom(), bottom);
    EXPECT_NEAR(pill.panel().geometry().center().x(), centre, 1);
    saveScreenshot(pill.panel(), "pill-not-confirmed");

    // Leaving the error must undo the widening of both view and panel, or the small capsule would
    // sit in an oversized window.
    model.state.set(PillState::success);
    EXPECT_FALSE(view.statusText().isVisibleTo(&view));
    EXPECT_EQ(view.size(), QSize(144, 44));
    EXPECT_EQ(pill.panel().size(), QSize(144, 44));
}

TEST(PillView, TooltipWarnsNearTheLimitAndWhenProcessingFallsBehind) {
    offscreenApplication();
    struct Case {
        PillState state;
        double elapsed;
        std::string status;
        bool warns;
    };
    // A recording warns from 1140 seconds on, which is 19 minutes, with that value included; the
    // status for delayed processing warns as early as 3 seconds. While processing there is no
    // warning, although both the time and the status of the last case would cause one during a
    // recording.
    const std::vector<Case> cases{
        {PillState::recording, 1139.9, "Aufnahme läuft", false},
        {PillState::recording, 1140, "Aufnahme läuft", true},
        {PillState::recording, 3, "Verarbeitung verzögert", true},
        {PillState::processing, 1200, "Verarbeitung verzögert", false},
    };
    PillView view(PillActions{}, true);
    for (const auto& test : cases) {
        const PillContent content{.state = test.state, .status = test.status, .elapsed = test.elapsed,
                                  .actionLabel = "Korimo Direz öffnen: " + test.status};
        EXPECT_EQ(recordingWarning(content), test.warns) << test.elapsed;
        view.setContent(content);
        EXPECT_EQ(view.toolTip().toStdString(), test.warns ? test.status : content.actionLabel) << test.elapsed;
    }
}

TEST(PillView, TheMeterShowsOnceTheMicrophoneHearsAndASpinnerBefore) {
    offscreenApplication();
    PillView view(PillActions{}, true);
    auto shown = [&view](const std::string& name) {
        for (auto* child : view.findChildren<QWidget*>()) {
            if (child->isVisibleTo(&view) && child->accessibleName().toStdString().starts_with(name)) return true;
        }
        return false;
    };
    // State, status and clock are the same in both contents; `listening` alone decides between the
    // spinner and the meter.
    view.setContent({.state = PillState::recording, .status = "Aufnahme läuft", .durationLabel = "00:00",
                     .listening = false});
    EXPECT_TRUE(shown("Mikrofon startet"));
    EXPECT_FALSE(shown("Aufnahme läuft"));
    EXPECT_NE(button(view, "Aufnahme verwerfen"), nullptr) << "a slow start can still be discarded";
    saveScreenshot(view, "pill-recording-starting");
    view.setContent({.state = PillState::recording, .status = "Aufnahme läuft", .durationLabel = "00:00",
                     .listening = true});
    EXPECT_FALSE(shown("Mikrofon startet"));
    EXPECT_TRUE(shown("Aufnahme läuft"));
}

TEST(PillView, ButtonsCallTheirOperations) {
    offscreenApplication();
    std::vector<std::string> calls;
    // Each callback records its name, so the list at the end proves both that the right one ran
    // and that no other did.
    PillView view(PillActions{.stop = [&] { calls.push_back("stop"); },
                              .cancel = [&] { calls.push_back("cancel"); },
                              .useOriginal = [&] { calls.push_back("useOriginal"); },
                              .openFromPill = [&] { calls.push_back("openFromPill"); }},
                  true);
    view.setContent({.state = PillState::recording});
    button(view, "Aufnahme stoppen")->click();
    button(view, "Aufnahme verwerfen")->click();
    view.setContent({.state = PillState::processing});
    button(view, "Originaltext verwenden")->click();
    // Discarding a recording and aborting the processing share one callback, which is why "cancel"
    // stands in the list twice.
    button(view, "Verarbeitung abbrechen")->click();
    view.setContent({.state = PillState::error, .actionLabel = "Diktat prüfen"});
    button(view, "Diktat prüfen")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "cancel", "useOriginal", "cancel", "openFromPill"}));
    // findChildren returns the hidden buttons too, so the rule is checked for those of other
    // states as well: a click on the pill must not move the keyboard focus.
    for (auto* control : view.findChildren<PillButton*>()) EXPECT_EQ(control->focusPolicy(), Qt::NoFocus);
}

TEST(PillView, LevelChangesAreEasedUnlessMotionIsReduced) {
    offscreenApplication();
    PillView still(PillActions{}, true);
    still.setContent({.state = PillState::recording, .level = 0.8f});
    EXPECT_FLOAT_EQ(still.shownLevel(), 0.8f);
    PillView moving(PillActions{}, false);
    moving.setContent({.state = PillState::recording, .level = 0.8f});
    // No events run between the two calls, so the eased level has had no time to arrive; with
    // reduced motion, above, it is there at once.
    EXPECT_LT(moving.shownLevel(), 0.8f);
}

TEST(PillWindow, SitsAtTheBottomCentreOfThePointersScreen) {
    const ScreenArea left{{0, 0, 1920, 1080}, {0, 32, 1920, 1000}};
    const ScreenArea right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}};
    const QSize panel(144, 44);
    struct Case {
        std::vector<ScreenArea> screens;
        std::optional<ScreenArea> primary;
        QPoint pointer;
        std::optional<QPoint> origin;
    };
    // The panel is centred and ends 14 above the bottom of the area's second rectangle. On
    // `right`, x = 1920 + (1280 - 144) / 2 = 2488 and y = 1024 - 14 - 44 = 966. On `left`, x =
    // (1920 - 144) / 2 = 888 and y = 32 + 1000 - 14 - 44 = 974, although its first rectangle
    // reaches down to 1080. The pointer at -500 is nearer to `left`, yet the primary screen
    // `right` is taken, so distance plays no part.
    const std::vector<Case> cases{
        {{left, right}, left, {2500, 500}, QPoint(1920 + 568, 1024 - 14 - 44)},
        {{left, right}, left, {100, 100}, QPoint(888, 32 + 1000 - 14 - 44)},
        // On the edge the two screens share, the first that holds the point wins.
        {{left, right}, left, {1920, 10}, QPoint(1920 + 568, 966)},
        {{right, left}, left, {1919, 10}, QPoint(888, 974)},
        // Outside every screen: the primary one; without any screen the panel stays.
        {{left, right}, right, {-500, -500}, QPoint(1920 + 568, 966)},
        {{}, std::nullopt, {0, 0}, std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(pillOrigin(test.screens, test.primary, test.pointer, panel), test.origin)
            << test.pointer.x() << "," << test.pointer.y();
    }
}

TEST(PillWindow, FollowsTheModelWithoutTakingFocus) {
    offscreenApplication();
    FakeSession session;
    FakeServices fakes;
    AppModel model(fakes.services());
    PillWindow pill(model, session);
    model.pill = &pill;

    auto& panel = pill.panel();
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(panel.size(), QSize(144, 44));
    EXPECT_FALSE(pill.isVisible());

    model.state.set(PillState::recording);
    EXPECT_TRUE(pill.isVisible());
    // 65 seconds read 01:05. Clock and level reach the view's content as soon as they are set,
    // with no event loop in between.
    model.elapsed.set(65);
    model.level.set(0.5f);
    EXPECT_EQ(pill.view().content().durationLabel, "01:05");
    EXPECT_FLOAT_EQ(pill.view().content().level, 0.5f);
    session.label = "Korimo Direz öffnen: Text eingefügt";
    model.state.set(PillState::success);
    EXPECT_EQ(pill.view().content().actionLabel, "Korimo Direz öffnen: Text eingefügt");
    saveScreenshot(panel, "pill-window-success");

    model.state.set(PillState::paused);
    model.updateHotkey();
    EXPECT_FALSE(pill.isVisible());
    // `pill` was declared after `model` and is therefore destroyed first; clearing the pointer
    // keeps the model from holding the address of a window that is gone.
    model.pill = nullptr;
}

// Without a compositor nothing of the window is transparent: its shape is the capsule's, so no dark
// rectangle stands around it.
TEST(PillWindow, TheWindowHasTheCapsulesShape) {
    offscreenApplication();
    FakeSession session;
    FakeServices fakes;
    AppModel model(fakes.services());
    PillWindow pill(model, session);
    for (const auto state : {PillState::recording, PillState::processing, PillState::error}) {
        model.state.set(state);
        // The capsule is measured within the view, the mask within the panel; adding the view's
        // position brings both to the same coordinates.
        const auto capsule = pill.view().capsuleRect().translated(pill.view().pos());
        const auto shape = pill.panel().mask();
        SCOPED_TRACE(rawValue(state));
        EXPECT_TRUE(shape.contains(capsule.center()));
        EXPECT_TRUE(shape.contains(QPoint(capsule.center().x(), capsule.top() + 1)));
        EXPECT_FALSE(shape.contains(capsule.topLeft())) << "the capsule's corner is rounded off";
        EXPECT_FALSE(shape.contains(QPoint(0, 0)));
        EXPECT_FALSE(shape.contains(QPoint(capsule.right() + 2, capsule.center().y())));
        // Within the shape, the capsule's own dark fill.
        const QImage image = pill.panel().grab().toImage();
        EXPECT_EQ(image.pixelColor(capsule.center().x(), capsule.top() + 3).rgb(),
                  QColor::fromRgbF(0.105f, 0.115f, 0.13f).rgb());
    }
    model.state.set(PillState::ready);
    // An empty region is Qt's sign for no mask at all, so the shape of the last capsule must not
    // stay behind when the pill has nothing to show.
    EXPECT_TRUE(pill.panel().mask().isEmpty());
}

// What a screen reader hears of a notification: its text each time it appears.
struct Heard : QObject {
    std::vector<std::string> texts;
    // Returning false lets the event go on to the watched object; true would swallow it. The cast
    // holds because the filter is installed on a widget, the announcement, and on nothing else.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) texts.push_back(static_cast<QWidget*>(watched)->accessibleName().toStdString());
        return false;
    }
};

// The pill never takes the focus (its window's flags, above): its states reach screen readers as
// notifications.
TEST(PillWindow, ItsStatesReachScreenReaders) {
    offscreenApplication();
    FakeSession session;
    FakeServices fakes;
    AppModel model(fakes.services());
    PillWindow pill(model, session);
    model.pill = &pill;
    auto& announcement = pill.view().announcement();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&announcement)->role(), QAccessible::Notification);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&pill.panel())->role(), QAccessible::Window);
    Heard heard;
    announcement.installEventFilter(&heard);

    // The event loop runs after the whole change, not within it. What is set together in one step
    // is thus told once, in its final form: the error step sets the reason last, after the state,
    // yet the reason is part of the one text that is heard.
    const auto step = [](auto change) {
        change();
        QCoreApplication::processEvents();
    };
    step([&] { model.state.set(PillState::recording); });
    step([&] { model.captureReady.set(true); });
    // The clock and the level change all the time: nothing new to tell.
    step([&] {
        model.elapsed.set(30);
        model.level.set(0.4f);
    });
    step([&] {
        model.status.set("Noch eine Minute bis zum Aufnahmelimit");
        model.elapsed.set(1140);
    });
    step([&] {
        model.status.set("Text wird aufbereitet …");
        model.state.set(PillState::processing);
    });
    step([&] {
        model.status.set("Eingefügt");
        model.state.set(PillState::success);
    });
    step([&] {
        model.state.set(PillState::paused);
        model.updateHotkey();
    });
    // An error tells what went wrong, not only that the dictation wants checking.
    step([&] {
        model.status.set("Aufnahme prüfen");
        model.state.set(PillState::error);
        model.recoveryReason.set("Das Mikrofon liefert keine Daten.");
    });
    // Eight steps give six texts: the step with clock and level and the one that pauses stay
    // silent.
    EXPECT_EQ(heard.texts, (std::vector<std::string>{"Mikrofon startet", "Aufnahme läuft",
                                                     "Noch eine Minute bis zum Aufnahmelimit",
                                                     "Text wird aufbereitet …", "Eingefügt",
                                                     "Aufnahme prüfen: Das Mikrofon liefert keine Daten."}));
    model.pill = nullptr;
}

}  // namespace
}  // namespace parlanto::app
