#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QKeyEvent>
#include <QWindow>

#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

using enum SettingsSection;

void pressTab(QWidget& window, bool backwards = false) {
    const auto key = backwards ? Qt::Key_Backtab : Qt::Key_Tab;
    const auto modifiers = backwards ? Qt::ShiftModifier : Qt::NoModifier;
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(window.windowHandle(), &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(window.windowHandle(), &up);
}

std::string describe(QWidget* widget) {
    if (!widget) return "(none)";
    const auto* interface = QAccessible::queryAccessibleInterface(widget);
    return std::string(widget->metaObject()->className()) + " \"" +
           (interface ? interface->text(QAccessible::Name) : widget->accessibleName()).toStdString() + "\"";
}

// One stop of a walk with Tab: the control, whether it looked different while it had the focus,
// and the name a screen reader reads for it.
struct Stop {
    QWidget* widget;
    bool visiblyFocused;
    QString name;
};

// Walks the window's Tab stops from `first` on, once round, as a keyboard user does.
std::vector<Stop> walk(QWidget& window, QWidget& first) {
    first.setFocus(Qt::TabFocusReason);
    // The keyboard is in use: rings are on.
    pressTab(window);
    pressTab(window, true);
    std::vector<Stop> stops;
    for (int guard = 0; guard < 300; ++guard) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || (!stops.empty() && focused == stops.front().widget)) break;
        const QImage withFocus = focused->grab().toImage();
        pressTab(window);
        const QImage without = focused->grab().toImage();
        const auto* interface = QAccessible::queryAccessibleInterface(focused);
        stops.push_back({focused, withFocus != without, interface ? interface->text(QAccessible::Name) : QString()});
    }
    return stops;
}

struct KeyboardWalkTest : ::testing::Test {
    KeyboardWalkTest() {
        view.resize(1000, 2400);
        view.show();
        view.activateWindow();
        QCoreApplication::processEvents();
    }
    void navigate(SettingsSection section, std::optional<SetupStep> step = std::nullopt) {
        model.settingsNavigation.set(SettingsNavigation{.section = section, .setupStep = step});
        QCoreApplication::processEvents();
    }
    // Every stop of the current page is named, shows the focus and is no scroll area.
    void expectEveryStopNamedAndVisible(const std::string& where) {
        const auto stops = walk(view, view.sidebarRow(overview));
        EXPECT_GT(stops.size(), 5u) << where;
        for (const auto& stop : stops) {
            SCOPED_TRACE(where + ": " + describe(stop.widget));
            EXPECT_TRUE(stop.visiblyFocused);
            EXPECT_FALSE(stop.name.trimmed().isEmpty());
            EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(stop.widget), nullptr);
        }
    }

    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    FakeSession session;
    SettingsView view{model, session, [] {}};
};

TEST_F(KeyboardWalkTest, EveryStopOfTheFirstSetupStepIsNamedAndShowsTheFocus) {
    navigate(setup, SetupStep::models);
    expectEveryStopNamedAndVisible("setup step 1");
}

TEST_F(KeyboardWalkTest, EverySectionsStopsAreNamedAndShowTheFocus) {
    for (auto section : {overview, history, statistics, formatting, dictionary, dictation, migration, privacy}) {
        navigate(section);
        expectEveryStopNamedAndVisible(rawValue(section));
    }
}

}  // namespace
}  // namespace parlanto::app
