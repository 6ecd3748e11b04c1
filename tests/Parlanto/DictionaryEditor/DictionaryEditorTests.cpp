/*
 * Drives the dictionary editor without widgets, on a model built from fake services. The tests set
 * the editor's public fields as a form would, call `filter()` or `save()`, and then compare the
 * matches, the validation text and the model's dictionary. Changes made straight in the model
 * stand for an import or another change that happens behind the open editor.
 */
#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/DictionaryEditor/DictionaryEditor.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"

namespace parlanto::app {
namespace {

using core::DictionaryEntry;

class DictionaryEditorTest : public ::testing::Test {
protected:
    // Writes past the editor, so `filter()` has to follow: `matches` is a result computed by that
    // call, and the tests read it directly.
    void setDictionary(std::vector<DictionaryEntry> entries) {
        model.document.modify([&](auto& document) { document.dictionary = std::move(entries); });
        editor.filter();
    }
    std::vector<std::string> phrases() const {
        std::vector<std::string> result;
        for (const auto& entry : editor.matches) result.push_back(entry.phrase);
        return result;
    }
    const std::vector<DictionaryEntry>& dictionary() const { return model.document->dictionary; }

    // The order matters: the model is built from the fakes and the editor from the model, and they
    // are destroyed in reverse.
    FakeServices fakes;
    AppModel model{fakes.services()};
    DictionaryEditor editor{model};
};

TEST_F(DictionaryEditorTest, SearchFoldsCaseAndAccentsAndSortsLikeAFileBrowser) {
    setDictionary({{"1", "Müller", std::nullopt}, {"2", "Datei 10", std::nullopt}, {"3", "Datei 9", std::nullopt},
                   {"4", "KI", "künstliche Intelligenz"}, {"5", "leer", ""}, {"6", "datei 9", std::nullopt}});
    EXPECT_EQ(phrases(), (std::vector<std::string>{"Datei 9", "datei 9", "Datei 10", "KI", "leer", "Müller"}))
        << "digit runs by value, equal phrases keep their order";
    // The last row's `phrases()` is evaluated while the list is built, before a query is set, so a
    // blank query must give the full sorted list. An umlaut folds to its base letter and not to
    // two letters, hence "muller" finds the entry and "mueller" does not. "intelligenz" is found
    // in the replacement.
    const std::vector<std::pair<std::string, std::vector<std::string>>> searches = {
        {"muller", {"Müller"}}, {"MÜLLER", {"Müller"}}, {"mueller", {}}, {"intelligenz", {"KI"}}, {"   ", phrases()}};
    for (const auto& [query, expected] : searches) {
        editor.query = query;
        editor.filter();
        EXPECT_EQ(phrases(), expected) << query;
    }
    // The last query is cleared first, since the query and the kind narrow the list together.
    editor.query = "";
    editor.kind = DictionaryKind::words;
    editor.filter();
    EXPECT_EQ(editor.matches.size(), 5u) << "an empty replacement is a word";
    editor.kind = DictionaryKind::replacements;
    editor.filter();
    EXPECT_EQ(phrases(), std::vector<std::string>{"KI"});
    EXPECT_EQ(editor.countText(), "1 Eintrag");
}

TEST_F(DictionaryEditorTest, MatchesAreShownAHundredAtATime) {
    std::vector<DictionaryEntry> entries;
    for (int index = 0; index < 250; ++index) entries.push_back({std::to_string(index), "Wort " + std::to_string(index)});
    setDictionary(entries);
    EXPECT_EQ(editor.limit, 100u);
    // From 100, two calls must reach all 250 matches; the limit itself may end up higher.
    editor.showMore();
    editor.showMore();
    EXPECT_GE(editor.limit, editor.matches.size());
    editor.query = "Wort 1";
    editor.filter();
    // A new filter run puts the limit back to its first step, though 111 entries match.
    EXPECT_EQ(editor.limit, 100u);
    // The query matches anywhere after "Wort 1": 1 itself, 10 to 19 and 100 to 199, so 1 + 10 +
    // 100 = 111.
    EXPECT_EQ(editor.countText(), "111 Einträge");
}

TEST_F(DictionaryEditorTest, SaveChecksLimitsAndDuplicates) {
    setDictionary({{"1", "Köln", std::nullopt}});
    struct Case {
        std::string phrase;
        std::string replacement;
        std::string validation;
    };
    // The blank phrase gets the length message although it holds a line break, so it counts as
    // empty before control characters are looked for. U+202E is an invisible direction mark,
    // refused like a control character. The last two rows equal "Köln" once spaces are trimmed and
    // the o with a combining diaeresis is composed.
    const std::vector<Case> refused = {
        {std::string(256, 'a'), "", "Ein Wort darf höchstens 255 Zeichen enthalten. Bitte kürze den Eintrag."},
        {"Wort", std::string(1'000'001, 'x'), "Ein Wort darf höchstens 255 Zeichen enthalten. Bitte kürze den Eintrag."},
        {"  \n", "", "Ein Wort darf höchstens 255 Zeichen enthalten. Bitte kürze den Eintrag."},
        {"Wort", "weiter\n; rm -rf temp", "Ein Eintrag darf keine Zeilenumbrüche oder Steuerzeichen enthalten."},
        {"Wo\trt", "", "Ein Eintrag darf keine Zeilenumbrüche oder Steuerzeichen enthalten."},
        {"Wort", "Ende\u202E", "Ein Eintrag darf keine Zeilenumbrüche oder Steuerzeichen enthalten."},
        {" Köln ", "", "Dieser Eintrag ist bereits vorhanden."},
        {"Ko\u0308ln", "", "Dieser Eintrag ist bereits vorhanden."},
    };
    for (const auto& item : refused) {
        // Each round starts a new entry, so no text or message of the previous one is carried
        // over.
        editor.edit(std::nullopt);
        editor.phrase = item.phrase;
        editor.replacement = item.replacement;
        editor.save();
        EXPECT_EQ(editor.validation, item.validation) << item.phrase.substr(0, 10);
        EXPECT_TRUE(editor.editorOpen);
    }
    EXPECT_EQ(dictionary().size(), 1u);
    // The accepted neighbours of the refused cases: exactly 255 characters, a phrase that differs
    // only in case, and a known phrase with another replacement. So a duplicate means the same
    // phrase and replacement, compared with case.
    for (const auto& [phrase, replacement] : std::vector<std::pair<std::string, std::string>>{
             {std::string(255, 'a'), ""}, {"köln", ""}, {"Köln", "Cologne"}, {"  Bonn  ", "  "}}) {
        editor.edit(std::nullopt);
        editor.phrase = phrase;
        editor.replacement = replacement;
        editor.save();
        EXPECT_FALSE(editor.editorOpen) << phrase.substr(0, 10);
    }
    // The one entry from the start plus the four accepted ones.
    ASSERT_EQ(dictionary().size(), 5u);
    EXPECT_EQ(dictionary().back().phrase, "Bonn");
    // A replacement of blanks is stored as none, not as an empty string.
    EXPECT_EQ(dictionary().back().replacement, std::nullopt);
    EXPECT_TRUE(dictionary().back().manuallyModified);
    // 36 characters is the length of a UUID written with hyphens.
    EXPECT_EQ(dictionary().back().id.size(), 36u);
}

TEST_F(DictionaryEditorTest, EditingKeepsIdentityAndSourceAndMarksTheEntry) {
    setDictionary({{"a", "Erste", std::nullopt}, {"w", "Wispr", "Ersatz", "source-1", "fingerprint", false}});
    editor.edit(dictionary()[1]);
    EXPECT_EQ(editor.replacement, "Ersatz");
    editor.save();
    EXPECT_FALSE(editor.editorOpen) << "saving unchanged is no duplicate of itself";
    EXPECT_TRUE(dictionary()[1].manuallyModified);
    editor.edit(dictionary()[1]);
    editor.replacement = "";
    editor.save();
    // The id and both source fields survive the edit, the emptied replacement becomes none, and
    // the mark stays set.
    EXPECT_EQ(dictionary()[1], (DictionaryEntry{"w", "Wispr", std::nullopt, "source-1", "fingerprint", true}));

    editor.edit(dictionary()[0]);
    // The entry disappears while its editor is still open.
    setDictionary({});
    editor.phrase = "Neu";
    editor.save();
    ASSERT_EQ(dictionary().size(), 1u) << "an entry gone meanwhile is added anew";
    EXPECT_NE(dictionary()[0].id, "a");
}

TEST_F(DictionaryEditorTest, AFullDictionaryRefusesANewEntry) {
    std::vector<DictionaryEntry> entries(100'000);
    for (std::size_t index = 0; index < entries.size(); ++index) entries[index] = {std::to_string(index), "w" + std::to_string(index)};
    model.document.modify([&](auto& document) { document.dictionary = std::move(entries); });
    editor.edit(std::nullopt);
    editor.phrase = "noch eins";
    editor.save();
    EXPECT_EQ(editor.validation, "Das Wörterbuch ist voll: Es fasst höchstens 100.000 Einträge. Entferne zuerst einen Eintrag.");
    EXPECT_EQ(dictionary().size(), 100'000u);
    // Changing an entry does not make the dictionary longer, so the limit does not apply.
    editor.edit(dictionary()[5]);
    editor.phrase = "geändert";
    editor.save();
    EXPECT_EQ(dictionary()[5].phrase, "geändert") << "editing stays possible";
}

TEST_F(DictionaryEditorTest, RemovalCanBeUndoneAtItsPlace) {
    setDictionary({{"1", "eins"}, {"2", "zwei"}, {"3", "drei"}, {"4", "vier"}});
    // This editor stays open through all the removals below; the last step depends on it.
    editor.edit(dictionary()[0]);
    editor.remove(dictionary()[2]);
    EXPECT_TRUE(editor.editorOpen) << "another entry's removal leaves the editor open";
    EXPECT_EQ(editor.removed->index, 2u);
    editor.undo();
    EXPECT_EQ(dictionary()[2].phrase, "drei");
    EXPECT_FALSE(editor.removed);

    editor.remove(dictionary()[2]);
    // Only "eins" is left, so the remembered index 2 lies past the end and "drei" lands at index
    // 1.
    model.document.modify([](auto& document) { document.dictionary.resize(1); });
    editor.undo();
    EXPECT_EQ(dictionary().back().phrase, "drei") << "a shorter dictionary takes it at the end";

    editor.remove(dictionary()[1]);
    // The imported entry carries the id of the one just removed, and that id decides, not the
    // phrase.
    model.document.modify([](auto& document) { document.dictionary.push_back({"3", "drei importiert"}); });
    editor.undo();
    EXPECT_EQ(dictionary().size(), 2u) << "an entry with the same id came back: nothing is inserted";
    EXPECT_FALSE(editor.removed);

    editor.remove(dictionary()[0]);
    EXPECT_FALSE(editor.editorOpen) << "removing the entry being edited closes the editor";
}

}  // namespace
}  // namespace parlanto::app
