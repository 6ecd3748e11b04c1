/*
 * Drives an AppModel through the life of its settings: delayed saves, export and import of the
 * whole document, and merging dictionary words from a CSV. The fixture launches the model against
 * fakes and settles the loop, so each test starts with loaded settings. A test then edits the
 * document or hands the fake panel a file, moves the fake clock, and reads what reached
 * fakes.store or which message the model published. Saves happen on the loop's time, so they show
 * up only after an advance or a settle.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"

namespace parlanto::app {
namespace {

class AppModelSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Edits made before the settings are loaded are not saved. Without these two calls the
        // save tests would find an empty store.
        model.launch();
        fakes.loop.settle();
    }
    // Also makes the new file the panel's answer, so the next import picks it up. Binary mode
    // keeps the byte count exact for the size limit tests, and the temporary stream closes at the
    // end of the statement, before the model reads the file.
    void writeCSV(const std::string& text) {
        fakes.panels.file = fakes.folder / "words.csv";
        std::ofstream(*fakes.panels.file, std::ios::binary) << text;
    }
    // The edit itself triggers a save. One second outlasts the save delay, and clearing the list
    // afterwards leaves later counts with the test's own saves.
    void setDictionary(std::vector<core::DictionaryEntry> entries) {
        model.document.modify([&](auto& document) { document.dictionary = std::move(entries); });
        fakes.loop.advance(1);
        fakes.store.saves.clear();
    }

    // Declared before the model because the model is built from these services. Members are
    // destroyed in reverse order, so the fakes also outlive it.
    FakeServices fakes;
    AppModel model{fakes.services()};
};

TEST_F(AppModelSettingsFile, ABurstOfChangesIsWrittenOnceAfterTheLast) {
    for (int change = 0; change < 10; ++change) {
        model.document.modify([&](auto& document) { document.settings.cloudModel = "model-" + std::to_string(change); });
        fakes.loop.advance(0.01);
    }
    // The last change came 0.01 s ago.
    fakes.loop.advance(0.18);
    // 0.01 + 0.18 = 0.19 s have passed since the last change, but 0.28 s since the first. A delay
    // counted from the first change would already have written, so each change must restart it.
    // The next step reaches 0.201 s, and the write is there.
    EXPECT_TRUE(fakes.store.saves.empty());
    fakes.loop.advance(0.011);
    ASSERT_EQ(fakes.store.saves.size(), 1u);
    EXPECT_EQ(fakes.store.saves[0].settings.cloudModel, "model-9");
    fakes.loop.advance(1);
    EXPECT_EQ(fakes.store.saves.size(), 1u);
    EXPECT_TRUE(model.saveTask->isFinished());
}

TEST_F(AppModelSettingsFile, AChangeDuringAWriteIsWrittenAfterIt) {
    model.document.modify([](auto& document) { document.settings.cloudModel = "first"; });
    fakes.loop.advance(0.2, false);  // the first write waits in the background
    model.document.modify([](auto& document) { document.settings.cloudModel = "second"; });
    fakes.loop.advance(0.2, false);
    // The second change's delay has run out as well, yet one job is waiting. Two writes in the
    // background at once could finish in the wrong order and leave "first" as the stored value.
    EXPECT_EQ(fakes.loop.backgroundWaiting(), 1u) << "the second write waits for the first";
    fakes.loop.settle();
    ASSERT_EQ(fakes.store.saves.size(), 2u);
    EXPECT_EQ(fakes.store.saves[0].settings.cloudModel, "first");
    EXPECT_EQ(fakes.store.saves[1].settings.cloudModel, "second");
}

TEST_F(AppModelSettingsFile, ChangesBeforeTheSettingsAreLoadedAreNotSaved) {
    // The fixture's model is already launched, so this test needs its own, which never is. One
    // second is far beyond the save delay.
    FakeServices other;
    AppModel starting{other.services()};
    starting.document.modify([](auto& document) { document.settings.paused = true; });
    other.loop.advance(1);
    EXPECT_TRUE(other.store.saves.empty());
}

TEST_F(AppModelSettingsFile, AFailedSaveShowsTheBanner) {
    fakes.store.saveError = "Ungültiges Tastenkürzel";
    model.document.modify([](auto& document) { document.settings.paused = true; });
    fakes.loop.advance(0.2);
    EXPECT_EQ(model.errorMessage.get(), "Einstellungen konnten nicht gespeichert werden: Ungültiges Tastenkürzel");
}

TEST_F(AppModelSettingsFile, ExportAndImportOfTheSettings) {
    model.exportSettings();
    fakes.loop.settle();
    EXPECT_EQ(fakes.panels.proposedNames, std::vector<std::string>{"Korimo-Direz-Einstellungen.json"});
    EXPECT_TRUE(fakes.store.exports.empty()) << "a cancelled panel exports nothing";
    fakes.panels.saveLocation = fakes.folder / "export.json";
    model.exportSettings();
    fakes.loop.settle();
    EXPECT_EQ(fakes.store.exports, std::vector{fakes.folder / "export.json"});

    fakes.panels.file = fakes.folder / "import.json";
    fakes.store.importable.settings.cloudEnabled = true;
    fakes.store.importable.settings.cloudModel = "imported";
    fakes.store.importable.dictionary = {{.id = "a", .phrase = "Korimo"}};
    model.importSettings();
    fakes.loop.settle();
    // The file turns the cloud on, but the import keeps it off and still takes over the model
    // name. The receipt tells the user so.
    EXPECT_FALSE(model.document->settings.cloudEnabled);
    EXPECT_EQ(model.document->settings.cloudModel, "imported");
    EXPECT_EQ(model.document->dictionary, fakes.store.importable.dictionary);
    EXPECT_EQ(model.importReceipt.get(),
              "Einstellungen importiert. Cloud bleibt aus; aktiviere die gewünschte Adresse bei Bedarf unter Text & Stil.");
    // An import goes through the same delayed save as an edit. It is the first save of this test,
    // which also shows that the exports did not write the settings.
    fakes.loop.advance(0.2);
    ASSERT_EQ(fakes.store.saves.size(), 1u) << "the imported document is saved";

    // This is a copy, so it still holds the old state if the failing import changes the document.
    const auto before = model.document.get();
    fakes.store.importError = "Ungültige Einstellungen oder Wörterbucheinträge";
    model.importSettings();
    fakes.loop.settle();
    EXPECT_EQ(model.errorMessage.get(), "Ungültige Einstellungen oder Wörterbucheinträge");
    EXPECT_EQ(model.document.get(), before);
}

// The user learns what an imported file turns on and where dictations could go. (What the settings
// window never lets through, the store refuses.)
TEST_F(AppModelSettingsFile, ImportNamesWhatItChanges) {
    // History is off beforehand, so that the import switches it back on and the receipt has
    // something to report.
    model.document.modify([](auto& document) { document.settings.historyEnabled = false; });
    fakes.loop.advance(1);
    fakes.panels.file = fakes.folder / "import.json";
    fakes.store.importable.settings.shortcutBindings =
        core::ShortcutBindings{.cancel = {{.keyCode = 53}}, .pasteLast = {{.keyCode = 49, .modifiers = core::Shortcut::command}}};
    // The new endpoint is quoted in the receipt even though the cloud stays off.
    fakes.store.importable.settings.cloudEndpoint = "https://llm.example.org/v1";
    model.importSettings();
    fakes.loop.settle();
    EXPECT_EQ(model.importReceipt.get(),
              "Einstellungen importiert. Cloud bleibt aus; aktiviere die gewünschte Adresse bei Bedarf unter Text & "
              "Stil. Der Verlauf ist damit wieder eingeschaltet. Neuer Cloud-Endpunkt: „https://llm.example.org/v1“.");
}

TEST_F(AppModelSettingsFile, CSVImportMergesAfterConfirmation) {
    setDictionary({{.id = "1", .phrase = "Straße", .manuallyModified = true}});
    // Row by row: STRASSE is new, since ß and SS do not count as equal; straße matches the
    // existing Straße apart from case; Korimo is new; the row without a word is left out; Direz is
    // new. That makes 3 new, 1 unchanged and 1 omitted.
    writeCSV("word;replacement\nSTRASSE;x\nstraße;Strasse\nKorimo;\n;leer\nDirez;\n");
    fakes.panels.answer = 1;
    // The CSV import is finished when the call returns, unlike the settings import, so the checks
    // need no settle.
    model.importDictionaryCSV();
    EXPECT_EQ(fakes.panels.fileTitles, std::vector<std::string>{"Wörterbuch als CSV auswählen"});
    ASSERT_EQ(fakes.panels.alerts.size(), 1u);
    EXPECT_EQ(fakes.panels.alerts[0].first, "CSV-Import prüfen");
    EXPECT_EQ(fakes.panels.alerts[0].second,
              "3 neue Einträge, 1 vorhandene Ausdrücke unverändert, 1 ausgelassen. Deine bestehenden Einträge haben "
              "Vorrang. Die CSV-Datei wird nicht verändert.");
    EXPECT_EQ(model.document->dictionary.size(), 1u) << "Abbrechen changes nothing";
    EXPECT_EQ(model.importReceipt.get(), "");

    // Answer 0 confirms, answer 1 above cancelled.
    fakes.panels.answer = 0;
    model.importDictionaryCSV();
    // Bound after the import, so it shows the merged list. The user's own entry stays first with
    // its flag, and new words follow in file order.
    const auto& dictionary = model.document->dictionary;
    ASSERT_EQ(dictionary.size(), 4u);
    EXPECT_EQ(dictionary[0].phrase, "Straße");
    EXPECT_TRUE(dictionary[0].manuallyModified);
    EXPECT_EQ(dictionary[1].phrase, "STRASSE");
    EXPECT_EQ(model.importReceipt.get(), "3 CSV-Einträge importiert, vorhandene Änderungen erhalten.");
    EXPECT_FALSE(model.importFailed.get());
    fakes.loop.advance(0.2);
    EXPECT_EQ(fakes.store.saves.size(), 1u);
}

TEST_F(AppModelSettingsFile, CSVImportRefusals) {
    struct Case {
        const char* name;
        std::string data;
        std::string message;
    };
    // The limit is 10 * 1024 * 1024 = 10,485,760 bytes; the first case has one more.
    const std::vector<Case> cases{
        {"one byte over the reader's limit", std::string(10'485'761, 'a'),
         "CSV muss UTF-8 sein und darf höchstens 10 MB groß sein."},
        {"no header", "", "CSV enthält keine Kopfzeile."},
    };
    for (const auto& c : cases) {
        writeCSV(c.data);
        // Cleared for each case, so that a message left by the previous one cannot satisfy the
        // check.
        model.errorMessage.set(std::nullopt);
        model.importDictionaryCSV();
        EXPECT_EQ(model.errorMessage.get(), c.message) << c.name;
    }
    EXPECT_TRUE(fakes.panels.alerts.empty());
    // Exactly at the limit the file is read: its one phrase is too long and skipped.
    writeCSV("word\n" + std::string(10'485'760 - 5, 'a'));
    fakes.panels.answer = 1;
    model.errorMessage.set(std::nullopt);
    model.importDictionaryCSV();
    // The header line takes 5 bytes, so the file has 5 + 10,485,755 = 10,485,760 bytes and passes
    // the size check.
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    ASSERT_EQ(fakes.panels.alerts.size(), 1u);
    EXPECT_TRUE(fakes.panels.alerts[0].second.starts_with("0 neue Einträge, 0 vorhandene Ausdrücke unverändert, 1 ausgelassen."));

    fakes.panels.file = fakes.folder / "missing.csv";
    model.importDictionaryCSV();
    EXPECT_EQ(model.errorMessage.get(), "„" + (fakes.folder / "missing.csv").string() + "“ konnte nicht geöffnet werden.");
    // Still the one alert from the import before: a file that cannot be opened never gets as far
    // as the question.
    EXPECT_EQ(fakes.panels.alerts.size(), 1u);
}

TEST_F(AppModelSettingsFile, ACSVThatWouldOverfillTheDictionaryIsRefused) {
    std::vector<core::DictionaryEntry> full;
    // With 99,999 entries, two new words would give 100,001 and are refused, while one gives
    // exactly 100,000 and fits.
    for (int index = 0; index < 99'999; ++index) full.push_back({.id = std::to_string(index), .phrase = "w" + std::to_string(index)});
    setDictionary(full);
    writeCSV("word\nneu1\nneu2\n");
    model.importDictionaryCSV();
    EXPECT_EQ(model.errorMessage.get(), "Mit dieser CSV hätte das Wörterbuch mehr als 100.000 Einträge. Es wurde nichts importiert.");
    // The whole file is refused before the user is asked; it is not cut down to the one word that
    // would fit.
    EXPECT_TRUE(fakes.panels.alerts.empty());
    EXPECT_EQ(model.document->dictionary.size(), 99'999u);

    writeCSV("word\nneu1\n");
    model.importDictionaryCSV();
    // No answer was set in this test, and the fake's initial one confirms the import.
    EXPECT_EQ(fakes.panels.alerts.size(), 1u);
    EXPECT_EQ(model.document->dictionary.size(), 100'000u);
}

}  // namespace
}  // namespace parlanto::app
