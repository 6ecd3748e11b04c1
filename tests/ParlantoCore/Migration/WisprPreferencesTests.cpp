/*
 * Checks how preview() turns Wispr Flow's preferences into shortcuts, languages and styles. Most
 * tests hand the JSON of the user object to previewOf(), which writes the file and reads it back
 * through the service. What is recognised but cannot be taken over is expected as a text in
 * `unsupported` and as a number in `unsupportedCounts`. Values of the wrong type vanish without a
 * report, while a file of the wrong shape is an error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "platform/Concurrency/ManualTime.hpp"
#include "tests/ParlantoCore/Migration/WisprFixtures.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::core {
namespace {

using nlohmann::json;
using testing::writeWisprConfig;

constexpr auto command = Shortcut::command;
constexpr auto control = Shortcut::control;

// The folder is declared first because the paths, and through them the service, are built from it.
// previewOf() rewrites the file each time, so a test may call it in a loop.
class WisprPreferencesTest : public ::testing::Test {
protected:
    // The database is left out: its error stands beside whatever the preferences give.
    ImportPreview previewOf(const json& user) {
        writeWisprConfig(config, user);
        auto preview = service.preview();
        // The one error is the missing database. A second would mean that the preferences
        // themselves were refused, and the values a test goes on to compare would mean little.
        EXPECT_EQ(preview.errors.size(), 1u);
        return preview;
    }

    testsupport::TemporaryDirectory folder;
    std::filesystem::path config = folder / "config.json";
    platform::concurrency::ManualTime time;
    WisprMigrationService service{config, folder / "flow.sqlite", time};
};

TEST_F(WisprPreferencesTest, ShortcutCombinationsDecodeOrAreReported) {
    // A combination is a list of decimal codes joined by "+", made of modifiers and at most one
    // key. In "+54++60+61+62+0" the empty pieces are skipped, 54, 60, 61 and 62 give command,
    // shift, option and control, and 0 is a real key code. Leading zeros do no harm. Refused are a
    // plain key without a modifier ("49"), a repeated code ("55+55"), two keys ("55+56+49+50"),
    // key codes from 127 up, and signs, spaces or letters. "63" may stand alone because it is
    // itself a modifier.
    const struct {
        std::string combination;
        std::optional<Shortcut> shortcut;
    } cases[] = {
        {"59+55", Shortcut{.modifiers = control | command}},
        {"63", Shortcut{.modifiers = Shortcut::function}},
        {"55+49", Shortcut{.keyCode = 49, .modifiers = command}},
        {"49", std::nullopt},
        {"53", std::nullopt},
        {"+54++60+61+62+0", Shortcut{.keyCode = 0, .modifiers = command | Shortcut::shift | Shortcut::option | control}},
        {"00055+126", Shortcut{.keyCode = 126, .modifiers = command}},
        {"55+55", std::nullopt},
        {"55+56+49+50", std::nullopt},
        {"55+200", std::nullopt},
        {"55+127", std::nullopt},
        {"55+x", std::nullopt},
        {"55+-1", std::nullopt},
        {"55+ 49", std::nullopt},
        {"65536", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.combination);
        const auto preview = previewOf({{"shortcuts", {{item.combination, "ptt"}}}});
        EXPECT_EQ(preview.shortcut, item.shortcut);
        if (item.shortcut) {
            EXPECT_TRUE(preview.unsupported.empty());
        } else {
            // The message quotes the combination exactly as the file has it, so the user can find
            // it again.
            EXPECT_EQ(preview.unsupported, std::vector<std::string>{"Tastenkürzel nicht unterstützt: " + item.combination});
            EXPECT_EQ(preview.unsupportedCounts.at("shortcut"), 1);
        }
    }
}

TEST_F(WisprPreferencesTest, ActionsGoToTheirBindingsInKeyOrder) {
    // The JSON library keeps object keys sorted, so the order written here does not count. Of the
    // three "ptt" combinations "55+49" sorts first and becomes the main shortcut; "58+49" and
    // "59+49" follow as extras in that order.
    const auto preview = previewOf({{"shortcuts",
                                     {{"58+49", "ptt"},
                                      {"55+49", "ptt"},
                                      {"59+49", "ptt"},
                                      {"63", "popo"},
                                      {"53", "dismiss"},
                                      {"55+8", "copy_last_text"},
                                      {"55+9", "paste_last_text"},
                                      {"55+46", "meeting"},
                                      {"55+47", "command_mode"}}}});
    EXPECT_EQ(preview.shortcut, (Shortcut{.keyCode = 49, .modifiers = command}));
    // Key 53 is accepted without a modifier for "dismiss", although the same combination is
    // refused for "ptt" in the test above.
    const ShortcutBindings expected{
        .holdExtras = {{.keyCode = 49, .modifiers = Shortcut::option}, {.keyCode = 49, .modifiers = control}},
        .handsFree = {{.modifiers = Shortcut::function}},
        .cancel = {{.keyCode = 53}},
        .copyLast = {{.keyCode = 8, .modifiers = command}},
        .pasteLast = {{.keyCode = 9, .modifiers = command}}};
    EXPECT_EQ(preview.shortcutBindings, expected);
    // "meeting" and "command_mode" are reported together under one heading, hence the 2.
    EXPECT_EQ(preview.unsupported, std::vector<std::string>{"Meetings oder Computersteuerung (2)"});
    EXPECT_EQ(preview.unsupportedCounts, (std::map<std::string, int>{{"actions", 2}}));
}

TEST_F(WisprPreferencesTest, LanguagesFormatsStylesAndUnsupportedItems) {
    const auto preview = previewOf({
        {"selectedLanguages", {"de", "en", "de", "EN", "zh-Hant", "pt_BR", "x", "de\n"}},
        {"modifierShortcut", 3},
        {"defaultTranscriptionFormat", "Casual messaging"},
        {"userVoices",
         {{"work", {{"source", "builtIn"}, {"appNames", {"Slack", "Unbekannt"}}}},
          {"email", {{"source", "builtIn"}, {"appNames", {"Slack", "Microsoft Outlook"}}}},
          {"poetry", {{"source", "builtIn"}, {"appNames", {"Messages"}}}},
          {"other", {{"source", "custom"}, {"appNames", {"WeChat"}}}},
          {"personal", {{"source", "builtIn"}, {"appNames", "WhatsApp"}}}}},
        {"appTranscriptionFormats", {1, 2, 3}},
    });
    // Three of eight entries remain. The second "de", "EN" beside "en", the underscore form, the
    // single letter and the code with a line break are dropped, and none of them is reported
    // below.
    EXPECT_EQ(preview.languages, (std::vector<std::string>{"de", "en", "zh-Hant"}));
    EXPECT_EQ(preview.defaultStyle, TextStyle::chat);
    // "email" sorts before "work": the later style wins for Slack.
    EXPECT_EQ(preview.supportedUserStyles, (std::vector<std::string>{"email", "personal", "work"}));
    // "Messages" gets no style because "poetry" is not a known one. "personal" is listed as
    // supported, yet adds no app, as its appNames is a string and not a list.
    EXPECT_EQ(preview.appStyles, (std::map<std::string, TextStyle>{{"com.tinyspeck.slackmacgap", TextStyle::chat},
                                                                   {"com.microsoft.Outlook", TextStyle::email}}));
    // The two custom styles are "poetry", built in but unknown, and "other", whose source is
    // custom. The unmapped app is "Unbekannt".
    EXPECT_EQ(preview.unsupported, (std::vector<std::string>{
                                       "Interner Modifier-Code 3 ist nicht dokumentiert; Tastenkürzel separat geprüft.",
                                       "customUserStyles (2)", "unmappedApps (1)", "appTranscriptionFormats (3)"}));
    // For modifierShortcut the count is 1, one reported item; the 3 in its text is the code found
    // in the file.
    EXPECT_EQ(preview.unsupportedCounts, (std::map<std::string, int>{{"modifierShortcut", 1},
                                                                     {"customUserStyles", 2},
                                                                     {"unmappedApps", 1},
                                                                     {"appTranscriptionFormats", 3}}));
}

// Names are matched exactly, including case, so "verbatim" is unknown. A format either gives a
// style or is counted under "format", never both.
TEST_F(WisprPreferencesTest, DefaultFormatTable) {
    const std::pair<const char*, std::optional<TextStyle>> cases[] = {
        {"Apply AI formatting", TextStyle::cleaned}, {"Verbatim", TextStyle::original},
        {"No AI formatting", TextStyle::original},   {"Casual messaging", TextStyle::chat},
        {"verbatim", std::nullopt},
    };
    for (const auto& [format, style] : cases) {
        const auto preview = previewOf({{"defaultTranscriptionFormat", format}});
        EXPECT_EQ(preview.defaultStyle, style) << format;
        EXPECT_EQ(preview.unsupportedCounts.contains("format"), !style) << format;
    }
}

// One wrong member spoils its whole collection: the 1 beside "de" costs the language, and the 1
// under "63" costs the valid "55+49" as well.
TEST_F(WisprPreferencesTest, MembersOfTheWrongTypeAreIgnored) {
    const auto preview = previewOf({{"selectedLanguages", {"de", 1}},
                                    {"shortcuts", {{"55+49", "ptt"}, {"63", 1}}},
                                    {"modifierShortcut", 1.5},
                                    {"defaultTranscriptionFormat", 1},
                                    {"userVoices", {{"email", "builtIn"}}},
                                    {"appTranscriptionFormats", json::object()}});
    EXPECT_EQ(preview.languages, std::vector<std::string>{});
    EXPECT_EQ(preview.shortcut, std::nullopt);
    EXPECT_EQ(preview.defaultStyle, std::nullopt);
    EXPECT_TRUE(preview.unsupported.empty());
    EXPECT_TRUE(preview.unsupportedCounts.empty());
}

TEST_F(WisprPreferencesTest, UnreadableFilesAreErrors) {
    // Writes raw text, since writeWisprConfig() can only produce files with the right outer shape.
    // The preferences error is read with back() because the database's error, if there is one,
    // stands before it.
    const auto errorsFor = [&](const std::string& text) {
        std::ofstream(config) << text;
        return service.preview().errors;
    };
    const std::string shape = "Wispr-Einstellungen haben ein unbekanntes Format";
    // All five parse as JSON but have no object under "prefs" and "user". The cut-off text further
    // down does not parse and gets a different message.
    for (const char* text : {"[]", "{}", R"({"prefs": []})", R"({"prefs": {"user": "x"}})", R"({"prefs": {}})"}) {
        EXPECT_EQ(errorsFor(text).back(), shape) << text;
    }
    EXPECT_EQ(errorsFor("{\"prefs\": ").back(),
              "Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.");
    // Without the preferences, beside a database: Wispr Flow's files are there, one is missing.
    std::filesystem::remove(config);
    testing::writeWisprDatabase(folder / "flow.sqlite", {});
    EXPECT_EQ(service.preview().errors.back(),
              "Die Datei „config.json“ konnte nicht geöffnet werden, da sie nicht existiert.");
}

}  // namespace
}  // namespace parlanto::core
