/*
 * Runs the Wispr Flow import against real files in a temporary folder and checks the merged
 * document, the counts and the German messages. apply() takes a document and the provenance of the
 * last import and returns new ones; tests feed both back into the next call, because comparing
 * them tells an untouched value from a local edit. The service reads the files anew at each call,
 * so a test can rewrite them between two imports. When the preview holds an error, document and
 * provenance must come back exactly as they were passed in.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "platform/Concurrency/ManualTime.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "tests/ParlantoCore/Migration/WisprFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::core {
namespace {

using nlohmann::json;
using testing::FixtureRow;
using testing::OpenDatabase;
using testing::writeWisprConfig;
using testing::writeWisprDatabase;

// What "55+49" in wisprUser must decode to: 55 becomes the command modifier and 49 stays as the
// key code.
const Shortcut wisprShortcut{.keyCode = 49, .modifiers = Shortcut::command};
// The baseline preferences. The first import test shows what becomes of them: "popo" is a
// hands-free binding, "Verbatim" the original style, and "Slack" under "email" an email style for
// Slack's bundle identifier.
const json wisprUser = {
    {"selectedLanguages", {"fr", "it"}},
    {"shortcuts", {{"55+49", "ptt"}, {"63", "popo"}}},
    {"defaultTranscriptionFormat", "Verbatim"},
    {"userVoices", {{"email", {{"source", "builtIn"}, {"appNames", {"Slack"}}}}}},
};

// Members are initialised in the order of their declaration, so the folder has to stand before the
// paths built from it, and the paths and the clock before the service that receives them.
class WisprMigrationTest : public ::testing::Test {
protected:
    // Only the preferences are written for each test. The database is left to the test itself,
    // since some need it missing, locked or in rollback mode.
    void SetUp() override { writeWisprConfig(config, wisprUser); }

    // Replaces the database as a whole. Removing the old file first lets a test call this again
    // without running into the table and rows of the earlier call; removing a file that does not
    // exist is no error.
    void writeRows(const std::vector<FixtureRow>& rows) {
        std::filesystem::remove(database);
        writeWisprDatabase(database, rows);
    }

    testsupport::TemporaryDirectory folder;
    std::filesystem::path config = folder / "config.json";
    std::filesystem::path database = folder / "flow.sqlite";
    platform::concurrency::ManualTime time;
    WisprMigrationService service{config, database, time};
};

// The hashed text is length, colon and text for the phrase, then the same for the replacement. An
// absent replacement is hashed like an empty one, as "0:", so the two never count as a change of
// content.
TEST(WisprFingerprint, LengthPrefixedNFCPhraseAndExactReplacement) {
    EXPECT_EQ(WisprMigrationService::fingerprint("abc", std::nullopt), platform::crypto::SHA256::hexDigest("3:abc0:"));
    EXPECT_EQ(WisprMigrationService::fingerprint("abc", std::nullopt), WisprMigrationService::fingerprint("abc", ""));
    // Lengths count UTF-16 units, so "𝄞" counts 2; the prefix keeps "a" + "b:c" apart from "a:b" + "c".
    EXPECT_EQ(WisprMigrationService::fingerprint("𝄞", "é"), platform::crypto::SHA256::hexDigest("2:𝄞1:é"));
    // The hashed texts are "1:a3:b:c" and "3:a:b1:c". Joined by colons alone, both would read
    // "a:b:c".
    EXPECT_NE(WisprMigrationService::fingerprint("a", "b:c"), WisprMigrationService::fingerprint("a:b", "c"));
    // The phrase is normalised, so e plus a combining accent equals the single letter é.
    EXPECT_EQ(WisprMigrationService::fingerprint("Cafe\xCC\x81", "x"), WisprMigrationService::fingerprint("Caf\xC3\xA9", "x"));
    // The replacement is hashed byte for byte. If only its encoding of é changes, the fingerprint
    // changes as well, and the row counts as having new content.
    EXPECT_NE(WisprMigrationService::fingerprint("x", "Cafe\xCC\x81"), WisprMigrationService::fingerprint("x", "Caf\xC3\xA9"));
}

TEST_F(WisprMigrationTest, FirstImportTakesEverythingAndASecondChangesNothing) {
    // Rows 1 and 2 become entries, row 3 repeats row 1 in another case, and row 4 has a blank
    // phrase.
    writeRows({{.id = "1", .phrase = "Parlanto"},
               {.id = "2", .phrase = "sg", .replacement = "Sehr geehrte"},
               {.id = "3", .phrase = "parlanto"},
               {.id = "4", .phrase = "   "}});
    const auto first = service.apply(ExportDocument(), MigrationProvenance());
    EXPECT_EQ(first.result.imported, 2);
    EXPECT_EQ(first.result.skipped, 2);  // the invalid row and the case-folded repetition
    EXPECT_EQ(first.result.preview.sourceDuplicates, 1);
    EXPECT_EQ(first.result.preview.uniqueEntries(), 2);
    ASSERT_EQ(first.document.dictionary.size(), 2u);
    const auto& entry = first.document.dictionary[1];
    EXPECT_EQ(entry.sourceID, "wispr:2");
    EXPECT_EQ(entry.sourceFingerprint, WisprMigrationService::fingerprint("sg", "Sehr geehrte"));
    EXPECT_FALSE(entry.manuallyModified);
    // The entry gets an identifier of its own, with the length of a hyphenated UUID; the row's "2"
    // lives on only in sourceID.
    EXPECT_EQ(entry.id.size(), 36u);

    const auto& settings = first.document.settings;
    EXPECT_EQ(settings.languages, (std::vector<std::string>{"fr", "it"}));
    EXPECT_EQ(settings.shortcut, wisprShortcut);
    EXPECT_TRUE(settings.importedWisprShortcut);
    EXPECT_EQ(settings.shortcutBindings, (ShortcutBindings{.handsFree = {{.modifiers = Shortcut::function}}}));
    EXPECT_EQ(settings.defaultStyle, TextStyle::original);
    EXPECT_EQ(settings.appStyles, (std::map<std::string, TextStyle>{{"com.tinyspeck.slackmacgap", TextStyle::email}}));
    // The repeated row 3 is recorded although it made no entry; the blank row 4 is not.
    EXPECT_EQ(first.provenance.sourceIDs, (std::set<std::string>{"wispr:1", "wispr:2", "wispr:3"}));
    EXPECT_EQ(first.provenance.shortcut, wisprShortcut);
    // The argument is the number of entries stored after the import, which the result itself does
    // not supply.
    EXPECT_EQ(first.result.summary(2),
              "Import abgeschlossen: 2 Wörterbucheinträge gespeichert. 2 neu, 0 aktualisiert. 1 doppelte "
              "Wispr-Flow-Einträge zusammengeführt. 1 leerer oder ungültiger Wörterbucheintrag ausgelassen.");

    // Importing the same files again must be a no-op. Comparing whole documents also covers the
    // entry identifiers, so unchanged rows must not be given new ones. All four rows count as
    // skipped this time: two unchanged, one repeated, one blank.
    const auto second = service.apply(first.document, first.provenance);
    EXPECT_EQ(second.document, first.document);
    EXPECT_EQ(second.provenance, first.provenance);
    EXPECT_EQ(second.result.imported, 0);
    EXPECT_EQ(second.result.updated, 0);
    EXPECT_EQ(second.result.preserved, 0);
    EXPECT_EQ(second.result.skipped, 4);
}

// Each setting is judged by three values: the one in the document, the one the provenance
// recorded, and the one Wispr Flow has now. If the first two differ, the document's value stays.
// The database is empty so that only settings are in play.
TEST_F(WisprMigrationTest, LocalSettingChangesSurviveTheNextImport) {
    writeRows({});
    const auto first = service.apply(ExportDocument(), MigrationProvenance());
    auto edited = first.document;
    auto& settings = edited.settings;
    settings.languages = {"de"};
    settings.shortcut = {.keyCode = 3, .modifiers = Shortcut::option};
    settings.shortcutBindings = ShortcutBindings{};
    settings.defaultStyle = TextStyle::chat;
    settings.appStyles["com.tinyspeck.slackmacgap"] = TextStyle::cleaned;

    // These values differ from both the first import and the local edits, so taking the wrong side
    // would show. Languages, for example, were imported as "fr" and "it", edited to "de", and are
    // now "es".
    writeWisprConfig(config, {{"selectedLanguages", {"es"}},
                              {"shortcuts", {{"55+50", "ptt"}, {"53", "dismiss"}}},
                              {"defaultTranscriptionFormat", "Apply AI formatting"},
                              {"userVoices", {{"work", {{"source", "builtIn"}, {"appNames", {"Slack", "Messages"}}}}}}});
    const auto second = service.apply(edited, first.provenance);
    // App styles are decided app by app: Slack keeps its local style even though another app is
    // added in the same import.
    auto expected = edited.settings;
    expected.appStyles["com.apple.MobileSMS"] = TextStyle::chat;  // new on both sides: taken
    EXPECT_EQ(second.document.settings, expected);

    // Settings still as the last import left them follow Wispr Flow.
    const auto untouched = service.apply(first.document, first.provenance).document.settings;
    EXPECT_EQ(untouched.languages, std::vector<std::string>{"es"});
    EXPECT_EQ(untouched.shortcut, (Shortcut{.keyCode = 50, .modifiers = Shortcut::command}));
    // The bindings are replaced as one value. The hands-free binding of the first import is gone
    // because the new preferences no longer contain it.
    EXPECT_EQ(untouched.shortcutBindings, (ShortcutBindings{.cancel = {{.keyCode = 53}}}));
    EXPECT_EQ(untouched.defaultStyle, TextStyle::cleaned);
    EXPECT_EQ(untouched.appStyles, (std::map<std::string, TextStyle>{{"com.tinyspeck.slackmacgap", TextStyle::chat},
                                                                     {"com.apple.MobileSMS", TextStyle::chat}}));
}

// Takes each row through one way an entry can have changed since the last import. The edits are
// made on first.document through a reference, while first.provenance still lists all five rows;
// that is how a removed entry can be told from a row never seen.
TEST_F(WisprMigrationTest, RowDecisionTable) {
    writeRows({{.id = "a", .phrase = "Alpha"},
               {.id = "b", .phrase = "Beta"},
               {.id = "c", .phrase = "Gamma"},
               {.id = "d", .phrase = "Delta"},
               {.id = "e", .phrase = "Epsilon"}});
    auto first = service.apply(ExportDocument(), MigrationProvenance());
    auto& dictionary = first.document.dictionary;
    ASSERT_EQ(dictionary.size(), 5u);
    dictionary[0].manuallyModified = true;          // a: marked as edited
    // The phrase no longer agrees with the fingerprint stored at import, which gives the edit away
    // without the mark.
    dictionary[1].phrase = "Beta edited";          // b: content edited without the mark
    dictionary.erase(dictionary.begin() + 2);       // c: removed
    // The same position as above is right: once Gamma is erased, Delta has moved to index 2. What
    // remains is Alpha, Beta, Epsilon and then the local entry.
    dictionary.erase(dictionary.begin() + 2);       // d: removed, but a local entry says the same
    dictionary.push_back({.id = "local", .phrase = "DELTA"});
    const auto before = first.document;

    writeRows({{.id = "a", .phrase = "Alpha 2"},
               {.id = "b", .phrase = "Beta 2"},
               {.id = "c", .phrase = "Gamma"},
               {.id = "d", .phrase = "Delta"},
               {.id = "e", .phrase = "Epsilon", .replacement = "ε"},
               {.id = "f", .phrase = "epsilon", .replacement = "ε"},
               {.id = "g", .phrase = "Zeta"},
               {.id = "h", .phrase = "Zeta"}});
    const auto second = service.apply(first.document, first.provenance);
    EXPECT_EQ(second.result.imported, 1);   // g
    EXPECT_EQ(second.result.updated, 1);    // e gained a replacement
    EXPECT_EQ(second.result.preserved, 3);  // a, b, c
    // The counts overlap, so they do not add up to the eight rows. Seven is eight less the one
    // imported row, which means preserved and updated rows are included here.
    EXPECT_EQ(second.result.skipped, 7);
    const auto& after = second.document.dictionary;
    ASSERT_EQ(after.size(), 5u);
    // Entries a and b are compared whole: neither text nor source fields may move when a local
    // edit is kept.
    EXPECT_EQ(after[0], before.dictionary[0]);
    EXPECT_EQ(after[1], before.dictionary[1]);
    // An update changes the entry in place and keeps its local identifier. Row f, which differs
    // from e only in case, does not take the entry over.
    EXPECT_EQ(after[2].id, before.dictionary[2].id);
    EXPECT_EQ(after[2].replacement, "ε");
    EXPECT_EQ(after[2].sourceID, "wispr:e");
    // Row d finds its phrase in the local "DELTA" entry. It adds nothing and leaves that entry as
    // it was, without a source.
    EXPECT_EQ(after[3], before.dictionary[3]);
    // The second "Zeta" row takes over the entry the first one created.
    EXPECT_EQ(after[4].phrase, "Zeta");
    EXPECT_EQ(after[4].sourceID, "wispr:h");
    // All eight rows are recorded, including c, d and f, which have no entry of their own.
    EXPECT_EQ(second.provenance.sourceIDs.size(), 8u);
    // The two merged duplicates are f, repeating e, and h, repeating g.
    EXPECT_EQ(second.result.summary(5),
              "Import abgeschlossen: 5 Wörterbucheinträge gespeichert. 1 neu, 1 aktualisiert. 2 doppelte "
              "Wispr-Flow-Einträge zusammengeführt. 3 lokal geänderte oder entfernte Quelleinträge beibehalten.");
}

// One row fits two entries: A has its content but another row's identifier, B has its identifier
// but older content. Whichever stands first in the dictionary must take the row, and the other
// must stay untouched. The provenance is empty, so the match rests on the entries' own source
// fields.
TEST_F(WisprMigrationTest, TheFirstEntryMatchingByIdentifierOrContentTakesTheRow) {
    writeRows({{.id = "r", .phrase = "Neu", .replacement = "neu"}});
    const auto content = WisprMigrationService::fingerprint("Neu", "neu");
    const DictionaryEntry byContent{.id = "A", .phrase = "Neu", .replacement = "neu", .sourceID = "wispr:old",
                                    .sourceFingerprint = content};
    // The fingerprint fits the entry's own text, so B counts as unedited and may be overwritten.
    const DictionaryEntry byIdentifier{.id = "B", .phrase = "Alt", .sourceID = "wispr:r",
                                       .sourceFingerprint = WisprMigrationService::fingerprint("Alt", std::nullopt)};
    for (const bool contentFirst : {true, false}) {
        const auto dictionary = contentFirst ? std::vector{byContent, byIdentifier} : std::vector{byIdentifier, byContent};
        const auto application = service.apply(ExportDocument{.dictionary = dictionary}, MigrationProvenance());
        const auto& after = application.document.dictionary;
        const auto& taken = after[0];
        const auto& kept = after[1];
        EXPECT_EQ(taken.id, dictionary[0].id) << contentFirst;
        EXPECT_EQ(taken.sourceID, "wispr:r");
        EXPECT_EQ(taken.phrase, "Neu");
        EXPECT_EQ(kept, dictionary[1]);
        // With A first, only the source identifier moves from "wispr:old" to "wispr:r", which is
        // not counted as an update. With B first, "Alt" becomes "Neu", which is.
        EXPECT_EQ(application.result.updated, contentFirst ? 0 : 1);
    }
}

TEST_F(WisprMigrationTest, ABusyDatabaseIsTriedThreeTimes) {
    // Rollback mode matters here: an exclusive transaction then shuts out readers too, whereas in
    // write-ahead-log mode they could go on reading.
    writeWisprDatabase(database, {{.id = "1", .phrase = "eins"}}, false);
    OpenDatabase writer(database);
    writer.execute("BEGIN EXCLUSIVE");
    const auto document = ExportDocument{.dictionary = {{.id = "x", .phrase = "lokal"}}};
    const auto application = service.apply(document, MigrationProvenance());
    // Two pauses lie between three attempts; after the last failure there is no further wait.
    EXPECT_EQ(time.sleeps(), (std::vector<double>{0.08, 0.2}));
    EXPECT_EQ(application.result.preview.errors,
              std::vector<std::string>{"Die Wispr-Flow-Datenbank ist noch belegt. Bitte erneut importieren."});
    EXPECT_EQ(application.document, document);
    EXPECT_EQ(application.result.summary(1),
              "Import nicht ausgeführt. Deine bisherigen Einstellungen bleiben erhalten. Die Wispr-Flow-Datenbank ist "
              "noch belegt. Bitte erneut importieren.");
}

TEST_F(WisprMigrationTest, APreferencesErrorBlocksTheImportButTheRowsAreCounted) {
    // Row 3 has no phrase, yet it is counted as a snippet and not as an invalid row.
    writeRows({{.id = "1", .phrase = "eins"}, {.id = "2", .phrase = "zwei", .replacement = "2"}, {.id = "3", .isSnippet = 1}});
    // Valid JSON, but an array where an object is expected. The temporary stream closes at the end
    // of the statement, so the text is on disk before the import reads it.
    std::ofstream(config) << "[]";
    const auto application = service.apply(ExportDocument(), MigrationProvenance());
    const auto& preview = application.result.preview;
    EXPECT_TRUE(preview.isPartial());
    EXPECT_EQ(preview.words, 1);
    EXPECT_EQ(preview.replacements, 1);
    EXPECT_EQ(preview.unsupported, std::vector<std::string>{"Textbausteine (1)"});
    EXPECT_EQ(application.document, ExportDocument());
    EXPECT_EQ(application.provenance, MigrationProvenance());
    EXPECT_EQ(application.result.imported, 0);
    // A wrong format will not mend itself, so unlike a busy database it is not tried again.
    EXPECT_TRUE(time.sleeps().empty());
}

TEST_F(WisprMigrationTest, ThePreviewRefusesWhatTheSettingsCannotHold) {
    const auto languages = [](int count) {
        json codes = json::array();
        // Gives distinct two-letter codes, so that dropping repetitions cannot lower the count:
        // index 0 is "aa", 25 is "az", 26 is "ba" and 64 is "cm".
        for (int index = 0; index < count; ++index) codes.push_back(std::string{char('a' + index / 26), char('a' + index % 26)});
        return codes;
    };
    // The main shortcut and further ones for hands-free dictation.
    const auto shortcuts = [](int count) {
        json combinations = {{"55+49", "ptt"}};
        // The main shortcut counts towards the limit. shortcuts(33) is "55+49" plus "56+0" to
        // "56+31", one too many, while shortcuts(32) just fits.
        for (int key = 0; key < count - 1; ++key) combinations["56+" + std::to_string(key)] = "popo";
        return combinations;
    };
    const struct {
        json user;
        std::string error;
    } cases[] = {
        {{{"selectedLanguages", languages(64)}, {"shortcuts", shortcuts(32)}}, ""},
        {{{"selectedLanguages", languages(65)}}, "Wispr Flow hat mehr als 64 Sprachen ausgewählt."},
        {{{"shortcuts", shortcuts(33)}}, "Wispr Flow hat mehr als 32 Tastenkürzel."},
    };
    writeRows({{.id = "1", .phrase = "eins"}});
    int round = 0;
    for (const auto& [user, error] : cases) {
        writeWisprConfig(config, user);
        const auto expected = error.empty() ? std::vector<std::string>() : std::vector<std::string>{error};
        EXPECT_EQ(service.preview().errors, expected) << user.dump();

        // The import does what the preview promised: it is written, or refused without a trace.
        SettingsStore store(folder / std::to_string(++round) / "settings.json");
        EXPECT_EQ(store.applyWisprImport(service).preview.errors, expected);
        EXPECT_EQ(std::filesystem::exists(store.url()), error.empty());
    }

    // Rows that would take a full dictionary over its limit.
    writeWisprConfig(config, wisprUser);
    ExportDocument full;
    // Stops one entry short of the maximum. The two new phrases below match none of "w0", "w1" and
    // so on, so the import would end one entry over the limit and must be refused whole, not cut
    // to fit.
    for (std::size_t index = 0; index + 1 < SettingsStore::maximumEntries; ++index) {
        full.dictionary.push_back({.id = std::to_string(index), .phrase = "w" + std::to_string(index)});
    }
    writeRows({{.id = "1", .phrase = "eins"}, {.id = "2", .phrase = "zwei"}});
    const auto application = service.apply(full, MigrationProvenance());
    EXPECT_EQ(application.result.preview.errors,
              std::vector<std::string>{"Mit dem Import hätte das Wörterbuch mehr als 100000 Einträge."});
    EXPECT_EQ(application.document, full);
    EXPECT_EQ(application.provenance, MigrationProvenance());
}

TEST_F(WisprMigrationTest, WithoutEitherFileThePreviewSaysNoInstallationWasFound) {
    const std::vector<std::string> notFound{"Keine Wispr-Flow-Installation gefunden. Es gibt nichts zu übernehmen."};
    // The database was never written in this test, so now both files are missing.
    std::filesystem::remove(config);
    EXPECT_EQ(service.preview().errors, notFound);
    // One of the two present: what is wrong with the other is said.
    writeRows({{.id = "1", .phrase = "eins"}});
    const auto errors = service.preview().errors;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors, notFound);
    std::filesystem::remove(database);
    writeWisprConfig(config, wisprUser);
    EXPECT_EQ(service.preview().errors,
              std::vector<std::string>{
                  "Die Wispr-Flow-Datenbank wurde nicht gefunden. Deine bisherigen Einstellungen bleiben erhalten."});
}

// Overwrites random bytes in one of the two files and imports the result. The main demand is that
// apply() returns at all; beyond that, a reported error must leave the document empty.
TEST_F(WisprMigrationTest, DamagedFilesGiveErrorsNeverACrash) {
    writeRows({{.id = "1", .phrase = "eins"}, {.id = "2", .phrase = "zwei", .replacement = "2"}});
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const auto original = std::pair{read(config), read(database)};
    // A fixed seed gives the same damage on each run, so the round number in a failure message is
    // enough to repeat it.
    std::mt19937 random(20261212);
    for (int round = 0; round < 150; ++round) {
        // The binding copies the pair, so damage does not build up from round to round.
        auto [configBytes, databaseBytes] = original;
        auto& target = round % 2 == 0 ? configBytes : databaseBytes;
        const int flips = 1 + static_cast<int>(random() % 8);
        // Since C++17 the right side of an assignment is evaluated first, so the new byte is drawn
        // before its position and the sequence does not depend on the compiler.
        for (int flip = 0; flip < flips; ++flip) target[random() % target.size()] = static_cast<char>(random());
        // Every fifth round also cuts the file, possibly down to nothing. These rounds alternate
        // between odd and even, so both files get their turn.
        if (round % 5 == 0) target.resize(random() % target.size());
        // Both files are written each time, which restores the one damaged in the round before.
        std::ofstream(config, std::ios::binary | std::ios::trunc) << configBytes;
        std::ofstream(database, std::ios::binary | std::ios::trunc) << databaseBytes;
        const auto application = service.apply(ExportDocument(), MigrationProvenance());
        // Damage can go unnoticed, for instance a changed letter inside a phrase. Such an import
        // may succeed, so only reported errors are checked further.
        if (application.result.preview.isPartial()) {
            EXPECT_EQ(application.document, ExportDocument()) << round;
        }
    }
}

TEST(MigrationSummary, CountsChooseSingularOrPlural) {
    MigrationResult result{.imported = 3, .updated = 1};
    // A count of zero yields no sentence, and the snippets are not mentioned in the summary at
    // all.
    result.preview.unsupportedCounts = {{"invalidDictionaryEntries", 2}, {"overlongPhrases", 1}, {"oversizedReplacements", 0},
                                        {"snippets", 4}};
    EXPECT_EQ(result.summary(10),
              "Import abgeschlossen: 10 Wörterbucheinträge gespeichert. 3 neu, 1 aktualisiert. 2 leere oder ungültige "
              "Wörterbucheinträge ausgelassen. 1 Ausdruck über 255 Zeichen ausgelassen.");
    result.preview.unsupportedCounts = {{"overlongPhrases", 2}, {"oversizedReplacements", 1}};
    EXPECT_EQ(result.summary(0),
              "Import abgeschlossen: 0 Wörterbucheinträge gespeichert. 3 neu, 1 aktualisiert. 2 Ausdrücke über 255 "
              "Zeichen ausgelassen. 1 Ersetzung über 1 MB ausgelassen.");
    // Two overlong phrases and one oversized replacement make 3.
    EXPECT_EQ(result.preview.excludedDictionaryEntries(), 3);
}

TEST(MigrationProvenanceJSON, OptionalKeysOnlyWhenPresent) {
    const MigrationProvenance empty;
    // The two collections are written even when empty, because reading requires both keys, as the
    // last two checks show.
    EXPECT_EQ(json(empty), json::parse(R"({"sourceIDs": [], "appStyles": {}})"));
    const MigrationProvenance full{.sourceIDs = {"wispr:1", "wispr:2"},
                                   .languages = std::vector<std::string>{"de"},
                                   .shortcut = wisprShortcut,
                                   .shortcutBindings = ShortcutBindings{},
                                   .defaultStyle = TextStyle::chat,
                                   .appStyles = {{"com.tinyspeck.slackmacgap", TextStyle::email}}};
    // Goes through text, as a stored file would. The bindings are present but empty here, and must
    // not come back as absent.
    EXPECT_EQ(json::parse(json(full).dump()).get<MigrationProvenance>(), full);
    auto extra = json(empty);
    extra["unknown"] = 1;
    // Null in an optional key reads like a missing key, and an unknown key is passed over.
    extra["languages"] = nullptr;
    EXPECT_EQ(extra.get<MigrationProvenance>(), empty);
    EXPECT_ANY_THROW(json::parse(R"({"appStyles": {}})").get<MigrationProvenance>());
    EXPECT_ANY_THROW(json::parse(R"({"sourceIDs": []})").get<MigrationProvenance>());
}

}  // namespace
}  // namespace parlanto::core
