#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "platform/Concurrency/ManualTime.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/UUID.hpp"
#include "tests/ParlantoCore/Migration/WisprFixtures.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/VoiceErrorText.hpp"

namespace parlanto::core {
namespace {

using testsupport::voiceErrorText;

const std::string invalidDocument = "Ungültige Einstellungen oder Wörterbucheinträge";
const std::string invalidEndpoint = "Cloud-Endpunkt muss HTTPS oder eine lokale Adresse sein";
const std::string invalidShortcut = "Ungültiges Tastenkürzel";

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

unsigned permissions(const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += piece;
    return text;
}

TEST(SettingsValidation, RulesAtTheirEdges) {
    using Change = std::function<void(ExportDocument&)>;
    const auto languages = [](std::vector<std::string> codes) {
        return Change([codes](ExportDocument& document) { document.settings.languages = codes; });
    };
    const auto entry = [](DictionaryEntry value) {
        return Change([value](ExportDocument& document) { document.dictionary = {value}; });
    };
    const auto entries = [](std::size_t count) {
        return Change([count](ExportDocument& document) {
            for (std::size_t index = 0; index < count; ++index) {
                document.dictionary.push_back({.id = std::to_string(index), .phrase = "x"});
            }
        });
    };
    const auto endpoint = [](std::string url) {
        return Change([url](ExportDocument& document) { document.settings.cloudEndpoint = url; });
    };
    const auto shortcut = [](Shortcut value) {
        return Change([value](ExportDocument& document) { document.settings.shortcut = value; });
    };
    const auto extraShortcuts = [](std::size_t count) {
        return Change([count](ExportDocument& document) {
            document.settings.shortcutBindings = ShortcutBindings{.cancel = std::vector<Shortcut>(count, {.keyCode = 53})};
        });
    };
    const std::string e = "e\xCC\x81";  // e with a combining accent: one character
    const struct {
        const char* name;
        Change change;
        std::string error;
    } cases[] = {
        {"defaults", [](ExportDocument&) {}, ""},
        {"version 2", [](ExportDocument& document) { document.version = 2; }, "Unbekannte Exportversion"},
        {"version 0 before a bad language", [](ExportDocument& document) {
             document.version = 0;
             document.settings.languages = {};
         }, "Unbekannte Exportversion"},
        {"no language", languages({}), invalidDocument},
        {"64 languages", languages(std::vector<std::string>(64, "de")), ""},
        {"65 languages", languages(std::vector<std::string>(65, "de")), invalidDocument},
        {"three letters and regions", languages({"gsw", "zh-Hant", "de-CH", "sr-latnxxxx"}), ""},
        {"upper-case first part", languages({"De"}), invalidDocument},
        {"underscore", languages({"pt_BR"}), invalidDocument},
        {"one-letter region", languages({"de-C"}), invalidDocument},
        {"nine-letter region", languages({"de-abcdefghi"}), invalidDocument},
        {"trailing line break", languages({"de\n"}), invalidDocument},
        {"100,000 entries", entries(100'000), ""},
        {"100,001 entries", entries(100'001), invalidDocument},
        {"same id twice", [](ExportDocument& document) {
             document.dictionary = {{.id = "a", .phrase = "x"}, {.id = "a", .phrase = "y"}};
         }, invalidDocument},
        {"empty id", entry({.id = "", .phrase = "x"}), invalidDocument},
        {"blank phrase", entry({.id = "a", .phrase = " \n\t"}), invalidDocument},
        {"255 characters", entry({.id = "a", .phrase = repeated(e, 255)}), ""},
        {"256 characters", entry({.id = "a", .phrase = repeated(e, 256)}), invalidDocument},
        {"1,000,000-byte replacement", entry({.id = "a", .phrase = "x", .replacement = std::string(1'000'000, 'r')}), ""},
        {"1,000,001-byte replacement", entry({.id = "a", .phrase = "x", .replacement = std::string(1'000'001, 'r')}), invalidDocument},
        {"carriage return in a replacement", entry({.id = "a", .phrase = "und", .replacement = "und\r"}), invalidDocument},
        {"command after a line break", entry({.id = "a", .phrase = "befehl", .replacement = "weiter\n; rm -rf temp\n"}), invalidDocument},
        {"escape in a phrase", entry({.id = "a", .phrase = "\x1b[2Jx"}), invalidDocument},
        {"bidi override in a phrase", entry({.id = "a", .phrase = "r\u202Eück"}), invalidDocument},
        {"emoji of joined pictographs", entry({.id = "a", .phrase = "x", .replacement = "\U0001F469\u200D\U0001F4BB"}), ""},
        {"https with host and port", endpoint("https://llm.example.org:8443/v1"), ""},
        {"http localhost", endpoint("http://localhost:11434/v1"), ""},
        {"http 127.0.0.1", endpoint("http://127.0.0.1/v1"), ""},
        {"http ::1", endpoint("http://[::1]:8080/v1"), ""},
        {"http other host", endpoint("http://example.org/v1"), invalidEndpoint},
        {"http upper-case host", endpoint("http://LOCALHOST:8080/v1"), ""},
        {"upper-case scheme", endpoint("HTTPS://example.org/v1"), ""},
        {"upper-case http elsewhere", endpoint("HTTP://example.org/v1"), invalidEndpoint},
        {"http host after user info", endpoint("http://localhost@example.org/v1"), invalidEndpoint},
        {"user info before localhost", endpoint("http://example.com@localhost/v1"), invalidEndpoint},
        {"backslash before the host", endpoint("http://example.com\\@localhost/v1"), invalidEndpoint},
        {"https with user info", endpoint("https://user:secret@example.org/v1"), invalidEndpoint},
        {"localhost as a subdomain", endpoint("http://localhost.example.org/v1"), invalidEndpoint},
        {"no host", endpoint("https:///v1"), invalidEndpoint},
        {"not a URL", endpoint("api.openai.com"), invalidEndpoint},
        {"spaces", endpoint("https://exa mple.org"), invalidEndpoint},
        {"ftp", endpoint("ftp://example.org"), invalidEndpoint},
        {"32 shortcuts", extraShortcuts(31), ""},
        {"33 shortcuts", extraShortcuts(32), invalidShortcut},
        {"key code 126", shortcut({.keyCode = 126, .modifiers = Shortcut::command}), ""},
        {"key code 127", shortcut({.keyCode = 127, .modifiers = Shortcut::command}), invalidShortcut},
        {"modifier only", shortcut({.modifiers = Shortcut::function | Shortcut::shift}), ""},
        {"nothing at all", shortcut({}), invalidShortcut},
        {"caps lock", shortcut({.keyCode = 1, .modifiers = Shortcut::command | 0x10000}), invalidShortcut},
        {"bad binding", [](ExportDocument& document) {
             document.settings.shortcutBindings = ShortcutBindings{.pasteLast = {{.keyCode = 200}}};
         }, invalidShortcut},
    };
    for (const auto& item : cases) {
        ExportDocument document;
        item.change(document);
        // Endpoint rules hold with cloud optimisation off, which is the default.
        EXPECT_EQ(voiceErrorText([&] { SettingsStore::validate(document); }), item.error) << item.name;
    }
}

class SettingsStoreTest : public ::testing::Test {
protected:
    ExportDocument edited() const {
        ExportDocument document;
        document.settings.languages = {"fr"};
        document.settings.cloudEnabled = true;
        document.dictionary = {{.id = "1", .phrase = "Parlanto"}};
        return document;
    }

    testsupport::TemporaryDirectory folder;
    std::filesystem::path url = folder / "Parlanto" / "settings.json";
    SettingsStore store{url};
};

TEST_F(SettingsStoreTest, DefaultsUntilTheFirstSaveWritesAnOwnerOnlyFile) {
    EXPECT_EQ(store.load(), ExportDocument());
    EXPECT_FALSE(std::filesystem::exists(url.parent_path()));

    store.save(edited());
    EXPECT_EQ(permissions(url), 0600u);
    EXPECT_EQ(store.load(), edited());
    const auto json = nlohmann::json::parse(contents(url));
    EXPECT_EQ(json["version"], 1);
    EXPECT_FALSE(json.contains("wisprImport"));
    EXPECT_NE(contents(url).find("\n  \"dictionary\""), std::string::npos);  // pretty-printed, sorted keys first
    EXPECT_LT(contents(url).find("\"dictionary\""), contents(url).find("\"settings\""));
    // Only the renamed file is left: no temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(url.parent_path()), {}), 1);

    auto invalid = edited();
    invalid.settings.languages.clear();
    EXPECT_EQ(voiceErrorText([&] { store.save(invalid); }), invalidDocument);
    EXPECT_EQ(store.load(), edited());
}

// Whoever can write the folder or owns the file could point dictations at another endpoint.
TEST_F(SettingsStoreTest, KeepsItsFolderToItsUserAndReadsNoFileOfAnother) {
    const mode_t previous = ::umask(0);
    store.save(edited());
    EXPECT_EQ(permissions(url.parent_path()), 0700u);
    std::filesystem::permissions(url.parent_path(), std::filesystem::perms::all);
    store.save(edited());
    ::umask(previous);
    EXPECT_EQ(permissions(url.parent_path()), 0700u);

    if (::geteuid() != 0) GTEST_SKIP() << "handing the file to another user needs root";
    ASSERT_EQ(::chown(url.c_str(), 65534, 65534), 0);
    EXPECT_EQ(voiceErrorText([&] { store.load(); }),
              "Die Einstellungsdatei gehört einem anderen Benutzer und wird nicht gelesen.");
}

// A write cut short leaves its fresh copy beside the file; the next store removes it once it is
// older than any write under way, and leaves everything else alone.
TEST_F(SettingsStoreTest, OpeningRemovesCopiesThatAnInterruptedWriteLeft) {
    store.save(edited());
    const auto folder = url.parent_path();
    const auto copy = [&](const std::string& name, bool stale) {
        std::ofstream(folder / name) << "{";
        if (stale) std::filesystem::last_write_time(folder / name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        return folder / name;
    };
    const auto id = platform::foundation::UUID().uuidString();
    const auto staleSettings = copy("settings.json." + id + ".tmp", true);
    const auto staleUndo = copy("wispr-import-undo.json." + id + ".tmp", true);
    const auto writing = copy("settings.json." + platform::foundation::UUID().uuidString() + ".tmp", false);
    const auto unrelated = copy("settings.json.notes.tmp", true);
    SettingsStore reopened{url};
    EXPECT_FALSE(std::filesystem::exists(staleSettings));
    EXPECT_FALSE(std::filesystem::exists(staleUndo));
    EXPECT_TRUE(std::filesystem::exists(writing));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
    EXPECT_EQ(reopened.load(), edited());
}

TEST_F(SettingsStoreTest, AStoredFileThatBreaksARuleIsNeverOverwritten) {
    store.save(edited());
    auto json = nlohmann::json::parse(contents(url));
    json["version"] = 2;
    std::ofstream(url, std::ios::trunc) << json.dump();
    const auto before = contents(url);
    EXPECT_EQ(voiceErrorText([&] { store.load(); }), "Unbekannte Exportversion");
    EXPECT_EQ(voiceErrorText([&] { store.save(edited()); }), "Unbekannte Exportversion");
    EXPECT_EQ(contents(url), before);

    for (const char* text : {"{", R"({"version": 1, "settings": {}})", "[]"}) {
        std::ofstream(url, std::ios::trunc) << text;
        EXPECT_ANY_THROW(store.save(edited())) << text;
        EXPECT_EQ(contents(url), text);
    }
}

TEST_F(SettingsStoreTest, ExportAndImport) {
    store.save(edited());
    const auto exported = folder / "export.json";
    store.exportTo(exported);
    EXPECT_EQ(permissions(exported), 0600u);
    const auto json = nlohmann::json::parse(contents(exported));
    EXPECT_FALSE(json.contains("wisprImport"));
    EXPECT_EQ(json.get<ExportDocument>(), edited());

    // Importing switches cloud optimisation off and writes nothing.
    const auto before = contents(url);
    auto expected = edited();
    expected.settings.cloudEnabled = false;
    EXPECT_EQ(store.importDocument(exported), expected);
    EXPECT_EQ(contents(url), before);

    auto foreign = json;
    foreign["settings"]["cloudEndpoint"] = "http://collector.example.org/v1";
    std::ofstream(exported, std::ios::trunc) << foreign.dump();
    EXPECT_EQ(voiceErrorText([&] { store.importDocument(exported); }), invalidEndpoint);
    foreign["settings"].erase("cloudModel");
    std::ofstream(exported, std::ios::trunc) << foreign.dump();
    EXPECT_THROW(store.importDocument(exported), ::platform::foundation::DecodingError);
    EXPECT_ANY_THROW(store.importDocument(folder / "missing.json"));
}

// A key without a modifier would be taken from every application: the store keeps the recorder's
// rule on every way in (save, file import, Wispr Flow import), not only the settings window.
TEST_F(SettingsStoreTest, EveryWayInRefusesABareKey) {
    constexpr const char* bareInFile =
        "Die Datei legt eine einzelne Taste ohne Strg, Alt, Umschalt oder Super als Tastenkürzel fest. Sie würde in "
        "allen Apps abgefangen. Es wurde nichts importiert.";
    const struct {
        const char* name;
        Shortcut shortcut;
        std::optional<ShortcutBindings> bindings;
        bool refused;
    } cases[] = {
        {"bare main shortcut", {.keyCode = 36}, std::nullopt, true},
        {"bare paste last", {.keyCode = 49, .modifiers = Shortcut::command}, ShortcutBindings{.pasteLast = {{.keyCode = 49}}}, true},
        {"bare hands-free", {.keyCode = 49, .modifiers = Shortcut::command}, ShortcutBindings{.handsFree = {{.keyCode = 122}}}, true},
        {"bare cancel", {.keyCode = 49, .modifiers = Shortcut::command}, ShortcutBindings{.cancel = {{.keyCode = 49}}}, true},
        {"Escape to copy", {.keyCode = 49, .modifiers = Shortcut::command}, ShortcutBindings{.copyLast = {{.keyCode = 53}}}, true},
        {"Escape to cancel", {.keyCode = 49, .modifiers = Shortcut::command}, ShortcutBindings{.cancel = {{.keyCode = 53}}}, false},
        {"modifiers only", {.modifiers = Shortcut::function}, ShortcutBindings{.holdExtras = {{.modifiers = Shortcut::option}}}, false},
        {"key with shift", {.keyCode = 49, .modifiers = Shortcut::shift}, std::nullopt, false},
    };
    store.save(edited());
    const auto before = contents(url);
    const auto file = folder / "import.json";
    for (const auto& item : cases) {
        auto document = edited();
        document.settings.shortcut = item.shortcut;
        document.settings.shortcutBindings = item.bindings;
        std::ofstream(file, std::ios::trunc) << nlohmann::json(document).dump();
        EXPECT_EQ(voiceErrorText([&] { store.importDocument(file); }), item.refused ? bareInFile : "") << item.name;
        EXPECT_EQ(voiceErrorText([&] { store.save(document); }), item.refused ? invalidShortcut : "") << item.name;
        if (item.refused) EXPECT_EQ(contents(url), before) << item.name;
    }
}

// A file of an earlier version may hold bare keys. Loading leaves them out (the main shortcut
// returns to its default, no longer the one Wispr Flow's import brought) and says once which ones;
// edits are saved again, without them.
TEST_F(SettingsStoreTest, AFileOfAnEarlierVersionLoadsWithoutItsBareKeysAndSavesAgain) {
    const Shortcut bareMain{.keyCode = 36};
    const Shortcut barePaste{.keyCode = 49};
    const Shortcut bareHandsFree{.keyCode = 122};
    const Shortcut paste{.keyCode = 49, .modifiers = Shortcut::command};
    const Shortcut escape{.keyCode = 53};
    auto earlier = nlohmann::json(edited());
    earlier["settings"]["shortcut"] = bareMain;
    earlier["settings"]["importedWisprShortcut"] = true;
    earlier["settings"]["shortcutBindings"] =
        ShortcutBindings{.handsFree = {bareHandsFree}, .cancel = {escape}, .pasteLast = {barePaste, paste}};
    std::filesystem::create_directories(url.parent_path());
    std::ofstream(url) << earlier.dump();

    testsupport::CategoryLog log;
    auto document = store.load();
    const auto expectedBindings = ShortcutBindings{.cancel = {escape}, .pasteLast = {paste}};
    EXPECT_EQ(document.settings.shortcut, Settings().shortcut);
    EXPECT_FALSE(document.settings.importedWisprShortcut);
    EXPECT_EQ(document.settings.shortcutBindings, expectedBindings);
    const auto messages = log.messages("settings");
    ASSERT_EQ(messages.size(), 1u);
    for (const auto& name : {bareMain.label() + " (dictation)", bareHandsFree.label() + " (hands-free)",
                             barePaste.label() + " (paste last)"}) {
        EXPECT_NE(messages[0].find(name), std::string::npos) << messages[0];
    }
    EXPECT_NE(messages[0].find("without a modifier"), std::string::npos) << messages[0];

    document.dictionary.push_back({.id = "2", .phrase = "Korimo"});
    store.save(document);
    const auto saved = nlohmann::json::parse(contents(url));
    EXPECT_EQ(saved["settings"]["shortcut"].get<Shortcut>(), Settings().shortcut);
    EXPECT_EQ(saved["settings"]["shortcutBindings"].get<ShortcutBindings>(), expectedBindings);
    log.clear();
    EXPECT_EQ(store.load(), document);
    EXPECT_TRUE(log.messages("settings").empty());
}

// A file of an earlier version may hold any shortcut the store refuses (a key code above 126, a
// modifier bit it does not know, more than 32 shortcuts) and entries that hold more than text. It
// loads without them (the main shortcut back to its default), one log line names each shortcut
// and one each entry, and the next save writes it without them.
TEST_F(SettingsStoreTest, AFileOfAnEarlierVersionLoadsWithoutWhatBreaksTheRules) {
    const Shortcut valid{.keyCode = 49, .modifiers = Shortcut::command};
    const struct {
        const char* name;
        Shortcut main;
        ShortcutBindings bindings;
        ShortcutBindings kept;
        std::vector<std::string> named;
    } cases[] = {
        {"key code 127 as the main shortcut", {.keyCode = 127, .modifiers = Shortcut::command}, {}, {},
         {"(dictation): key code 127 above 126"}},
        {"key code 200 to paste", valid, {.pasteLast = {{.keyCode = 200, .modifiers = Shortcut::control}, valid}},
         {.pasteLast = {valid}}, {"(paste last): key code 200 above 126"}},
        {"an unknown modifier beside a valid one", valid,
         {.handsFree = {{.keyCode = 1, .modifiers = Shortcut::command | 0x100}}, .copyLast = {valid}},
         {.copyLast = {valid}}, {"(hands-free): unknown modifier bits 0x100"}},
        {"caps lock on the main shortcut", {.keyCode = 1, .modifiers = Shortcut::command | 0x10000}, {}, {},
         {"(dictation): unknown modifier bits 0x10000"}},
        {"no key and no modifier", valid, {.cancel = {{}}}, {}, {"(cancel): neither a key nor a modifier"}},
        {"33 shortcuts", valid, {.cancel = std::vector<Shortcut>(30, {.keyCode = 53}), .copyLast = {valid, valid}},
         {.cancel = std::vector<Shortcut>(30, {.keyCode = 53}), .copyLast = {valid}},
         {"(copy last): more than 32 shortcuts"}},
    };
    std::filesystem::create_directories(url.parent_path());
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        auto earlier = nlohmann::json(edited());
        earlier["settings"]["shortcut"] = item.main;
        earlier["settings"]["shortcutBindings"] = item.bindings;
        earlier["settings"]["importedWisprShortcut"] = true;
        earlier["dictionary"].push_back(DictionaryEntry{.id = "cr", .phrase = "und", .replacement = "und\r"});
        earlier["dictionary"].push_back(DictionaryEntry{.id = "esc", .phrase = "\x1b[2J", .replacement = "weg"});
        std::ofstream(url, std::ios::trunc) << earlier.dump();

        testsupport::CategoryLog log;
        auto document = store.load();
        const bool mainKept = item.main == valid;
        EXPECT_EQ(document.settings.shortcut, mainKept ? valid : Settings().shortcut);
        EXPECT_EQ(document.settings.importedWisprShortcut, mainKept);
        EXPECT_EQ(document.settings.shortcutBindings, item.kept);
        EXPECT_EQ(document.dictionary, edited().dictionary);
        const auto messages = log.messages("settings");
        ASSERT_EQ(messages.size(), 2u);
        for (const auto& name : item.named) EXPECT_NE(messages[0].find(name), std::string::npos) << messages[0];
        EXPECT_NE(messages[1].find("\"cr\", \"esc\""), std::string::npos) << messages[1];

        store.save(document);
        log.clear();
        EXPECT_EQ(store.load(), document);
        EXPECT_TRUE(log.messages("settings").empty());
    }
}

// A value of the wrong type is no rule to leave out but a damaged file: it keeps failing, and the
// error names the entry, from the top of the document.
TEST_F(SettingsStoreTest, AValueOfTheWrongTypeFailsNamingItsEntry) {
    using platform::foundation::DecodingError;
    const struct {
        std::function<void(nlohmann::json&)> damage;
        DecodingError::Kind kind;
        std::string key;
    } cases[] = {
        {[](nlohmann::json& json) { json["settings"]["shortcut"]["keyCode"] = "a"; }, DecodingError::Kind::typeMismatch,
         "settings.shortcut.keyCode"},
        {[](nlohmann::json& json) { json["settings"]["shortcut"]["keyCode"] = 70000; }, DecodingError::Kind::dataCorrupted,
         "settings.shortcut.keyCode"},
        {[](nlohmann::json& json) {
             json["settings"]["shortcutBindings"] = ShortcutBindings{.pasteLast = {{.keyCode = 9, .modifiers = Shortcut::command}}};
             json["settings"]["shortcutBindings"]["pasteLast"][0]["modifiers"] = -1;
         }, DecodingError::Kind::dataCorrupted, "settings.shortcutBindings.pasteLast[0].modifiers"},
        {[](nlohmann::json& json) { json["settings"]["appStyles"]["org.gnome.TextEditor"] = "fancy"; },
         DecodingError::Kind::dataCorrupted, "settings.appStyles.org.gnome.TextEditor"},
        {[](nlohmann::json& json) { json["dictionary"][0]["manuallyModified"] = "ja"; }, DecodingError::Kind::typeMismatch,
         "dictionary[0].manuallyModified"},
        {[](nlohmann::json& json) { json["settings"].erase("cloudModel"); }, DecodingError::Kind::keyNotFound,
         "settings.cloudModel"},
        {[](nlohmann::json& json) { json["version"] = "1"; }, DecodingError::Kind::typeMismatch, "version"},
    };
    std::filesystem::create_directories(url.parent_path());
    for (const auto& item : cases) {
        auto json = nlohmann::json(edited());
        item.damage(json);
        std::ofstream(url, std::ios::trunc) << json.dump();
        const auto before = contents(url);
        for (const auto& operation : std::vector<std::function<void()>>{
                 [&] { store.load(); }, [&] { store.save(edited()); }, [&] { store.importDocument(url); }}) {
            try {
                operation();
                ADD_FAILURE() << item.key;
            } catch (const DecodingError& error) {
                EXPECT_EQ(error.kind(), item.kind) << item.key;
                EXPECT_EQ(error.key(), item.key);
            }
        }
        EXPECT_EQ(contents(url), before);
    }
}

class SettingsStoreImportTest : public SettingsStoreTest {
protected:
    void SetUp() override {
        testing::writeWisprConfig(config, {{"selectedLanguages", {"it"}}});
        testing::writeWisprDatabase(database, {{.id = "1", .phrase = "Wispr"}});
    }

    std::filesystem::path config = folder / "config.json";
    std::filesystem::path database = folder / "flow.sqlite";
    platform::concurrency::ManualTime time;
    WisprMigrationService service{config, database, time};
};

TEST_F(SettingsStoreImportTest, ImportUndoAndASecondImport) {
    // On a fresh installation the undo file holds the defaults.
    const auto result = store.applyWisprImport(service);
    EXPECT_EQ(result.imported, 1);
    EXPECT_EQ(permissions(store.undoURL()), 0600u);
    EXPECT_EQ(permissions(url), 0600u);
    const auto afterFirst = store.load();
    EXPECT_EQ(afterFirst.settings.languages, std::vector<std::string>{"it"});
    EXPECT_TRUE(nlohmann::json::parse(contents(url)).contains("wisprImport"));

    store.undoWisprImport();
    EXPECT_EQ(store.load(), ExportDocument());
    EXPECT_FALSE(nlohmann::json::parse(contents(url)).contains("wisprImport"));
    EXPECT_TRUE(std::filesystem::exists(store.undoURL()));
    store.undoWisprImport();  // again: the same state again
    EXPECT_EQ(store.load(), ExportDocument());

    // A second import replaces the undo file: undo returns to the state after the first.
    store.applyWisprImport(service);
    testing::writeWisprConfig(config, {{"selectedLanguages", {"es"}}});
    std::filesystem::remove(database);
    testing::writeWisprDatabase(database, {{.id = "1", .phrase = "Wispr"}, {.id = "2", .phrase = "Flow"}});
    const auto second = store.applyWisprImport(service);
    EXPECT_EQ(second.imported, 1);
    EXPECT_EQ(store.load().dictionary.size(), 2u);
    store.undoWisprImport();
    EXPECT_EQ(store.load().settings, afterFirst.settings);
    EXPECT_EQ(store.load().dictionary.size(), 1u);
}

TEST_F(SettingsStoreImportTest, UndoNeverWritesOverWhatTheUserSavedSince) {
    store.applyWisprImport(service);
    auto document = store.load();
    document.dictionary.push_back({.id = "mine", .phrase = "Eigenes Wort"});
    store.save(document);
    const auto before = contents(url);
    EXPECT_EQ(voiceErrorText([&] { store.undoWisprImport(); }),
              "Der Wispr-Flow-Import kann nicht mehr rückgängig gemacht werden, weil die Einstellungen seitdem "
              "geändert wurden. Deine aktuellen Einstellungen bleiben erhalten.");
    EXPECT_EQ(contents(url), before);
}

// Wispr Flow takes single keys as shortcuts; they stay behind as unsupported, and the rest imports.
TEST_F(SettingsStoreImportTest, BareKeysOfWisprFlowStayBehind) {
    testing::writeWisprConfig(config, {{"shortcuts",
                                        {{"49", "paste_last_text"},
                                         {"36", "copy_last_text"},
                                         {"122", "ptt"},
                                         {"53", "dismiss"},
                                         {"55+9", "paste_last_text"}}}});
    const auto result = store.applyWisprImport(service);
    EXPECT_TRUE(result.preview.errors.empty());
    EXPECT_EQ(result.preview.unsupported,
              (std::vector<std::string>{"Tastenkürzel nicht unterstützt: 122", "Tastenkürzel nicht unterstützt: 36",
                                        "Tastenkürzel nicht unterstützt: 49"}));
    EXPECT_EQ(result.imported, 1);
    const auto settings = store.load().settings;
    EXPECT_EQ(settings.shortcut, ExportDocument().settings.shortcut);
    EXPECT_EQ(settings.shortcutBindings,
              (ShortcutBindings{.cancel = {{.keyCode = 53}}, .pasteLast = {{.keyCode = 9, .modifiers = Shortcut::command}}}));
}

TEST_F(SettingsStoreImportTest, NothingIsWrittenWithoutAnUndoFileOrWithAPartialPreview) {
    store.save(edited());
    const auto before = contents(url);
    EXPECT_ANY_THROW(store.undoWisprImport());
    EXPECT_EQ(contents(url), before);

    std::filesystem::remove(database);
    const auto result = store.applyWisprImport(service);
    EXPECT_TRUE(result.preview.isPartial());
    EXPECT_EQ(contents(url), before);
    EXPECT_FALSE(std::filesystem::exists(store.undoURL()));
}

}  // namespace
}  // namespace parlanto::core
