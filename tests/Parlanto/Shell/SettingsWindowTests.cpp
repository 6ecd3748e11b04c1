/*
 * Drives the settings window and the main menu through a whole ApplicationShell on the offscreen
 * platform. The tests build a shell on a temporary support folder, turn the event loop until
 * loading is over where they launch it, then act through the model, the window or a menu and check
 * what the others show. Two kinds of state outlive a shell: the settings file in the support
 * folder and the window's frame in the per-user QSettings. A second shell on the same folder
 * therefore plays a later launch, and the frame tests clear the stored frame before they build
 * their first shell.
 */
#include <gtest/gtest.h>

#include <QAccessible>

#include <QCloseEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QSettings>

#include "Parlanto/Shell/ApplicationShell.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

// The window's frame is kept per user, which a test process shares between its tests: each test of
// the frame starts without the one an earlier test left.
void forgetTheKeptFrame() { QSettings("Parlanto", "Parlanto").remove("Parlanto.Settings"); }

// The expected size is 1120 x 860, cut down to the screen's width and to its height less 32. A
// height of 900 leaves 868 and is capped at 860, while 720 leaves 688 and 700 leaves 668. The
// width loses no margin, so 1000 stays 1000, and without a screen the full size is used.
TEST(SettingsWindow, FirstSizeFollowsTheVisibleScreen) {
    EXPECT_EQ(initialSettingsSize(QRect(0, 0, 1440, 900)), QSize(1120, 860));
    EXPECT_EQ(initialSettingsSize(QRect(0, 25, 1280, 720)), QSize(1120, 688));
    EXPECT_EQ(initialSettingsSize(QRect(0, 0, 1000, 700)), QSize(1000, 668));
    EXPECT_EQ(initialSettingsSize(std::nullopt), QSize(1120, 860));
}

TEST(SettingsWindow, OpensAtLaunchUntilOnboardingIsCompleteAndIsReused) {
    offscreenApplication();
    forgetTheKeptFrame();
    testsupport::TemporaryDirectory support;
    ApplicationShell shell(support.path());
    shell.launch();
    // Loading and the check of the models end through the event loop, so the test waits for both
    // before it looks at the window.
    ASSERT_TRUE(processEventsUntil([&] { return !shell.model().loading && !shell.model().checkingModels.get(); }));
    auto* window = shell.settingsWindow().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Korimo Direz");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Window);
    EXPECT_EQ(window->minimumSize(), QSize(640, 560));
    EXPECT_EQ(shell.model().settingsNavigation->value().section, SettingsSection::setup);
    EXPECT_TRUE(shell.model().settingsOpen);

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(shell.model().settingsOpen);
    // The window is closed at this point, and 700 x 600 lies above its minimum of 640 x 560, so
    // the size is not clamped. The later launch at the end of the test expects exactly this size.
    window->resize(700, 600);
    shell.model().openSettings();
    EXPECT_EQ(shell.settingsWindow().window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(shell.model().settingsOpen);
    window->close();

    // The frame a later launch finds is the one the user left.
    core::ExportDocument onboarded;
    // Saved into the folder that `next` is built on, so its launch reads onboarding as complete
    // and has no reason to open the setup.
    onboarded.settings.onboardingComplete = true;
    core::SettingsStore(support / "settings.json").save(onboarded);
    ApplicationShell next(support.path());
    // As on a desktop with a tray, which the offscreen platform has not.
    next.model().trayAvailable = true;
    next.launch();
    ASSERT_TRUE(processEventsUntil([&] { return !next.model().loading && !next.model().checkingModels.get(); }));
    // The window is made on first demand: with onboarding complete and a tray available it stays
    // null through the launch, until openOverview() asks for it.
    EXPECT_EQ(next.settingsWindow().window(), nullptr);
    next.model().openOverview();
    EXPECT_EQ(next.model().settingsNavigation->value().section, SettingsSection::overview);
    EXPECT_EQ(next.settingsWindow().window()->size(), QSize(700, 600));
}

TEST(SettingsWindow, MovingOrResizingIsRememberedWithoutClosing) {
    offscreenApplication();
    forgetTheKeptFrame();
    testsupport::TemporaryDirectory support;
    {
        // The inner scope destroys this shell before the next one is built, with its window never
        // closed by the test.
        ApplicationShell shell(support.path());
        shell.launch();
        ASSERT_TRUE(processEventsUntil([&] { return !shell.model().loading; }));
        auto* window = shell.settingsWindow().window();
        window->resize(800, 640);
        window->move(40, 50);
        // The frame is kept as the window system reports it, which may take more than one pass.
        ASSERT_TRUE(processEventsUntil([&] {
            const auto kept = QSettings("Parlanto", "Parlanto").value("Parlanto.Settings").toByteArray();
            // The stored bytes can match the window's geometry before the resize and the move have
            // taken effect, so the wait asks for the new size and position as well.
            return kept == window->saveGeometry() && window->size() == QSize(800, 640) &&
                   window->pos() == QPoint(40, 50);
        }));
        // Ending the process without closing the window keeps the frame the user left.
        saveScreenshot(*window, "settings-window");
    }
    ApplicationShell next(support.path());
    next.launch();
    ASSERT_TRUE(processEventsUntil([&] { return !next.model().loading; }));
    EXPECT_EQ(next.settingsWindow().window()->size(), QSize(800, 640));
    EXPECT_EQ(next.settingsWindow().window()->pos(), QPoint(40, 50));
}

// Joins text and shortcut with a blank, so an item without a shortcut would end in one. The list
// keeps the order of the menu, which the indexes in the test below rely on.
QStringList itemsOf(QMenu& menu) {
    QStringList items;
    for (auto* action : menu.actions()) items << action->text() + " " + action->shortcut().toString();
    return items;
}

TEST(MainMenu, ItemsShortcutsAndTheirTargets) {
    offscreenApplication();
    testsupport::TemporaryDirectory support;
    ApplicationShell shell(support.path());
    auto& menu = shell.mainMenu();
    EXPECT_EQ(itemsOf(menu.applicationMenu()),
              (QStringList{QString::fromUtf8("Einstellungen … Ctrl+,"), "Korimo Direz beenden Ctrl+Q"}));
    EXPECT_EQ(menu.fileMenu().title(), "Ablage");
    EXPECT_EQ(itemsOf(menu.fileMenu()), (QStringList{QString::fromUtf8("Fenster schließen Ctrl+W")}));
    EXPECT_EQ(menu.editMenu().title(), "Bearbeiten");
    EXPECT_EQ(itemsOf(menu.editMenu()),
              (QStringList{QString::fromUtf8("Rückgängig Ctrl+Z"), "Ausschneiden Ctrl+X", "Kopieren Ctrl+C",
                           QString::fromUtf8("Einfügen Ctrl+V"), QString::fromUtf8("Alles auswählen Ctrl+A")}));

    // Decides where the settings item leads: with onboarding complete the dictation section is
    // expected, where an unfinished onboarding leads to setup.
    shell.model().document.modify([](auto& document) { document.settings.onboardingComplete = true; });
    menu.applicationMenu().actions()[0]->trigger();
    EXPECT_EQ(shell.model().settingsNavigation->value().section, SettingsSection::dictation);
    auto* window = shell.settingsWindow().window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_NE(window->findChild<QMenuBar*>(), nullptr);

    // The editing commands go to the focused text field.
    auto* field = new QLineEdit("Hallo Welt", window);
    field->show();
    window->activateWindow();
    field->setFocus();
    QCoreApplication::processEvents();
    // The editing items act on the focus widget, so the test stops here if the field has not
    // received the focus.
    ASSERT_EQ(QApplication::focusWidget(), field);
    // Starts without a selection, so that the text selected next can be credited to the menu item.
    field->deselect();
    // The indexes follow the list checked above: 4 selects everything, 1 cuts that selection and 0
    // undoes the cut. The order matters, as each step works on what the one before it left.
    menu.editMenu().actions()[4]->trigger();
    EXPECT_EQ(field->selectedText(), "Hallo Welt");
    menu.editMenu().actions()[1]->trigger();
    EXPECT_EQ(field->text(), "");
    menu.editMenu().actions()[0]->trigger();
    EXPECT_EQ(field->text(), "Hallo Welt");

    menu.fileMenu().actions()[0]->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(shell.model().settingsOpen);
}

}  // namespace
}  // namespace parlanto::app
