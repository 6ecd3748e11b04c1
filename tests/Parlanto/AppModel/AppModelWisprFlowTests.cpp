/*
 * Exercises the way from Wispr Flow and back: importing its dictionary, undoing that, switching
 * over, returning, and finishing the setup. A call to import or undo only starts the work; the
 * fake loop completes it. An import first saves the current document, then has the store apply the
 * Wispr entries and keep an undo file, and finally loads the result into the model. Much of the
 * testing is about order, since a delayed save landing after an import or undo would overwrite it.
 */
#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"

namespace parlanto::app {
namespace {

class AppModelWisprFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // Filled before the launch, which loads the stored document and reads the preview. Each
        // test starts with Korimo in the document and Wispr waiting to be imported.
        fakes.store.wisprEntries = {{.id = "w1", .phrase = "Wispr", .sourceID = "1"}};
        fakes.store.stored.dictionary = {{.id = "1", .phrase = "Korimo"}};
        model.launch();
        fakes.loop.settle();
    }
    // Reads the model's document, in its order, and not what the store holds.
    std::vector<std::string> phrases() const {
        std::vector<std::string> result;
        for (const auto& entry : model.document->dictionary) result.push_back(entry.phrase);
        return result;
    }

    FakeServices fakes;
    AppModel model{fakes.services()};
};

TEST_F(AppModelWisprFlow, AnImportKeepsPendingEditsInItsUndo) {
    EXPECT_EQ(fakes.wispr.previews, 1) << "the start-up reads the preview";
    ASSERT_TRUE(model.canImportWispr());
    // The delay of this edit has not run out when the import starts. The import has to save it
    // first, or the reload afterwards would lose it.
    model.document.modify([](auto& document) { document.dictionary.push_back({.id = "2", .phrase = "Direz"}); });
    model.importWispr();
    // Ignored while the first import runs; a second one would show up below as another save and
    // revision 2.
    model.importWispr();
    EXPECT_TRUE(model.importing.get());
    fakes.loop.settle();

    ASSERT_EQ(fakes.store.saves.size(), 1u) << "one import, its save holding the pending edit";
    // Korimo and Direz, the state just before the import. The document then has 2 + 1 = 3 entries.
    EXPECT_EQ(fakes.store.undoFile->dictionary.size(), 2u);
    EXPECT_EQ(phrases(), (std::vector<std::string>{"Korimo", "Direz", "Wispr"}));
    EXPECT_EQ(model.importReceipt.get(), "Import abgeschlossen: 3 Wörterbucheinträge gespeichert. 1 neu, 0 aktualisiert.");
    EXPECT_EQ(model.importRevision.get(), 1);
    EXPECT_TRUE(model.canUndoImport.get());
    EXPECT_FALSE(model.importing.get());
    EXPECT_FALSE(model.loading);
    // The reload replaces the document in the model, and that must not count as an edit. A second
    // without a new save shows it does not.
    fakes.loop.advance(1);
    EXPECT_EQ(fakes.store.saves.size(), 1u) << "the imported document is not written back";

    // An undo does not use up its file, so a second one gives the same result and remains
    // available.
    for (int undo = 0; undo < 2; ++undo) {
        model.undoImport();
        fakes.loop.settle();
        EXPECT_EQ(phrases(), (std::vector<std::string>{"Korimo", "Direz"}));
        EXPECT_EQ(model.importReceipt.get(), "Der Stand vor dem letzten Wispr-Import wurde wiederhergestellt.");
        EXPECT_TRUE(model.canUndoImport.get());
    }
}

TEST_F(AppModelWisprFlow, AnImportWaitsForASaveBeingWritten) {
    model.document.modify([](auto& document) { document.settings.languages = {"de"}; });
    fakes.loop.advance(0.2, false);  // the save is on its way to the store
    model.importWispr();
    fakes.loop.settle();
    // The first is the delayed save already under way, the second the one the import makes itself.
    // The undo file holds the new language, so it was taken after them.
    ASSERT_EQ(fakes.store.saves.size(), 2u);
    EXPECT_EQ(fakes.store.saves[0].settings.languages, std::vector<std::string>{"de"});
    EXPECT_EQ(fakes.store.undoFile->settings.languages, std::vector<std::string>{"de"});
    EXPECT_EQ(model.importRevision.get(), 1);
}

TEST_F(AppModelWisprFlow, AnUndoWaitsForASaveBeingWritten) {
    model.importWispr();
    fakes.loop.settle();
    model.document.modify([](auto& document) { document.settings.languages = {"de"}; });
    fakes.loop.advance(0.2, false);  // the save is on its way to the store
    ASSERT_EQ(fakes.loop.backgroundWaiting(), 1u);
    model.undoImport();
    EXPECT_EQ(fakes.loop.backgroundWaiting(), 1u) << "the undo starts once the save is written";
    fakes.loop.settle();
    // The undo file is older than both the import and the language change. Stored data equal to it
    // means the undo was written last.
    EXPECT_EQ(fakes.store.stored, *fakes.store.undoFile) << "the save did not overwrite the undo";
    EXPECT_EQ(phrases(), (std::vector<std::string>{"Korimo"}));
}

TEST_F(AppModelWisprFlow, ImportGuardsAndFailures) {
    // Starts a reading of the preview that stays unfinished until the loop settles.
    model.refreshImportPreview();
    model.importWispr();
    EXPECT_FALSE(model.importing.get()) << "refused while the preview is read again";
    fakes.loop.settle();

    // A source with errors: nothing imported, no undo file.
    fakes.store.wisprPreview.errors = {"Wispr-Datenbank nicht lesbar"};
    model.importWispr();
    fakes.loop.settle();
    EXPECT_FALSE(fakes.store.undoFile);
    EXPECT_EQ(model.importPreview->errors, fakes.store.wisprPreview.errors);
    // Errors in the source stop the import before the store changes anything, so the receipt can
    // promise that the settings are kept.
    EXPECT_TRUE(model.importFailed.get());
    EXPECT_EQ(model.importReceipt.get(), "Import nicht ausgeführt. Deine bisherigen Einstellungen bleiben erhalten. Du "
                                         "kannst direkt erneut prüfen und importieren.");
    EXPECT_FALSE(model.canUndoImport.get());
    EXPECT_FALSE(model.loading);

    fakes.store.wisprPreview.errors.clear();
    // Now the source is readable but applying it fails. How much was written is unknown to the
    // model, so the receipt asks the user to check instead of promising that nothing changed.
    fakes.store.applyError = "Ungültige Einstellungen oder Wörterbucheinträge";
    model.importWispr();
    fakes.loop.settle();
    EXPECT_EQ(model.importReceipt.get(), "Der Import konnte nicht vollständig bestätigt werden. Prüfe den gespeicherten "
                                         "Bestand, bevor du ihn erneut startest.");
    EXPECT_EQ(model.errorMessage.get(), "Ungültige Einstellungen oder Wörterbucheinträge");
    // Saving is held back while loading is set, so a failed import has to clear it again.
    EXPECT_FALSE(model.loading);
    EXPECT_FALSE(model.importing.get());

    // No import has succeeded in this test, so there is no undo file to go back to.
    model.undoImport();
    fakes.loop.settle();
    EXPECT_EQ(model.errorMessage.get(), "Keine Rückgängig-Datei");
    EXPECT_EQ(model.importReceipt.get(), "Der Import konnte nicht vollständig bestätigt werden. Prüfe den gespeicherten "
                                         "Bestand, bevor du ihn erneut startest.")
        << "a failed undo leaves the receipt";
}

TEST_F(AppModelWisprFlow, AFailedReloadNeverLetsTheOldDocumentOverwriteTheImport) {
    // The store applies the import, but the reload after it fails, and so does one more attempt.
    // The model is left with the document from before the import.
    fakes.store.loadFailures = 2;
    model.importWispr();
    fakes.loop.settle();
    EXPECT_TRUE(model.importFailed.get());
    EXPECT_EQ(model.errorMessage.get(), "Einstellungen nicht lesbar");
    EXPECT_TRUE(model.canUndoImport.get()) << "the undo file exists";
    EXPECT_TRUE(model.loading);
    EXPECT_FALSE(model.importing.get());

    // This edit is made in the old document, which lacks the imported word. Saving it would remove
    // the word from the store, so no save may follow while loading is set.
    model.document.modify([](auto& document) { document.settings.paused = true; });
    fakes.loop.advance(0.5);
    EXPECT_EQ(fakes.store.saves.size(), 1u) << "only the save before the import";
    EXPECT_EQ(fakes.store.stored.dictionary.size(), 2u);

    // 0.5 + 1.5 = 2 s after the failure a later attempt has succeeded without any call from the
    // test. Only then do the failure flag and the revision report a finished import.
    fakes.loop.advance(1.5);
    EXPECT_FALSE(model.loading);
    EXPECT_EQ(phrases(), (std::vector<std::string>{"Korimo", "Wispr"}));
    EXPECT_FALSE(model.importFailed.get());
    EXPECT_EQ(model.importRevision.get(), 1);
    model.document.modify([](auto& document) { document.settings.languages = {"de"}; });
    fakes.loop.advance(0.2);
    ASSERT_EQ(fakes.store.saves.size(), 2u);
    EXPECT_EQ(fakes.store.saves.back().dictionary.size(), 2u) << "the save after the reload keeps the import";
}

TEST_F(AppModelWisprFlow, SwitchingOverAndBack) {
    model.document.modify([](auto& document) { document.settings.paused = true; });
    fakes.wispr.outcome = {core::WisprSwitchStatus::pending, "Wispr Flow reagiert nicht."};
    model.switchFromWispr();
    // Ignored, as the first switch is still running: the fake counts one.
    model.switchFromWispr();
    fakes.loop.settle();
    EXPECT_EQ(fakes.wispr.switches, 1);
    EXPECT_EQ(model.switchReceipt.get(), "Wispr Flow reagiert nicht.");
    // A pending outcome leaves the shortcut paused, since Wispr Flow may still be running. Only a
    // completed switch turns it on.
    EXPECT_TRUE(model.document->settings.paused);

    fakes.wispr.outcome = {core::WisprSwitchStatus::completed, "Wispr Flow ist beendet."};
    model.switchFromWispr();
    fakes.loop.settle();
    EXPECT_FALSE(model.document->settings.paused);
    EXPECT_FALSE(model.switchingWispr.get());

    // Back to Wispr Flow: the shortcut pauses and a running recording is dropped.
    fakes.downloader.isInstalled = true;
    // A recording can start only with the models ready, so the session below is one the model
    // began itself.
    model.prepareModels();
    fakes.loop.settle();
    model.start(false);
    fakes.loop.settle();
    ASSERT_TRUE(model.sessionID());
    model.returnToWispr();
    EXPECT_TRUE(model.document->settings.paused);
    EXPECT_FALSE(model.sessionID());
    EXPECT_EQ(model.state.get(), PillState::paused);
    EXPECT_TRUE(fakes.system.opened.empty()) << "not installed: nothing to start";
    // With a location known, returning also starts Wispr Flow. Pausing does not depend on it, as
    // the call before showed.
    fakes.system.wisprLocation = "/opt/wispr-flow/wispr-flow";
    model.returnToWispr();
    EXPECT_EQ(fakes.system.opened, std::vector<std::filesystem::path>{"/opt/wispr-flow/wispr-flow"});
}

TEST_F(AppModelWisprFlow, CompletingTheSetupGoesWhereTheUserIsNeeded) {
    // The permissions are already granted by the fake system, so practice is the first step still
    // missing.
    model.modelsReady.set(true);
    model.completeSetup();
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::setup);
    EXPECT_EQ(model.settingsNavigation->value().setupStep, SetupStep::practice);
    fakes.system.trusted = false;
    // The model keeps the last answer it got, so a change in the fake system counts only after
    // this call.
    model.refreshPermissions();
    model.completeSetup();
    EXPECT_EQ(model.settingsNavigation->value().setupStep, SetupStep::permissions);
    fakes.system.trusted = true;
    model.refreshPermissions();
    model.document.modify([](auto& document) { document.settings.practiceCompleted = true; });
    // Models, permissions and practice are all there now. The same call that twice led to an open
    // step now completes the onboarding and opens the overview.
    model.completeSetup();
    EXPECT_EQ(model.settingsNavigation->value().section, SettingsSection::overview);
    EXPECT_TRUE(model.document->settings.onboardingComplete);
}

}  // namespace
}  // namespace parlanto::app
