/*
 * Tests the settings window as a whole: sidebar, sections, setup steps, banners, report sheet and
 * the dialogs opened from its pages. Most tests change a field of the AppModel, such as
 * settingsNavigation, and read the result from the SettingsView; others click and look for the
 * effect in the model or the view. Modal dialogs block the click that opens them, so those tests
 * queue a timer first, which then runs inside the dialog's own event loop. Layout and
 * announcements need the event loop to run before they can be checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QInputDialog>
#include <QListView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Parlanto/DictionaryEditor/Widgets/DictionaryEditorView.hpp"
#include "Parlanto/HistoryViews/Widgets/DashboardView.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryView.hpp"
#include "Parlanto/HistoryViews/Widgets/StatisticsView.hpp"
#include "Parlanto/ReportView/Widgets/ReportView.hpp"
#include "Parlanto/Settings/PrivacySection.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Settings/SetupSteps.hpp"
#include "Parlanto/Settings/TextStylesView.hpp"
#include "Parlanto/Settings/WindowCloseButton.hpp"
#include "Parlanto/Shell/Announcement.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"
#include "tests/Parlanto/Typing.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace parlanto::app {
namespace {

using enum SettingsSection;

struct SettingsViewTest : ::testing::Test {
    // Navigation goes through the model, as a request from elsewhere in the application would.
    // Without a step the request leaves the view's current step as it is.
    void navigate(SettingsSection section, std::optional<SetupStep> step = std::nullopt) {
        model.settingsNavigation.set(SettingsNavigation{.section = section, .setupStep = step});
    }

    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    int closes = 0;
    FakeSession session;
    // The close callback only counts, so a test can tell how often the view asked to be closed.
    SettingsView view{model, session, [this] { ++closes; }};
};

// The order matters, because the tests compare these lists with the sidebar's rows as whole
// vectors. The second list is the first one followed by the four sections of the collapsible
// group.
const std::vector<SettingsSection> primary{overview, history, statistics, formatting, dictionary};
const std::vector<SettingsSection> all{overview, history,   statistics, formatting, dictionary,
                                       dictation, setup,    migration,  privacy};

TEST_F(SettingsViewTest, SettingsGroupCollapsesAndExpands) {
    EXPECT_EQ(view.section(), overview);
    EXPECT_EQ(view.sidebarSections(), primary);
    // The row exists even while its group is collapsed; only its visibility changes.
    EXPECT_FALSE(view.sidebarRow(privacy).isVisibleTo(&view));

    // Expanding always selects the dictation section.
    view.settingsToggle().click();
    EXPECT_EQ(view.sidebarSections(), all);
    EXPECT_EQ(view.section(), dictation);
    view.sidebarRow(privacy).click();
    EXPECT_EQ(view.section(), privacy);
    EXPECT_TRUE(view.sidebarRow(privacy).isChecked());
    EXPECT_EQ(view.title().text(), "Datenschutz");

    // Collapsing away from a section of the group selects the overview.
    view.settingsToggle().click();
    // Privacy would have no visible row after collapsing, so the selection cannot stay there.
    EXPECT_EQ(view.section(), overview);
    EXPECT_EQ(view.sidebarSections(), primary);
    view.settingsToggle().click();
    // Expanding does not return to the section last shown in the group: privacy was selected
    // before, yet dictation comes up.
    EXPECT_EQ(view.section(), dictation);

    // A primary section stays selected.
    view.sidebarRow(history).click();
    view.settingsToggle().click();
    EXPECT_EQ(view.section(), history);
    EXPECT_FALSE(view.settingsExpanded());
}

// A request for a section inside the group opens the group. A later request for a primary section
// leaves it open, unlike the toggle, which closes it.
TEST_F(SettingsViewTest, NavigationRequestsSelectAndExpandButNeverCollapse) {
    navigate(privacy);
    EXPECT_EQ(view.section(), privacy);
    EXPECT_TRUE(view.settingsExpanded());
    navigate(history);
    EXPECT_EQ(view.section(), history);
    EXPECT_TRUE(view.settingsExpanded());

    // A step given for another section is kept for the setup section's next showing.
    navigate(dictation, SetupStep::practice);
    EXPECT_EQ(view.step(), SetupStep::practice);
    EXPECT_EQ(view.section(), dictation);

    // A view made after a request applies it at once.
    SettingsView later(model, session, [] {});
    // settingsNavigation keeps its last value, so a new view can read a request that was made
    // before it existed.
    EXPECT_EQ(later.section(), dictation);
    EXPECT_EQ(later.step(), SetupStep::practice);
}

// A finished import moves on from the wispr step to language, and having both grants moves on from
// permissions to practice. Both apply only while the setup section is showing that very step.
TEST_F(SettingsViewTest, SetupStepsMoveOnByThemselvesOnlyWhereTheyApply) {
    navigate(setup, SetupStep::language);
    // The step is already language, so this import has nothing to move.
    model.importRevision.set(1);
    EXPECT_EQ(view.step(), SetupStep::language);
    view.setStep(SetupStep::wispr);
    model.importRevision.set(2);
    EXPECT_EQ(view.step(), SetupStep::language);

    view.setStep(SetupStep::permissions);
    model.microphoneGranted.set(true);
    // One grant is not enough: the step waits until the accessibility grant has joined the
    // microphone's.
    EXPECT_EQ(view.step(), SetupStep::permissions);
    model.accessibilityGranted.set(true);
    EXPECT_EQ(view.step(), SetupStep::practice);
    // Revoking never moves back; granting again while elsewhere changes nothing.
    view.setStep(SetupStep::permissions);
    model.accessibilityGranted.set(false);
    EXPECT_EQ(view.step(), SetupStep::permissions);
    // Leaves the setup section, so the renewed grant below completes the pair without moving the
    // step, although permissions is still the current one.
    navigate(overview);
    model.accessibilityGranted.set(true);
    EXPECT_EQ(view.step(), SetupStep::permissions);
    // An import outside the setup section leaves the step alone.
    view.setStep(SetupStep::wispr);
    model.importRevision.set(3);
    // setStep changed the step but not the section: the overview is still selected, so the import
    // does not lead on to language.
    EXPECT_EQ(view.step(), SetupStep::wispr);
}

TEST_F(SettingsViewTest, ErrorBannerShowsTheMessageUntilDismissed) {
    EXPECT_FALSE(view.errorBanner().isVisibleTo(&view));
    model.errorMessage.set("Modelle konnten nicht geladen werden: Datei fehlt");
    EXPECT_TRUE(view.errorBanner().isVisibleTo(&view));
    EXPECT_EQ(view.errorText().text(), "Modelle konnten nicht geladen werden: Datei fehlt");
    EXPECT_EQ(view.errorCloseButton().toolTip(), QString::fromUtf8("Fehlermeldung schließen"));
    view.resize(1120, 860);
    saveScreenshot(view, "settings-error-banner");
    // The button clears the message in the model, and the banner goes because the model no longer
    // has one. An error set later can therefore show again.
    view.errorCloseButton().click();
    EXPECT_FALSE(model.errorMessage.get());
    EXPECT_FALSE(view.errorBanner().isVisibleTo(&view));
}

// The receipt stays in the model throughout; the current section decides whether its banner shows.
// Setup and migration show it, overview and dictation do not.
TEST_F(SettingsViewTest, ImportReceiptsShowOnlyWhereImportsAreMade) {
    model.importReceipt.set("12 Wörter übernommen.");
    EXPECT_FALSE(view.importBanner().isVisibleTo(&view));
    navigate(setup);
    EXPECT_TRUE(view.importBanner().isVisibleTo(&view));
    EXPECT_EQ(view.importTitle().text(), "Import-Ergebnis");
    EXPECT_EQ(view.importText().text(), QString::fromUtf8("12 Wörter übernommen."));
    // The failure flag alone changes the title of a banner that is already showing.
    model.importFailed.set(true);
    EXPECT_EQ(view.importTitle().text(), "Import nicht abgeschlossen");
    navigate(dictation);
    EXPECT_FALSE(view.importBanner().isVisibleTo(&view));
    navigate(migration);
    EXPECT_TRUE(view.importBanner().isVisibleTo(&view));
}

// Banners and step changes appear away from the focus: screen readers hear them as notifications,
// once each, together when they come together.
TEST_F(SettingsViewTest, BannersAndStepChangesAreAnnounced) {
    // Records what a screen reader would be told: the accessible name of the announcement widget
    // each time it is shown. Returning false lets the event go on to the widget as usual.
    struct Heard : QObject {
        QStringList texts;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show) texts << static_cast<QWidget*>(watched)->accessibleName();
            return false;
        }
    } heard;
    auto* announcement = view.findChild<Announcement*>();
    ASSERT_NE(announcement, nullptr);
    // The recorder is a local object and is destroyed before the fixture's view. Qt drops a
    // destroyed event filter by itself, so the announcement is not left with a dangling one.
    announcement->installEventFilter(&heard);
    view.show();
    // Announcements are collected until the event loop runs. Changes made between two calls of
    // this are told together, changes separated by one are told apart.
    const auto settle = [] { QCoreApplication::processEvents(); };

    model.errorMessage.set("Modelle konnten nicht geladen werden: Datei fehlt");
    settle();
    // A status text is no banner and adds nothing to the expected list.
    model.status.set("Bereit");
    settle();
    // Models is already the current step, so only the section changes and no step is announced.
    navigate(setup, SetupStep::models);
    settle();
    view.setupSteps().indicator(SetupStep::wispr).click();
    settle();
    model.importReceipt.set("12 Wörter übernommen.");
    // The import was made on the wispr step and so moves the setup on to language. The receipt and
    // the step change fall into one turn of the loop and form one announcement.
    model.importRevision.set(model.importRevision.get() + 1);
    settle();
    const auto told = "Modelle konnten nicht geladen werden: Datei fehlt | Schritt 2 von 6: Wispr Flow | "
                      "Import-Ergebnis: 12 Wörter übernommen. Schritt 3 von 6: Sprache";
    EXPECT_EQ(heard.texts.join(" | ").toStdString(), told);

    // Coming back to where they show, or to the window, tells nothing again.
    navigate(overview);
    settle();
    navigate(setup);
    settle();
    view.hide();
    view.show();
    settle();
    EXPECT_EQ(heard.texts.join(" | ").toStdString(), told);
}

// Only the page's content is locked during an import; moving between sections, the report and
// closing stay possible.
TEST_F(SettingsViewTest, AnImportDisablesThePageOnly) {
    model.importing.set(true);
    EXPECT_FALSE(view.page().isEnabled());
    EXPECT_TRUE(view.sidebarRow(history).isEnabled());
    EXPECT_TRUE(view.reportButton().isEnabled());
    EXPECT_TRUE(view.closeButton().isEnabled());
    model.importing.set(false);
    EXPECT_TRUE(view.page().isEnabled());
}

TEST_F(SettingsViewTest, TitleBarButtons) {
    view.closeButton().click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(view.closeButton().toolTip(), QString::fromUtf8("Fenster schließen"));
    EXPECT_EQ(view.reportButton().toolTip(), QString::fromUtf8("Prüfbericht anzeigen"));

    // The sheet takes its size from the window: 640 by 560 leaves 592 by 512, which is 48 less
    // each way.
    view.resize(640, 560);
    view.show();
    view.reportButton().click();
    ASSERT_NE(view.reportSheet(), nullptr);
    EXPECT_TRUE(view.reportSheet()->isVisible());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view.reportSheet())->text(QAccessible::Name),
              QString::fromUtf8("Prüfbericht"));
    EXPECT_EQ(view.reportSheet()->size(), QSize(592, 512));
    // Rejecting hides the sheet, and the view still returns it afterwards, so its visibility can
    // be checked.
    view.reportSheet()->reject();
    EXPECT_FALSE(view.reportSheet()->isVisible());
}

// Before dictations go to a cloud address, Return keeps them here: "Abbrechen" is the default.
TEST_F(SettingsViewTest, ReturnOnTheCloudConfirmationSendsNothing) {
    navigate(formatting);
    auto* endpoint = view.findChild<QLineEdit*>("endpoint");
    ASSERT_NE(endpoint, nullptr);
    // Selecting the present text first lets the typed address replace it instead of being added to
    // it.
    endpoint->selectAll();
    type(*endpoint, "http://localhost:8080");
    // Stays empty if no box appears or if the box has no default button, so the comparison below
    // fails in both cases.
    std::string shownDefault;
    // Has to be queued before the click: the confirmation runs its own event loop inside the
    // click, and this timer fires there.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (box->defaultButton()) shownDefault = box->defaultButton()->text().toStdString();
        // The key goes to the box and not to a button, so it is the box's default that answers.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &enter);
    });
    // Returns only once the confirmation is closed. The checkbox is found through the address
    // field's parent, so the two have to share that parent.
    endpoint->parentWidget()->findChild<QCheckBox*>()->click();
    EXPECT_EQ(shownDefault, "Abbrechen");
    EXPECT_FALSE(model.document->settings.cloudEnabled);
}

// The list of the application picker is named by its label, not only by the application it shows.
TEST_F(SettingsViewTest, TheAppPickersListIsNamedByItsLabel) {
    navigate(formatting);
    std::string name;
    std::vector<std::string> labels;
    // Runs inside the picker's event loop. It reads the names into the outer variables and then
    // rejects the dialog, which lets the click below return.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* interface = QAccessible::queryAccessibleInterface(dialog->findChild<QListView*>());
        ASSERT_NE(interface, nullptr);
        name = interface->text(QAccessible::Name).toStdString();
        // Each relation pairs another accessible element with its kind of relation; here the texts
        // of the elements that label the list are gathered.
        for (const auto& [label, relation] : interface->relations(QAccessible::Label)) {
            labels.push_back(label->text(QAccessible::Name).toStdString());
        }
        dialog->reject();
    });
    view.findChild<QPushButton*>("pickApp")->click();
    // Either way of naming is accepted: the list carries the name itself, or exactly one label
    // with that text points to it.
    EXPECT_TRUE(name == "App" || labels == std::vector<std::string>{"App"}) << "read as " << name;
}

// The app picker opens on an application, so that Return picks at once: the first, then the one
// picked before.
TEST(SettingsView, TheAppPickerOpensOnTheApplicationPickedBefore) {
    offscreenApplication();
    // Lives for the whole test, so the desktop entries below are written under the sandbox's data
    // directory and not the user's.
    testsupport::SandboxedHome home;
    const auto applications = home.dataHome() / "applications";
    std::filesystem::create_directories(applications);
    // Two entries give the Down key further on another application to move to.
    for (const std::string name : {"Aachen-Karte", "Zettelkasten"}) {
        std::ofstream(applications / ("org.example." + name + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n";
    }
    FakeServices fakes;
    AppModel model{fakes.services()};
    FakeSession session;
    SettingsView view{model, session, [] {}};
    view.show();
    model.settingsNavigation.set(SettingsNavigation{.section = formatting});
    auto* pick = view.findChild<QPushButton*>("pickApp");
    // Opens the picker, reads the application it is on, and presses `keys` in its list.
    const auto openAndPress = [&](std::vector<Qt::Key> keys) {
        QString on;
        // Queued before the click, because the click returns only when the picker has closed. By
        // then the timer has filled the local string, so capturing it by reference works.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* list = dialog->findChild<QListView*>();
            // Read before a key is sent, so it is the application the picker opened on and not the
            // one picked.
            on = list->currentIndex().data().toString();
            for (const auto key : keys) {
                QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(list, &press);
            }
            // Return and Escape close the picker themselves. With other keys it would stay open
            // and the click would not return, so it is closed here.
            if (dialog->isVisible()) dialog->reject();
        });
        pick->click();
        return on;
    };

    // A name met twice in the list comes with the application's identifier, which the button leaves out.
    const auto first = openAndPress({Qt::Key_Return});
    // Needed besides the next check: an empty button text is a prefix of every string, so that
    // check alone would pass with nothing picked.
    EXPECT_FALSE(first.isEmpty()) << "the picker opens on no application";
    EXPECT_TRUE(first.startsWith(pick->text())) << "Return right after opening picks nothing";
    // Opens on the first pick, moves down one row and picks there. The returned text is still the
    // first application's, while the button now shows the second.
    const auto again = openAndPress({Qt::Key_Down, Qt::Key_Return});
    EXPECT_EQ(again, first) << "the picker does not open on the application picked before";
    const auto second = pick->text();
    EXPECT_FALSE(first.startsWith(second));
    EXPECT_TRUE(openAndPress({Qt::Key_Escape}).startsWith(second));
    // Escape leaves the earlier choice in place.
    EXPECT_EQ(pick->text(), second);
}

// The sections of text and controls are held to a width that reads well, as wide as the window
// gets; the history's sections, with their rows and tiles, take the whole width.
TEST(SettingsView, OnlyTheHistorysSectionsTakeTheWholeWidth) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    fakes.attachHistory(model);
    FakeSession session;
    SettingsView view{model, session, [] {}};
    // The window is far wider than either limit, so a section that fills it passes 1600 and one
    // that is held in stays at 800 or less.
    view.resize(2400, 1200);
    view.show();
    for (const auto section : all) {
        model.settingsNavigation.set(SettingsNavigation{.section = section});
        // Lets the layout settle after the section change; the width read next would otherwise be
        // out of date.
        QApplication::processEvents();
        // The section's page is a layout, so the width is taken from the widget it belongs to.
        const int width = view.sectionPage(section).parentWidget()->width();
        if (section == overview || section == history || section == statistics) {
            EXPECT_GT(width, 1600) << rawValue(section);
        } else {
            EXPECT_LE(width, 800) << rawValue(section);
        }
    }
}

// The view is built and destroyed inside the block, while the model lives on. A subscription left
// behind would call into the destroyed view at one of the assignments below, so getting to the end
// is the real check.
TEST(SettingsView, AViewThatIsGoneIsNotReachedByTheModel) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model(fakes.services());
    FakeSession session;
    { SettingsView gone(model, session, [] {}); }
    // Every field the views follow, assigned once more.
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::setup});
    // Goes through modify because settings are part of the document; the last expectation confirms
    // that the change arrived.
    model.document.modify([](auto& document) { document.settings.languages.push_back("fr"); });
    model.errorMessage.set("Fehler");
    model.importing.set(true);
    model.importRevision.set(1);
    model.microphoneGranted.set(true);
    model.accessibilityGranted.set(true);
    model.practiceFeedback.set(core::PracticeFeedback{});
    model.state.set(PillState::recording);
    model.status.set("Aufnahme");
    model.level.set(0.5f);
    model.elapsed.set(2);
    model.shortcutCapture.set(true);
    model.modelsReady.set(true);
    EXPECT_EQ(model.document->settings.languages.back(), "fr");
}

// Without a tray the overview says how to reach and end the application; with one it says nothing.
TEST(SettingsView, TheOverviewSaysSoWhenThereIsNoTray) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model(fakes.services());
    FakeSession session;
    // This view is a temporary and is gone at the end of the statement, so it plays no part in
    // what follows.
    EXPECT_EQ(SettingsView(model, session, [] {}).trayNote(), nullptr);
    // Changed before the second view is built, so that view finds no tray from the start.
    model.trayAvailable = false;
    SettingsView view(model, session, [] {});
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::overview});
    ASSERT_NE(view.trayNote(), nullptr);
    EXPECT_TRUE(view.trayNote()->isVisibleTo(&view));
    EXPECT_TRUE(view.trayNote()->text().contains(QString::fromUtf8("Anwendungsmenü")));
    EXPECT_TRUE(view.trayNote()->text().endsWith("Strg+Q."));
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::history});
    EXPECT_FALSE(view.trayNote()->isVisibleTo(&view)) << "said once, in the overview";
}

// The sheet is 48 smaller than the window each way, held between 530 by 400 and 860 by 720. A
// window of 1120 by 860 would give 1072 by 812 and is cut to the maximum; 500 by 300 would give
// 452 by 252 and is raised to the minimum, even though that exceeds the window.
TEST(SettingsView, ReportSheetSizeIsClamped) {
    EXPECT_EQ(reportSheetSize({640, 560}), QSize(592, 512));
    EXPECT_EQ(reportSheetSize({1120, 860}), QSize(860, 720));
    EXPECT_EQ(reportSheetSize({2000, 1400}), QSize(860, 720));
    EXPECT_EQ(reportSheetSize({500, 300}), QSize(530, 400));
}

// Every section's page holds its content; the report sheet shows the report.
TEST(SettingsViewSections, EveryPageHoldsItsSectionAndTheSheetTheReport) {
    offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    fakes.attachHistory(model);
    FakeSession session;
    SettingsView view{model, session, [] {}};
    // Looks for a widget of the given type among the page's direct items. An item without a
    // widget, such as a spacer, gives a null pointer, and dynamic_cast passes that on as null, so
    // it counts as no match.
    const auto holds = [&view]<typename Section>(SettingsSection section) {
        auto& page = view.sectionPage(section);
        for (int index = 0; index < page.count(); ++index) {
            if (dynamic_cast<Section*>(page.itemAt(index)->widget())) return true;
        }
        return false;
    };
    // The type cannot be deduced from the argument, so the lambda's call operator is named in
    // order to pass it.
    EXPECT_TRUE(holds.operator()<DashboardView>(overview));
    EXPECT_TRUE(holds.operator()<HistoryView>(history));
    EXPECT_TRUE(holds.operator()<StatisticsView>(statistics));
    EXPECT_TRUE(holds.operator()<TextStylesView>(formatting));
    EXPECT_TRUE(holds.operator()<DictionaryEditorView>(dictionary));
    EXPECT_TRUE(holds.operator()<PrivacySection>(privacy));
    view.reportButton().click();
    ASSERT_NE(view.reportSheet(), nullptr);
    // findChild searches the whole tree below the sheet, so the report may sit inside other
    // containers.
    const auto* report = view.reportSheet()->findChild<ReportView*>();
    ASSERT_NE(report, nullptr);
    EXPECT_FALSE(report->toPlainText().isEmpty());
}

}  // namespace
}  // namespace parlanto::app
