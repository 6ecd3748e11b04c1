#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QTimer>

#include "Parlanto/Shell/ApplicationShell.hpp"

namespace parlanto::app {
namespace {

// One application object per process, on Qt's offscreen platform.
QApplication& application() {
    static int argc = 1;
    static char name[] = "ParlantoTests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* created = new QApplication(argc, argv);
        created->setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *instance;
}

QStringList titles(QMenu& menu) {
    QStringList result;
    for (auto* action : menu.actions()) result << action->text();
    return result;
}

TEST(StatusMenu, SixItemsInOrder) {
    application();
    ApplicationShell shell;
    EXPECT_EQ(titles(shell.statusMenu().menu()),
              (QStringList{QString::fromUtf8("Korimo Direz öffnen"), "Diktatverlauf", "Letzte Ergebnisse",
                           QString::fromUtf8("Tastenkürzel ein-/ausschalten"),
                           QString::fromUtf8("Zu Wispr Flow zurückwechseln"), "Beenden"}));
    for (auto* action : shell.statusMenu().menu().actions()) {
        EXPECT_TRUE(action->isEnabled());
        EXPECT_FALSE(action->isCheckable());
        EXPECT_TRUE(action->shortcut().isEmpty());
    }
    EXPECT_EQ(shell.statusMenu().trayIcon().contextMenu(), &shell.statusMenu().menu());
    EXPECT_FALSE(shell.statusMenu().trayIcon().icon().isNull());
}

TEST(StatusMenu, ItemsCallTheModel) {
    application();
    ApplicationShell shell;
    shell.launch();
    auto actions = shell.statusMenu().menu().actions();
    actions[3]->trigger();
    EXPECT_TRUE(shell.model().document->settings.paused);
    EXPECT_EQ(shell.model().state.get(), PillState::paused);
    actions[1]->trigger();
    EXPECT_EQ(shell.model().settingsNavigation->value().section, SettingsSection::history);
    actions[0]->trigger();
    EXPECT_EQ(shell.model().settingsNavigation->value().section, SettingsSection::setup);
}

TEST(StatusMenu, QuitItemEndsTheEventLoop) {
    auto& app = application();
    ApplicationShell shell;
    shell.launch();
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
    EXPECT_EQ(app.exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(shell.model().quitting);
}

}  // namespace
}  // namespace parlanto::app
