/*
 * Checks the tray's menu and icon against the model in both directions: changes in the model have
 * to show in the items and the icon, and triggered items have to change the model or open a
 * window. Four tests use a whole ApplicationShell on a temporary folder. The one about a dictation
 * in progress builds an AppModel on fake services instead, so it can hold the model between two
 * states by choosing when the fake loop settles. Items are picked by position, so a change to the
 * menu's order also changes what the indexes mean.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include "Parlanto/Shell/ApplicationShell.hpp"
#include "Parlanto/Shell/StatusMenu.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

// Returns the texts with their ampersands, which mark the underlined letters. Hidden items are
// included, since QMenu::actions() lists them too, and they count in the positions the tests use.
QStringList titles(QMenu& menu) {
    QStringList result;
    for (auto* action : menu.actions()) result << action->text();
    return result;
}

// The six items, each with a key of its own (the underlined letter), after the original text that
// shows while a dictation is processed.
TEST(StatusMenu, SixItemsInOrder) {
    offscreenApplication();
    testsupport::TemporaryDirectory support;
    ApplicationShell shell(support.path());
    EXPECT_EQ(titles(shell.statusMenu().menu()),
              (QStringList{"&Originaltext verwenden", QString::fromUtf8("&Korimo Direz öffnen"), "&Diktatverlauf",
                           "&Letzte Ergebnisse", QString::fromUtf8("&Tastenkürzel ein-/ausschalten"),
                           QString::fromUtf8("Zu &Wispr Flow zurückwechseln"), "&Beenden"}));
    for (auto* action : shell.statusMenu().menu().actions()) {
        EXPECT_FALSE(action->isCheckable());
        EXPECT_TRUE(action->shortcut().isEmpty());
    }
    EXPECT_EQ(shell.statusMenu().trayIcon().contextMenu(), &shell.statusMenu().menu());
    EXPECT_FALSE(shell.statusMenu().trayIcon().icon().isNull());
}

// Switching back to Wispr Flow is offered only with Wispr Flow installed; the icon shows a
// switched-off shortcut.
TEST(StatusMenu, FollowsWisprFlowAndThePausedShortcut) {
    offscreenApplication();
    testsupport::TemporaryDirectory support;
    ApplicationShell shell(support.path());
    auto& model = shell.model();
    // Position 5 counts the original text item as 0, although that one is hidden here.
    auto* returnToWispr = shell.statusMenu().menu().actions()[5];
    EXPECT_FALSE(returnToWispr->isVisible());
    model.wisprInstalled.set(true);
    EXPECT_TRUE(returnToWispr->isVisible());
    EXPECT_TRUE(returnToWispr->isEnabled());

    auto& tray = shell.statusMenu().trayIcon();
    // QIcon has no comparison of its own, so the icons are compared as drawn at 32 pixels. This
    // image, taken before the pause, is the reference for both checks below.
    const auto listening = tray.icon().pixmap(32).toImage();
    EXPECT_EQ(tray.toolTip(), "Korimo Direz");
    // No event loop turns between this change and the checks, so the tooltip and the icon have to
    // follow within modify().
    model.document.modify([](auto& document) { document.settings.paused = true; });
    EXPECT_EQ(tray.toolTip(), QString::fromUtf8("Korimo Direz: Tastenkürzel ausgeschaltet"));
    EXPECT_NE(tray.icon().pixmap(32).toImage(), listening);
    model.document.modify([](auto& document) { document.settings.paused = false; });
    EXPECT_EQ(tray.icon().pixmap(32).toImage(), listening);
}

TEST(StatusMenu, ItemsCallTheModel) {
    offscreenApplication();
    testsupport::TemporaryDirectory support;
    ApplicationShell shell(support.path());
    shell.launch();
    ASSERT_TRUE(processEventsUntil([&] { return !shell.model().loading && !shell.model().checkingModels.get(); }));
    auto actions = shell.statusMenu().menu().actions();
    // Shortens this copy of the list, not the menu. From here on 0 opens the window, 1 the history
    // and 2 the latest results, while 3 switches the shortcut and 4 goes back to Wispr Flow.
    actions.removeFirst();
    actions[3]->trigger();
    EXPECT_TRUE(shell.model().document->settings.paused);
    EXPECT_EQ(shell.model().state.get(), PillState::paused);
    actions[1]->trigger();
    EXPECT_EQ(shell.model().settingsNavigation->value().section, SettingsSection::history);
    // Onboarding is not complete in the fresh support folder, so opening the window leads to
    // setup.
    actions[0]->trigger();
    EXPECT_EQ(shell.model().settingsNavigation->value().section, SettingsSection::setup);
    EXPECT_TRUE(shell.settingsWindow().window()->isVisible());

    shell.model().results.set({core::DictationResult{.text = "Zuletzt diktiert."}});
    actions[2]->trigger();
    EXPECT_TRUE(shell.recoveryWindow().isVisible());
    EXPECT_EQ(shell.recoveryWindow().view().text().text(), QString::fromUtf8("Zuletzt diktiert."));
    EXPECT_EQ(shell.recoveryWindow().view().title().text(), QString::fromUtf8("Erkannter Text"));

    // Lifts the pause set by the first trigger. Otherwise the last check would pass without the
    // Wispr Flow item having done anything.
    actions[3]->trigger();
    ASSERT_FALSE(shell.model().document->settings.paused);
    shell.model().wisprInstalled.set(true);
    actions[4]->trigger();
    EXPECT_TRUE(shell.model().document->settings.paused) << "back to Wispr Flow pauses the shortcut";
}

// While a dictation is processed the menu offers its original text, as the pill does; the keyboard
// reaches the menu where it cannot reach the pill, and the target field keeps the focus.
TEST(StatusMenu, TheOriginalTextIsOfferedWhileADictationIsProcessed) {
    offscreenApplication();
    // Declared before the model that uses its services, so it is destroyed after the model.
    FakeServices fakes;
    fakes.downloader.isInstalled = true;
    AppModel model{fakes.services()};
    model.launch();
    fakes.loop.settle();
    StatusMenu menu(model, [] {});
    auto* useOriginal = menu.menu().actions().front();
    EXPECT_FALSE(useOriginal->isVisible());
    model.start(false);
    fakes.loop.settle();
    EXPECT_FALSE(useOriginal->isVisible()) << "not while recording";
    fakes.capture.onSamples(fakes.capture.record(8000, 1), 0.5f);
    // The loop is deliberately not settled after stop(), which keeps the model in processing while
    // the item is checked and triggered. The settle() further down carries the request to the
    // pipeline and ends the state, and the item hides again.
    model.stop();
    ASSERT_EQ(model.state.get(), PillState::processing);
    EXPECT_TRUE(useOriginal->isVisible());
    useOriginal->trigger();
    EXPECT_EQ(model.status.get(), "Originaltext wird abgeschlossen …");
    fakes.loop.settle();
    EXPECT_NE(std::ranges::find(fakes.pipelines.back()->calls, "requestOriginal"), fakes.pipelines.back()->calls.end());
    EXPECT_FALSE(useOriginal->isVisible());
}

TEST(StatusMenu, QuitItemEndsTheEventLoop) {
    auto& app = offscreenApplication();
    testsupport::TemporaryDirectory support;
    ApplicationShell shell(support.path());
    shell.launch();
    // Queued now but run by exec(), because asking a Qt event loop to exit before it runs has no
    // effect.
    QTimer::singleShot(0, [&] { shell.statusMenu().menu().actions().back()->trigger(); });
    // A loop that does not end fails the test through this timer instead of hanging it.
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    // The quit item ends the loop with 0 and the guard with 1, so the result already tells the two
    // apart.
    EXPECT_EQ(app.exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(shell.model().quitting);
}

}  // namespace
}  // namespace parlanto::app
