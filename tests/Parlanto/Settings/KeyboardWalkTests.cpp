#include <gtest/gtest.h>

#include <functional>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/HistoryModel/ManualHistoryServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Typing.hpp"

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

// Whether all of `widget` that fits shows through every scroll area it is in.
bool scrolledIntoView(QWidget& widget) {
    for (auto* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(parent);
        if (!area) continue;
        const QRect shown = area->viewport()->rect();
        const QRect where(widget.mapTo(area->viewport(), QPoint()), widget.size());
        const QRect seen = shown.intersected(where);
        if (seen.height() < std::min(where.height(), shown.height()) ||
            seen.width() < std::min(where.width(), shown.width())) {
            return false;
        }
    }
    return true;
}

// One stop of a walk with Tab: the control, whether it looked different while it had the focus,
// whether it was scrolled into view, and the name a screen reader reads for it.
struct Stop {
    QWidget* widget;
    bool visiblyFocused;
    bool inView;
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
        const bool inView = scrolledIntoView(*focused);
        pressTab(window);
        const QImage without = focused->grab().toImage();
        const auto* interface = QAccessible::queryAccessibleInterface(focused);
        stops.push_back(
            {focused, withFocus != without, inView, interface ? interface->text(QAccessible::Name) : QString()});
    }
    return stops;
}

// Whether `second` comes after `first` when the page is read: further right on the same line, or
// lower down.
bool readsAfter(QWidget& window, QWidget& first, QWidget& second) {
    const QRect a(first.mapTo(&window, QPoint()), first.size());
    const QRect b(second.mapTo(&window, QPoint()), second.size());
    const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
    return sameLine ? b.center().x() > a.center().x() : b.top() >= a.top();
}

struct KeyboardWalkTest : ::testing::Test {
    KeyboardWalkTest() {
        // Narrow enough that the dictation section stacks its shortcuts above its languages.
        view.resize(760, 2400);
        view.show();
        view.activateWindow();
        QCoreApplication::processEvents();
    }
    void navigate(SettingsSection section, std::optional<SetupStep> step = std::nullopt) {
        model.settingsNavigation.set(SettingsNavigation{.section = section, .setupStep = step});
        QCoreApplication::processEvents();
    }
    // Every stop of the current page is named, shows the focus and is no scroll area; the sidebar
    // comes first, in its order on screen, and the page's stops follow the page as it is read.
    void expectEveryStopNamedVisibleAndInOrder(const std::string& where) {
        const auto stops = walk(view, view.sidebarRow(overview));
        EXPECT_GT(stops.size(), 5u) << where;
        for (const auto& stop : stops) {
            SCOPED_TRACE(where + ": " + describe(stop.widget));
            EXPECT_TRUE(stop.visiblyFocused);
            EXPECT_TRUE(stop.inView);
            EXPECT_FALSE(stop.name.trimmed().isEmpty());
            EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(stop.widget), nullptr);
        }
        const auto rows = view.sidebarSections();
        for (std::size_t index = 0; index < rows.size() && index < stops.size(); ++index) {
            EXPECT_EQ(stops[index].widget, &view.sidebarRow(rows[index])) << where << " row " << index;
        }
        std::vector<QWidget*> page;
        for (const auto& stop : stops) {
            if (view.page().isAncestorOf(stop.widget)) page.push_back(stop.widget);
        }
        for (std::size_t index = 1; index < page.size(); ++index) {
            EXPECT_TRUE(readsAfter(view, *page[index - 1], *page[index]))
                << where << ": " << describe(page[index - 1]) << " before " << describe(page[index]);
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
    expectEveryStopNamedVisibleAndInOrder("setup step 1");
}

TEST_F(KeyboardWalkTest, EachSetupStepsControlsComeBeforeItsNavigation) {
    for (auto step : allSetupSteps) {
        navigate(setup, step);
        expectEveryStopNamedVisibleAndInOrder("setup step " + std::to_string(static_cast<int>(step) + 1));
    }
}

TEST_F(KeyboardWalkTest, SidebarRowsAreTabsOpenedByReturn) {
    auto& row = view.sidebarRow(formatting);
    auto* interface = QAccessible::queryAccessibleInterface(&row);
    EXPECT_EQ(interface->role(), QAccessible::PageTab);
    EXPECT_EQ(interface->text(QAccessible::Name), "Text & Stil");
    EXPECT_FALSE(interface->state().selected);
    row.setFocus(Qt::TabFocusReason);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view.windowHandle(), &enter);
    EXPECT_EQ(view.section(), formatting);
    EXPECT_TRUE(interface->state().selected);
}

TEST_F(KeyboardWalkTest, EverySectionsStopsAreNamedAndShowTheFocus) {
    for (auto section : {overview, history, statistics, formatting, dictionary, dictation, migration, privacy}) {
        navigate(section);
        expectEveryStopNamedVisibleAndInOrder(rawValue(section));
    }
}

// In a window too low for the history, scrolled to its end, Tab from the sidebar into the page
// brings the search field into view, and every later stop as well: the history's rows are read as
// buttons named by their text.
TEST(KeyboardWalkOfAScrolledPage, EveryFocusedControlIsScrolledIntoView) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    ManualHistoryServices services;
    model.historyServices = &services;
    FakeSession session;
    SettingsView view{model, session, [] {}};
    view.resize(900, 600);
    view.show();
    view.activateWindow();
    model.settingsNavigation.set(SettingsNavigation{.section = history});
    std::vector<core::HistoryEntry> entries;
    for (int index = 0; index < 12; ++index) {
        entries.emplace_back(core::DictationResult{{}, "Diktat " + std::to_string(index), "", false, 4, true},
                             services.wallClock - index * 600, core::TextStyle::original, "org.gnome.TextEditor",
                             "Texteditor", core::DeliveryStatus::confirmed, false, std::nullopt);
    }
    model.historyEntries.set(entries);
    model.historyTotal.set(12);
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    for (auto* area : view.findChildren<QAbstractScrollArea*>()) {
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }
    QLineEdit* search = nullptr;
    for (auto* field : view.findChildren<QLineEdit*>()) {
        if (field->accessibleName() == "Diktate durchsuchen") search = field;
    }
    ASSERT_NE(search, nullptr);
    ASSERT_FALSE(scrolledIntoView(*search)) << "the page is not scrolled";

    const auto stops = walk(view, view.sidebarRow(overview));
    const auto found = std::ranges::find(stops, search, &Stop::widget);
    ASSERT_NE(found, stops.end());
    int rows = 0;
    for (const auto& stop : stops) {
        SCOPED_TRACE(describe(stop.widget));
        EXPECT_TRUE(stop.inView);
        if (stop.widget->objectName() != "open") continue;
        ++rows;
        const auto* interface = QAccessible::queryAccessibleInterface(stop.widget);
        EXPECT_EQ(interface->role(), QAccessible::Button);
        EXPECT_TRUE(stop.name.endsWith("Diktat " + QString::number(rows - 1))) << stop.name.toStdString();
    }
    EXPECT_EQ(rows, 12);
}

// Return presses the buttons that empty a search, close a notice, show more of a list, add an entry
// or show the report, as Space does, in a window too low for the page, and the focus goes where the
// window shows it: back into the emptied search field, on to the control after the closed notice,
// on to the first of the entries the button brought, into the new entry's first field, into the
// report.
TEST(KeyboardWalkOfAScrolledPage, ReturnPressesTheButtonsAndTheFocusStaysInView) {
    offscreenApplication();
    const auto settle = [] {
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    // The shown control of `view` a screen reader reads by `name`.
    const auto named = [](const QWidget& view, const QString& name) -> QWidget* {
        for (auto* widget : view.findChildren<QWidget*>()) {
            const auto* interface = widget->isVisible() ? QAccessible::queryAccessibleInterface(widget) : nullptr;
            if (interface && interface->text(QAccessible::Name) == name) return widget;
        }
        return nullptr;
    };
    struct Case {
        QString button;
        SettingsSection section;
        std::function<void(AppModel&, QWidget&)> before;
        std::function<bool(AppModel&, QWidget&)> pressed;
        QString focusAfter;
    };
    const std::vector<Case> cases{
        {"Wörterbuchsuche leeren", dictionary,
         [&](AppModel&, QWidget& view) {
             type(*static_cast<QLineEdit*>(named(view, "Wörter und Ersetzungen suchen")), "Eintrag 1");
         },
         [&](AppModel&, QWidget& view) {
             return !named(view, "Wörterbuchsuche leeren") &&
                    static_cast<QLineEdit*>(named(view, "Wörter und Ersetzungen suchen"))->text().isEmpty();
         },
         "Wörter und Ersetzungen suchen"},
        {"Weitere Einträge anzeigen", dictionary, [](AppModel&, QWidget&) {},
         [&](AppModel&, QWidget& view) { return named(view, "Eintrag 149") != nullptr; }, "Eintrag 100"},
        {"Speicherhinweis schließen", history,
         [](AppModel& model, QWidget&) { model.historySaveError.set("Speicherfehler"); },
         [](AppModel& model, QWidget&) { return !model.historySaveError.get(); }, "Diktate durchsuchen"},
        {"Fehlermeldung schließen", history, [](AppModel& model, QWidget&) { model.errorMessage.set("Fehler"); },
         [](AppModel& model, QWidget&) { return !model.errorMessage.get(); }, "Diktate durchsuchen"},
        {"Neuen Eintrag hinzufügen", dictionary, [](AppModel&, QWidget&) {},
         [&](AppModel&, QWidget& view) { return named(view, "Wort oder Ausdruck") != nullptr; }, "Wort oder Ausdruck"},
        {"Prüfbericht anzeigen", history, [](AppModel&, QWidget&) {},
         [](AppModel&, QWidget& view) {
             const auto* sheet = static_cast<SettingsView&>(view).reportSheet();
             return sheet && sheet->isVisible();
         },
         "Prüfbericht schließen"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.button.toStdString());
        FakeServices fakes;
        AppModel model{fakes.services()};
        ManualHistoryServices services;
        model.historyServices = &services;
        model.document.modify([](auto& document) {
            for (int index = 0; index < 150; ++index) {
                document.dictionary.push_back({std::to_string(index), QString::asprintf("Eintrag %03d", index).toStdString()});
            }
        });
        FakeSession session;
        SettingsView view{model, session, [] {}};
        view.resize(900, 600);
        view.show();
        view.activateWindow();
        model.settingsNavigation.set(SettingsNavigation{.section = test.section});
        settle();
        test.before(model, view);
        settle();
        QWidget* button = named(view, test.button);
        ASSERT_NE(button, nullptr);
        button->setFocus(Qt::TabFocusReason);
        settle();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(view.windowHandle(), &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(view.windowHandle(), &up);
        settle();
        EXPECT_TRUE(test.pressed(model, view));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(describe(focused), describe(named(view, test.focusAfter)));
        EXPECT_TRUE(scrolledIntoView(*focused));
    }
}

// What a screen reader finds on the shown page: each visible control's name, or the name of the
// label that labels it, with its role.
std::vector<std::pair<std::string, QAccessible::Role>> namedControls(QWidget& view) {
    std::vector<std::pair<std::string, QAccessible::Role>> found;
    for (auto* widget : view.findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        auto* interface = QAccessible::queryAccessibleInterface(widget);
        if (!interface) continue;
        found.emplace_back(interface->text(QAccessible::Name).toStdString(), interface->role());
        for (const auto& [label, relation] : interface->relations(QAccessible::Label)) {
            found.emplace_back(label->text(QAccessible::Name).toStdString(), interface->role());
        }
    }
    return found;
}

// Controls are named by their labels, not only by their placeholder or value; buttons name what
// they are for; segmented choices are radio buttons.
TEST_F(KeyboardWalkTest, ControlsAreNamedByTheirLabelsAndRoles) {
    struct Case {
        SettingsSection section;
        std::optional<SetupStep> step;
        std::string name;
        QAccessible::Role role;
    };
    const std::vector<Case> cases{
        {formatting, std::nullopt, "Standard", QAccessible::ComboBox},
        {formatting, std::nullopt, "Manuelle Auswahl", QAccessible::ComboBox},
        {formatting, std::nullopt, "Stil", QAccessible::ComboBox},
        {formatting, std::nullopt, "OpenAI-kompatible Adresse", QAccessible::EditableText},
        {setup, SetupStep::permissions, "Mikrofon: Freigeben", QAccessible::Button},
        {setup, SetupStep::permissions, "Bedienungshilfen: Einstellungen öffnen", QAccessible::Button},
        {dictionary, std::nullopt, "Alle", QAccessible::RadioButton},
        {dictionary, std::nullopt, "Ersetzungen", QAccessible::RadioButton},
        {dictionary, std::nullopt, "Wörter und Ersetzungen suchen", QAccessible::EditableText},
    };
    for (const auto& test : cases) {
        navigate(test.section, test.step);
        const auto controls = namedControls(view);
        EXPECT_NE(std::ranges::find(controls, std::pair{test.name, test.role}), controls.end()) << test.name;
    }
}

}  // namespace
}  // namespace parlanto::app
