/*
 * Checks how the preview of a Wispr Flow import is worded and how its controls behave. The first
 * tests call the text functions directly with hand-built previews. The others set values on an
 * AppModel and read the MigrationPreview inside a SettingsView bound to that model, so the path
 * from model to widget is covered too. Most expectations follow straight after a model change,
 * without an event loop turn; the keyboard test needs a shown window, processed events and a
 * settled fake loop.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>

#include "Parlanto/Settings/MigrationPreview.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

TEST(MigrationPreviewTexts, LeftOutItemsAreRenamedOnlyAsWholeKeys) {
    // Each pair is the entry given and the text expected. A count in brackets after a key survives
    // the renaming, as in "format (2)", while "formatted" only begins with a key and stays
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"customUserStyles", "Eigene Schreibstile"},
        {"unmappedApps (4)", "Webseiten oder unbekannte Apps (4)"},
        {"format", "Unbekanntes Textformat"},
        {"format (2)", "Unbekanntes Textformat (2)"},
        // A text that merely contains a key stays as it is.
        {"Unbekanntes Transkriptionsformat", "Unbekanntes Transkriptionsformat"},
        {"formatted", "formatted"},
        {"Eigene Wörter", "Eigene Wörter"},
    };
    for (const auto& [entry, shown] : cases) EXPECT_EQ(unsupportedItemName(entry), shown) << entry;
}

TEST(MigrationPreviewTexts, CountsAndSettingsColumns) {
    core::ImportPreview preview{.words = 10, .replacements = 5};
    EXPECT_EQ(migrationCounts(preview).size(), 3u);
    // Duplicates add two rows after the first three: the number merged, and the entries left over,
    // 10 + 5 - 3 = 12.
    preview.sourceDuplicates = 3;
    const auto counts = migrationCounts(preview);
    ASSERT_EQ(counts.size(), 5u);
    EXPECT_EQ(counts[3], (std::pair<std::string, std::string>{"Doppelte Einträge zusammenführen", "3"}));
    EXPECT_EQ(counts[4], (std::pair<std::string, std::string>{"Eindeutige Einträge übernehmen", "12"}));
    // The languages row is present even when there are none, with an empty value; a shortcut gets
    // a row only once it is bound.
    EXPECT_EQ(migrationBindings(preview), (std::vector<std::pair<std::string, std::string>>{{"Sprachen", ""}}));
    preview.languages = {"de", "fr"};
    preview.shortcutBindings.copyLast = {{8, core::Shortcut::control}};
    const auto bindings = migrationBindings(preview);
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0].second, "Deutsch, Französisch");
    EXPECT_EQ(bindings[1].first, "Letzten Text kopieren");
}

// The order of the members matters: the application must exist before any widget, and the fakes,
// model and session before the view that uses them. Destruction runs in reverse, so the view goes
// first.
struct MigrationPreviewTest : ::testing::Test {
    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    FakeSession session;
    SettingsView view{model, session, [] {}};
    MigrationPreview& preview = view.migrationPreview();
};

TEST_F(MigrationPreviewTest, CheckingThenErrorsOnlyThenTheColumns) {
    model.loading = false;
    EXPECT_EQ(preview.previewLines(), QStringList{QString::fromUtf8("Wispr-Flow-Einstellungen werden geprüft …")});
    // A progress bar whose range is 0 to 0 is Qt's busy indicator. The view is never shown in this
    // test, so isVisible() would be false throughout; isVisibleTo() asks whether the bar would
    // show along with the preview.
    const auto spinning = [this] {
        const auto bars = preview.findChildren<QProgressBar*>();
        return std::count_if(bars.begin(), bars.end(),
                             [this](QProgressBar* bar) { return bar->maximum() == 0 && bar->isVisibleTo(&preview); });
    };
    EXPECT_EQ(spinning(), 1) << "the check shows its progress indicator";
    EXPECT_FALSE(preview.importButton().isEnabled());

    // The word count and the left-out item are set as well, to show that an error displaces them
    // from the lines.
    model.importPreview.set(core::ImportPreview{.words = 4, .unsupported = {"format"}, .errors = {"flow.sqlite fehlt."}});
    model.importPreviewLoaded.set(true);
    EXPECT_EQ(preview.previewLines(), QStringList{"flow.sqlite fehlt."});
    EXPECT_EQ(spinning(), 0);
    EXPECT_EQ(preview.importButton().text(), "Erneut prüfen und importieren");

    // Only the errors are cleared, so the same 4 words and the "format" item must now appear.
    model.importPreview.modify([](auto& value) { value.errors.clear(); });
    const auto lines = preview.previewLines();
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Wörter: 4")));
    EXPECT_TRUE(lines.contains("Ausgelassen: Unbekanntes Textformat"));
    EXPECT_EQ(preview.importButton().text(), QString::fromUtf8("Unterstützte Einstellungen importieren"));
    EXPECT_TRUE(preview.importButton().isEnabled());
}

TEST_F(MigrationPreviewTest, ContinueIsOfferedAfterAnImportInTheWisprFlowSection) {
    // A receipt alone does not offer the button; the migration section must be open as well.
    model.importReceipt.set("4 Wörter übernommen.");
    EXPECT_FALSE(preview.continueButton().isVisibleTo(&preview));
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::migration});
    EXPECT_TRUE(preview.continueButton().isVisibleTo(&preview));
    EXPECT_EQ(preview.continueButton().text(), "Einrichtung fortsetzen");
    view.resize(1120, 860);
    saveScreenshot(view, "wispr-flow-section");
    preview.continueButton().click();
    EXPECT_EQ(view.section(), SettingsSection::setup);
    // The test leaves the receipt set, so going back to the section shows that a failed import
    // hides the button.
    model.importFailed.set(true);
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::migration});
    EXPECT_FALSE(preview.continueButton().isVisibleTo(&preview));
}

// "Erneut prüfen und importieren" pressed from the keyboard: no other control takes the focus while
// the import runs, and the button pressed has it again afterwards.
TEST_F(MigrationPreviewTest, TheFocusStaysOnTheImportButtonPressed) {
    // The store's preview has no errors while the model's has one, which gives the button its
    // retry text at the start.
    fakes.store.wisprPreview = core::ImportPreview{.words = 4};
    model.loading = false;
    model.importPreview.set(core::ImportPreview{.words = 4, .errors = {"flow.sqlite fehlt."}});
    model.importPreviewLoaded.set(true);
    model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::migration});
    view.resize(1120, 860);
    view.show();
    // Keyboard focus needs an active window, and the activation has to be processed before
    // setFocus() for focusWidget() to report the button.
    view.activateWindow();
    QCoreApplication::processEvents();
    auto& button = preview.importButton();
    ASSERT_EQ(button.text(), "Erneut prüfen und importieren");
    button.setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> focused;
    // Connected after setFocus(), so the button's first focus is not recorded. The lambda holds a
    // reference to the local vector, hence the disconnect below.
    const auto watch = QObject::connect(qApp, &QApplication::focusChanged,
                                        [&](QWidget*, QWidget* now) { focused.push_back(now); });
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(&button, &space);
    // A push button clicks when Space is released, so the press alone would start nothing.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(&button, &release);
    // The import is still pending here; settling the fake loop lets it finish.
    ASSERT_TRUE(model.importing.get());
    fakes.loop.settle();
    QCoreApplication::processEvents();
    QObject::disconnect(watch);
    EXPECT_FALSE(model.importing.get());
    EXPECT_EQ(QApplication::focusWidget(), &button);
    // focusChanged passes null when no widget has the focus; that is accepted in between, but
    // another widget is not.
    for (auto* widget : focused) EXPECT_TRUE(!widget || widget == &button) << widget->metaObject()->className();
}

}  // namespace
}  // namespace parlanto::app
