/*
 * Checks how settings, shortcuts, dictionary entries and export documents turn into JSON and back,
 * and how two small helpers on the settings types choose their result. Most tests start from the
 * JSON of a default value, change one thing and decode it again, so a failure points to that one
 * change. Decoding is strict about missing required keys, wrong types and values out of range, yet
 * it accepts unknown keys and null for optional fields. The last tests leave JSON aside and cover
 * the order in which a style is chosen and in which shortcut lists are joined.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/ExportDocument.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::DecodingError;

// Builds a new JSON value on each call, so a test may erase or overwrite keys without affecting
// the next case.
nlohmann::json defaultSettingsJSON() { return nlohmann::json(Settings()); }

TEST(SettingsJSON, DefaultsLeaveOutEmptyOptionalsAndRoundTrip) {
    const auto json = defaultSettingsJSON();
    // An optional without a value is left out of the object altogether and not written as null.
    // The streamed key tells which one of the four appeared.
    for (const char* key : {"shortcutBindings", "manualStyle", "practiceCompleted", "historyEnabled"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    // 786432 is 0xC0000, so exactly two modifier bits are set next to the key code. The numbers
    // are spelled out to pin the stored format, which a comparison through the constants would not
    // do.
    EXPECT_EQ(json["shortcut"], nlohmann::json::parse(R"({"keyCode": 49, "modifiers": 786432})"));
    EXPECT_EQ(json["defaultStyle"], "cleaned");
    EXPECT_EQ(json["languages"], nlohmann::json::parse(R"(["de", "en"])"));
    // Only the scheme and the version suffix are fixed here; the host between them may change
    // without breaking the test.
    EXPECT_TRUE(json["cloudEndpoint"].get<std::string>().starts_with("https://"));
    EXPECT_TRUE(json["cloudEndpoint"].get<std::string>().ends_with("/v1"));
    EXPECT_EQ(json.get<Settings>(), Settings());
}

TEST(SettingsJSON, FullValueRoundTripsThroughText) {
    Settings settings;
    // One shortcut has modifiers but no key and another has both, while the three lists not named
    // stay empty. The round trip therefore covers an absent key code as well as empty lists.
    settings.shortcutBindings = ShortcutBindings{.holdExtras = {{.keyCode = std::nullopt, .modifiers = Shortcut::function}},
                                                 .pasteLast = {{.keyCode = 9, .modifiers = Shortcut::command}}};
    settings.manualStyle = TextStyle::chat;
    settings.appStyles = {{"org.gnome.TextEditor", TextStyle::email}};
    // False and absent are different states for this optional: a writer that dropped false would
    // bring back an empty optional, and the comparison below would fail.
    settings.practiceCompleted = false;
    settings.historyEnabled = true;
    settings.paused = true;
    // The first entry fills every field and the second only the two it needs, with a non-ASCII
    // phrase, so both the optional members and UTF-8 text pass through the export.
    const ExportDocument document{.settings = settings,
                                  .dictionary = {{.id = "1", .phrase = "Parlanto", .replacement = "parlanto",
                                                  .sourceID = "w", .sourceFingerprint = "f", .manuallyModified = true},
                                                 {.id = "2", .phrase = "Köln"}}};
    // Going through dumped text, and not just the JSON object in memory, also exercises escaping
    // and number formatting.
    const auto text = nlohmann::json(document).dump(2);
    EXPECT_EQ(nlohmann::json::parse(text).get<ExportDocument>(), document);
    EXPECT_EQ(document.version, 1);
}

// Each case makes one change to valid default settings and names the kind of error that must
// follow. An absent required key, a null in a required field, a wrong JSON type and a right type
// with an impossible value are four separate kinds.
TEST(SettingsJSON, StrictDecoding) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        // Empty means that decoding has to succeed despite the change.
        std::optional<DecodingError::Kind> failure;
    };
    // The key code cases mark both ends of the 16-bit range: 65535 decodes, while 65536 and -1 are
    // numbers of the right type but count as corrupt data. Style names are case-sensitive, so
    // "Email" is rejected although "email" is a style.
    const std::vector<Case> cases{
        {"missing importedWisprShortcut", [](auto& j) { j.erase("importedWisprShortcut"); }, DecodingError::Kind::keyNotFound},
        {"missing languages", [](auto& j) { j.erase("languages"); }, DecodingError::Kind::keyNotFound},
        {"null paused", [](auto& j) { j["paused"] = nullptr; }, DecodingError::Kind::valueNotFound},
        {"null manualStyle", [](auto& j) { j["manualStyle"] = nullptr; }, std::nullopt},
        {"null historyEnabled", [](auto& j) { j["historyEnabled"] = nullptr; }, std::nullopt},
        {"unknown key", [](auto& j) { j["somethingNew"] = 3; }, std::nullopt},
        {"unknown defaultStyle", [](auto& j) { j["defaultStyle"] = "formal"; }, DecodingError::Kind::dataCorrupted},
        {"unknown app style", [](auto& j) { j["appStyles"]["a"] = "Email"; }, DecodingError::Kind::dataCorrupted},
        {"string boolean", [](auto& j) { j["cloudEnabled"] = "true"; }, DecodingError::Kind::typeMismatch},
        {"number boolean", [](auto& j) { j["paused"] = 0; }, DecodingError::Kind::typeMismatch},
        {"keyCode too large", [](auto& j) { j["shortcut"]["keyCode"] = 65536; }, DecodingError::Kind::dataCorrupted},
        {"keyCode negative", [](auto& j) { j["shortcut"]["keyCode"] = -1; }, DecodingError::Kind::dataCorrupted},
        {"keyCode largest", [](auto& j) { j["shortcut"]["keyCode"] = 65535; }, std::nullopt},
        {"negative modifiers", [](auto& j) { j["shortcut"]["modifiers"] = -1; }, DecodingError::Kind::dataCorrupted},
        {"missing modifiers", [](auto& j) { j["shortcut"].erase("modifiers"); }, DecodingError::Kind::keyNotFound},
        {"bindings without pasteLast",
         [](auto& j) {
             // The bindings as a whole may be absent, but once present they need their lists, even
             // empty ones. The other four are supplied so that only pasteLast can cause the error.
             // The explicit array() calls matter, because an empty pair of braces would become
             // null.
             j["shortcutBindings"] = {{"holdExtras", nlohmann::json::array()}, {"handsFree", nlohmann::json::array()},
                                      {"cancel", nlohmann::json::array()}, {"copyLast", nlohmann::json::array()}};
         },
         DecodingError::Kind::keyNotFound},
        {"language not a string", [](auto& j) { j["languages"] = {"de", 1}; }, DecodingError::Kind::typeMismatch},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto json = defaultSettingsJSON();
        testCase.change(json);
        try {
            json.get<Settings>();
            // Reached only if decoding did not throw, so a case that expects an error fails here
            // when its input is accepted.
            EXPECT_FALSE(testCase.failure.has_value());
        } catch (const DecodingError& error) {
            // Must come before the dereference below, which would be undefined for a case that
            // expects success. ASSERT leaves the test function, so the cases after it do not run.
            ASSERT_TRUE(testCase.failure.has_value()) << error.what();
            EXPECT_EQ(error.kind(), *testCase.failure) << error.what();
        }
    }
}

TEST(SettingsJSON, ModifierOnlyShortcutAndEntriesWithNulls) {
    // A shortcut may consist of modifiers alone: the missing keyCode decodes to an empty optional.
    // 8388608 is 2 to the power of 23, the single bit of Shortcut::function.
    EXPECT_EQ(nlohmann::json::parse(R"({"modifiers": 8388608})").get<Shortcut>(),
              (Shortcut{.keyCode = std::nullopt, .modifiers = Shortcut::function}));
    // The null replacement and the two absent source fields all end up as empty optionals, which
    // makes the entry equal to one built from id and phrase only.
    const auto entry =
        nlohmann::json::parse(R"({"id": "a", "phrase": "b", "replacement": null, "manuallyModified": false})")
            .get<DictionaryEntry>();
    EXPECT_EQ(entry, (DictionaryEntry{.id = "a", .phrase = "b"}));
    // Only manuallyModified is missing here. It is required and has no fallback to false, which is
    // why the writer below has to emit it even when it is false.
    EXPECT_THROW(nlohmann::json::parse(R"({"id": "a", "phrase": "b"})").get<DictionaryEntry>(), DecodingError);
    const auto written = nlohmann::json(DictionaryEntry{.id = "a", .phrase = "b"});
    EXPECT_EQ(written, nlohmann::json::parse(R"({"id": "a", "phrase": "b", "manuallyModified": false})"));
}

TEST(ExportDocumentJSON, AnyVersionDecodesAndDictionaryIsRequired) {
    auto json = nlohmann::json(ExportDocument{});
    // A version other than the default 1 is kept as read and does not stop decoding, so a caller
    // that cares about versions has to compare the number itself.
    json["version"] = 2;
    EXPECT_EQ(json.get<ExportDocument>().version, 2);
    json.erase("dictionary");
    EXPECT_THROW(json.get<ExportDocument>(), DecodingError);
}

// The order of choice is manual style, then the style for the application, then the default. No
// application and an application without an entry both lead to the default.
TEST(Settings, StyleForApplication) {
    Settings settings;
    settings.defaultStyle = TextStyle::cleaned;
    settings.appStyles = {{"org.gnome.Evolution", TextStyle::email}};
    EXPECT_EQ(settings.style(std::nullopt), TextStyle::cleaned);
    EXPECT_EQ(settings.style("org.gnome.Evolution"), TextStyle::email);
    EXPECT_EQ(settings.style("org.gnome.TextEditor"), TextStyle::cleaned);
    // From here on the manual style wins even over the entry for Evolution, which gave email two
    // checks earlier.
    settings.manualStyle = TextStyle::original;
    EXPECT_EQ(settings.style("org.gnome.Evolution"), TextStyle::original);
    EXPECT_EQ(settings.style(std::nullopt), TextStyle::original);
}

// The order is holdExtras, handsFree, cancel, copyLast, pasteLast. Shortcut a stands in the first
// and the last list and must appear twice in the result: joining does not remove duplicates.
TEST(ShortcutBindings, AllConcatenatesInOrder) {
    const Shortcut a{.keyCode = 0}, b{.keyCode = 1}, c{.keyCode = 2}, d{.keyCode = 3}, e{.keyCode = 4};
    const ShortcutBindings bindings{.holdExtras = {a}, .handsFree = {b}, .cancel = {c}, .copyLast = {d}, .pasteLast = {e, a}};
    EXPECT_EQ(bindings.all(), (std::vector<Shortcut>{a, b, c, d, e, a}));
    EXPECT_TRUE(ShortcutBindings().all().empty());
}

}  // namespace
}  // namespace parlanto::core
