/*
 * Checks the import of a dictionary from CSV text: reading it into a preview and merging that into
 * existing entries. Faults come in two grades. A row with unusable content is skipped and counted,
 * whereas a fault in the structure or a broken limit throws a VoiceError and rejects the whole
 * file. The tests compare results and exact messages, try the limits from both sides and finally
 * feed in randomly damaged files.
 */
#include "ParlantoCore/DictionaryCSV/DictionaryCSV.hpp"

#include <gtest/gtest.h>

#include <random>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::core {
namespace {

// Returns the message of the rejection, or an empty string if the file was accepted, so an
// unexpected success shows up as a mismatch. Exceptions of other types pass through and fail the
// test.
std::string failure(std::string_view data) {
    try {
        DictionaryCSV::preview(data);
    } catch (const VoiceError& error) {
        return error.what();
    }
    return "";
}

// Leaves out the ids, which are checked separately for their form.
std::vector<std::pair<std::string, std::optional<std::string>>> pairs(const DictionaryCSVPreview& preview) {
    std::vector<std::pair<std::string, std::optional<std::string>>> result;
    for (const auto& entry : preview.entries) result.emplace_back(entry.phrase, entry.replacement);
    return result;
}

using Pairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

TEST(DictionaryCSV, ReadsHeadersDelimitersAndQuotes) {
    struct Case {
        const char* name;
        std::string data;
        Pairs expected;
        int skipped = 0;
    };
    // With one comma and one semicolon in the header the comma wins: "word,x;y" gives the columns
    // "word" and "x;y", and the latter is no replacement column. Of several phrase columns the
    // first counts, so "source" supplies "a" and "wort" is ignored. A phrase of 255 letters passes
    // and one of 256 does not. Repeats are found regardless of case and composition, yet "Straße"
    // and "STRASSE" remain two phrases.
    const Case cases[] = {
        {"German header, semicolons", "Wort;Ersetzung\nParlanto;parlanto\nKöln;\n", {{"Parlanto", "parlanto"}, {"Köln", std::nullopt}}},
        {"English header, commas, CRLF", "phrase,target\r\na,b\r\n", {{"a", "b"}}},
        {"byte order mark", "\xEF\xBB\xBFword\nx\n", {{"x", std::nullopt}}},
        {"tie splits at commas", "word,x;y\na,b;c\n", {{"a", std::nullopt}}},
        {"blank lines dropped", "\n\n word \n\nx\n \n", {{"x", std::nullopt}}},
        {"doubled quote in quotes", "word,replacement\n\"a \"\"b\"\"\",c\n", {{"a \"b\"", "c"}}},
        // Replacements are typed into other applications, terminals among them.
        {"control characters skip their rows",
         "word,replacement\n\"x\",\"c\r\nrm -rf ~\"\nlink,\"\x1b]8;;https://x.example\x1b\\\\k\"\n\"be\x07ll\",\nok,fine\n",
         {{"ok", "fine"}}, 3},
        {"format characters skip their rows", "word,replacement\n\"r\u202E\u00FCck\",x\nja,\"ja\u200B\"\nok,fine\n",
         {{"ok", "fine"}}, 2},
        {"quoted empty cell keeps a row", "word,replacement\n\"\",x\n", {}, 1},
        {"skips empty, too long, repeated", "word\n\"\"\n" + std::string(256, 'a') + "\n" + std::string(255, 'b') +
             "\nStraße\nSTRASSE\nstraße\nCafe\u0301\nCafé\n",
         {{std::string(255, 'b'), std::nullopt}, {"Straße", std::nullopt}, {"STRASSE", std::nullopt}, {"Cafe\u0301", std::nullopt}},
         3},
        {"first matching column wins", "source,wort,target\na,b,c\n", {{"a", "c"}}},
        {"header only", "word\n", {}},
        {"no final line break", "word\nx", {{"x", std::nullopt}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            const auto preview = DictionaryCSV::preview(testCase.data);
            EXPECT_EQ(pairs(preview), testCase.expected);
            EXPECT_EQ(preview.skipped, testCase.skipped);
            for (const auto& entry : preview.entries) {
                // Imported entries count as the user's own and carry no link to a source.
                EXPECT_TRUE(entry.manuallyModified);
                EXPECT_FALSE(entry.sourceID || entry.sourceFingerprint);
                // The round trip gives the same text only if the id is a UUID already in its
                // canonical spelling.
                EXPECT_EQ(platform::foundation::UUID::fromString(entry.id)->uuidString(), entry.id);
            }
        } catch (const VoiceError& error) {
            // A rejected file fails its own case with the message, and the loop goes on with the
            // others.
            ADD_FAILURE() << error.what();
        }
    }
}

TEST(DictionaryCSV, StructuralFaultsRejectTheWholeFile) {
    // The first file breaks a two-byte character, since "(" cannot follow \xC3. A quote is
    // accepted neither inside an unquoted cell nor with anything but a delimiter or line end after
    // the closing one, not even a space. A single short row, "c" under two columns, discards the
    // good rows around it as well.
    const std::pair<std::string, const char*> cases[] = {
        {"word\n\xC3(\n", "CSV muss UTF-8 sein und darf höchstens 10 MB groß sein."},
        {"word\na\"b\n", "CSV enthält ungültige Anführungszeichen."},
        {"word,x\n\"a\" ,b\n", "CSV enthält ungültige Anführungszeichen."},
        {"word\n\"a\"b\n", "CSV enthält ungültige Anführungszeichen."},
        {"word\n\"abc\n", "CSV enthält ein nicht geschlossenes Textfeld."},
        {"", "CSV enthält keine Kopfzeile."},
        {"\n \n", "CSV enthält keine Kopfzeile."},
        {"\nword;replacement\na;b\n", "CSV benötigt eine Kopfzeile „word“ oder „phrase“ (auch „Wort“ möglich)."},
        {"begriff,ersatz\na,b\n", "CSV benötigt eine Kopfzeile „word“ oder „phrase“ (auch „Wort“ möglich)."},
        {"word,replacement\na,b\nc\nd,e\n", "CSV enthält eine Zeile mit abweichender Spaltenzahl. Es wurde nichts importiert."},
        {"word,replacement\na," + std::string(1'000'001, 'x') + "\n", "Eine CSV-Ersetzung ist zu groß."},
    };
    // The shortened data keeps the failure output readable for the case with a million characters.
    for (const auto& [data, message] : cases) EXPECT_EQ(failure(data), message) << data.substr(0, 40);
    // One character less than the rejected replacement above is accepted.
    EXPECT_EQ(DictionaryCSV::preview("word,replacement\na," + std::string(1'000'000, 'x') + "\n").entries.size(), 1u);
}

TEST(DictionaryCSV, SizeAndRowLimitsAreExact) {
    std::string rows = "word\n";
    for (int index = 0; index < 100'000; ++index) rows += "w" + std::to_string(index) + "\n";
    // Fills the file with spaces up to the permitted size. They form a blank last row, which is
    // dropped, so the number of entries stays at exactly 100,000.
    std::string largest = rows + std::string(DictionaryCSV::maximumBytes - rows.size(), ' ');
    ASSERT_EQ(largest.size(), DictionaryCSV::maximumBytes);
    EXPECT_EQ(DictionaryCSV::preview(largest).entries.size(), 100'000u);
    // A single byte more is refused, although it adds no row.
    EXPECT_EQ(failure(largest + " "), "CSV muss UTF-8 sein und darf höchstens 10 MB groß sein.");
    // Uses the rows without the filling, so that the row limit is what rejects the file and not
    // its size.
    EXPECT_EQ(failure(rows + "one more\n"), "CSV darf höchstens 100.000 Einträge enthalten.");
}

TEST(DictionaryCSV, MergeAddsOnlyNewPhrases) {
    // "bonn" already falls away in the preview as a repeat of "Bonn"; "KÖLN" is still in it and
    // meets its match only in the merge.
    const auto preview = DictionaryCSV::preview("word,replacement\nKÖLN,x\nBonn,y\nbonn,z\n");
    const std::vector<DictionaryEntry> existing{{.id = "1", .phrase = "köln", .replacement = "Köln"}};
    const auto merge = preview.merged(existing);
    EXPECT_EQ(merge.added, 1);
    ASSERT_EQ(merge.entries.size(), 2u);
    // The existing entry comes first and keeps its own replacement; the imported "x" does not
    // overwrite it.
    EXPECT_EQ(merge.entries[0], existing[0]);
    EXPECT_EQ(merge.entries[1].phrase, "Bonn");
}

TEST(DictionaryCSV, RandomDamageToValidFilesNeverCrashes) {
    const std::string valid[] = {
        "Wort;Ersetzung\r\n\"Köln\";\"Kö\"\"ln\"\r\nBonn;\n",
        "phrase,target\n\"a,b\",c\n\"multi\nline\",\"x\"\n",
        "\xEF\xBB\xBFword\nStraße\n😀\n",
    };
    // Mostly signs with a meaning in CSV, plus single bytes of longer characters, so that edits
    // hit both the quoting and the encoding.
    const std::string alphabet = "\"\";,\r\n a\xC3\xA4\xEF\xBB\xBF\xFF";
    // The fixed seed produces the same edits in each run, so a failure can be repeated.
    std::mt19937 random(20'251'212);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string data = valid[round % 3];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int edit = 0; edit < edits; ++edit) {
            // Earlier edits may have emptied the text, and a remainder by zero is undefined.
            // Position 0 still works for inserting; the other two edits do nothing then.
            const std::size_t at = data.empty() ? 0 : random() % data.size();
            switch (random() % 3) {
                case 0: data.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                case 1: if (!data.empty()) data.erase(at, 1); break;
                default: if (!data.empty()) data[at] = alphabet[random() % alphabet.size()]; break;
            }
        }
        try {
            // Either outcome is fine, acceptance or a VoiceError; another exception or a crash
            // ends the test.
            DictionaryCSV::preview(data);
            ++accepted;
        } catch (const VoiceError&) {
        }
    }
    // Guards against a test that proves little: if each damaged file were rejected, the path to a
    // finished preview would never have run.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace parlanto::core
