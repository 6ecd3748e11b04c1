#include <gtest/gtest.h>

#include <QCloseEvent>

#include "Parlanto/Shell/ApplicationShell.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::app {
namespace {

TEST(SettingsWindow, FirstSizeFollowsTheVisibleScreen) {
    EXPECT_EQ(initialSettingsSize(QRect(0, 0, 1440, 900)), QSize(1120, 860));
    EXPECT_EQ(initialSettingsSize(QRect(0, 25, 1280, 720)), QSize(1120, 688));
    EXPECT_EQ(initialSettingsSize(QRect(0, 0, 1000, 700)), QSize(1000, 668));
    EXPECT_EQ(initialSettingsSize(std::nullopt), QSize(1120, 860));
}

TEST(SettingsWindow, OpensAtLaunchUntilOnboardingIsCompleteAndIsReused) {
    offscreenApplication();
    testsupport::TemporaryDirectory support;
    ApplicationShell shell(support.path());
    shell.launch();
    ASSERT_TRUE(processEventsUntil([&] { return !shell.model().loading && !shell.model().checkingModels.get(); }));
    auto* window = shell.settingsWindow().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Korimo Direz");
    EXPECT_EQ(window->minimumSize(), QSize(640, 560));
    EXPECT_EQ(shell.model().settingsNavigation->value().section, SettingsSection::setup);
    EXPECT_TRUE(shell.model().settingsOpen);

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(shell.model().settingsOpen);
    window->resize(700, 600);
    shell.model().openSettings();
    EXPECT_EQ(shell.settingsWindow().window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(shell.model().settingsOpen);
    window->close();

    // The frame a later launch finds is the one the user left.
    core::ExportDocument onboarded;
    onboarded.settings.onboardingComplete = true;
    core::SettingsStore(support / "settings.json").save(onboarded);
    ApplicationShell next(support.path());
    next.launch();
    ASSERT_TRUE(processEventsUntil([&] { return !next.model().loading && !next.model().checkingModels.get(); }));
    EXPECT_EQ(next.settingsWindow().window(), nullptr);
    next.model().openOverview();
    EXPECT_EQ(next.model().settingsNavigation->value().section, SettingsSection::overview);
    EXPECT_EQ(next.settingsWindow().window()->size(), QSize(700, 600));
}

}  // namespace
}  // namespace parlanto::app
