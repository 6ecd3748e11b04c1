/*
 * Checks the replacement of dictionary phrases in finished text and in text that arrives in
 * pieces. The plain matcher finds whole words regardless of case, settles overlaps, leaves links
 * and file names alone and lists which entries a text uses. The streaming matcher gives the same
 * kind of result but holds back an end that later text could still change. Its pieces must
 * therefore be passed in order, with the flag set on the last one to release what is pending.
 */
#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"

#include <gtest/gtest.h>

#include "ParlantoCore/Dictionary/StreamingDictionaryMatcher.hpp"

namespace parlanto::core {
namespace {

// Without a replacement an entry only stands for its own spelling, which the matcher may enforce
// or merely recognise.
DictionaryEntry entry(std::string id, std::string phrase, std::optional<std::string> replacement = std::nullopt) {
    return {.id = std::move(id), .phrase = std::move(phrase), .replacement = std::move(replacement)};
}

TEST(DictionaryMatcher, EmptyDictionaryChangesNothing) {
    // An entry with an empty phrase is dropped on construction, so this matcher behaves like one
    // without entries.
    const DictionaryMatcher matcher({entry("1", "")});
    EXPECT_TRUE(matcher.entries().empty());
    EXPECT_EQ(matcher.replace("Hallo Welt"), "Hallo Welt");
    EXPECT_TRUE(matcher.topVocabulary("Hallo Welt", 5).empty());
    StreamingDictionaryMatcher streaming({});
    EXPECT_EQ(streaming.process("Ich wohne in New", false), "Ich wohne in New");
    EXPECT_EQ(streaming.pending(), "");
    EXPECT_EQ(streaming.retention(), 2u);
}

TEST(DictionaryMatcher, ReplacesWholeWordsOnly) {
    const DictionaryMatcher matcher({entry("1", "Rom", "ROMA")});
    // Underscores, digits and combining marks belong to the word: "Rom_1", "2Rom" and an m with an
    // accent are other words, while commas and brackets end one. The replacement is written as
    // given, whatever the case of the match.
    const std::pair<const char*, const char*> cases[] = {
        {"Romantik in Rom_1", "Romantik in Rom_1"},
        {"Rom, (rom) und rom.", "ROMA, (ROMA) und ROMA."},
        {"Rom\u0301 bleibt", "Rom\u0301 bleibt"},
        {"2Rom bleibt", "2Rom bleibt"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(matcher.replace(text), expected) << text;
    // A candidate glued to a word does not hide a match that starts inside it.
    EXPECT_EQ(DictionaryMatcher({entry("1", "la la", "LA LA")}).replace("xla la la"), "xla LA LA");
    // An emoji is no word character, so the match may begin right after the first one; a letter in
    // that place, as in "xla", would prevent it.
    EXPECT_EQ(DictionaryMatcher({entry("1", "😀 x", "Y")}).replace("😀😀 x 😀 x"), "😀Y Y");
}

TEST(DictionaryMatcher, LongerPhraseThenSmallerIdWinsOverlaps) {
    // "York" also matches inside "New York", but the longer phrase takes that stretch and the
    // shorter one gets only the later word.
    const DictionaryMatcher longer({entry("a", "York", "YORK"), entry("b", "New York", "NYC")});
    EXPECT_EQ(longer.replace("New York und York"), "NYC und YORK");
    // Both phrases have five characters and compete for "cd". The smaller id wins although its
    // match starts later and its entry was given second, so the result is "ab Y".
    const DictionaryMatcher equal({entry("b", "ab cd", "X"), entry("a", "cd ef", "Y")});
    EXPECT_EQ(equal.replace("ab cd ef"), "ab Y");
    EXPECT_EQ(equal.entries().front().id, "a");
}

TEST(DictionaryMatcher, CaseRulesAndForcedSpelling) {
    const DictionaryMatcher matcher({entry("1", "NASA"), entry("2", "iPhone"), entry("3", "Müller"), entry("4", "McKinsey"),
                                     entry("5", "e-Mail"), entry("6", "GmbH"), entry("7", "straße", "Straße")});
    // Without a replacement, iPhone and GmbH impose their spelling, while NASA, Müller, McKinsey
    // and e-Mail leave the case found in the text. The last word shows that ß and SS match each
    // other; its entry has a replacement, so that is written.
    EXPECT_EQ(matcher.replace("nasa NASA iphone IPHONE müller mckinsey E-MAIL gmbh STRASSE"),
              "nasa NASA iPhone iPhone müller McKinsey E-MAIL GmbH Straße");
    // An enforced spelling is listed as in the entry, others as in the text. The lower-case "nasa"
    // is not counted as the entry NASA, though the capitals below are.
    EXPECT_EQ(matcher.topVocabulary("Die nasa und ein iphone bei müller", 10),
              (std::vector<std::string>{"iPhone", "müller"}));
    EXPECT_EQ(matcher.topVocabulary("NASA", 10), (std::vector<std::string>{"NASA"}));
}

TEST(DictionaryMatcher, LinksAndFileNamesAreProtected) {
    const DictionaryMatcher matcher({entry("1", "notes", "Notizen"), entry("2", "example", "Beispiel")});
    // The phrase inside the file name and the address stays, and only the free-standing word is
    // replaced.
    EXPECT_EQ(matcher.replace("notes.txt und https://x.org/notes und notes"), "notes.txt und https://x.org/notes und Notizen");
    EXPECT_EQ(matcher.replace("example.de und example"), "example.de und Beispiel");
    // A replacement may take a match that encloses a link whole.
    const DictionaryMatcher enclosing({entry("1", "Seite example.de", "die Seite")});
    EXPECT_EQ(enclosing.replace("Seite example.de heute"), "die Seite heute");
    const DictionaryMatcher spelling({entry("1", "iPhone.md")});
    // Enforcing a spelling is no replacement: even a phrase equal to the whole file name leaves
    // its case untouched.
    EXPECT_EQ(spelling.replace("iphone.md"), "iphone.md");
    EXPECT_TRUE(matcher.topVocabulary("notes.txt", 5).empty());
}

TEST(DictionaryMatcher, TopVocabularyHonoursTheLimitInEntryOrder) {
    const DictionaryMatcher matcher({entry("1", "eins"), entry("2", "zwei"), entry("3", "drei"), entry("4", "vier"),
                                     entry("5", "fünf")});
    // The words stand in reverse of the entries, so a limit of 2 giving "eins" and "zwei" shows
    // that entry order decides, not position.
    const std::string text = "fünf vier drei zwei eins";
    EXPECT_TRUE(matcher.topVocabulary(text, 0).empty());
    EXPECT_TRUE(matcher.topVocabulary(text, -1).empty());
    EXPECT_EQ(matcher.topVocabulary(text, 2), (std::vector<std::string>{"eins", "zwei"}));
    // Two occurrences of one entry are listed once, in the spelling of the first.
    EXPECT_EQ(matcher.topVocabulary("Eins und eins", 5), (std::vector<std::string>{"Eins"}));
}

TEST(DictionaryMatcher, RegexMetacharactersInPhrasesAreLiteral) {
    // Read as a pattern, "a.b" would also match "axb". "C++" ends in signs that are not word
    // characters and must still be found as a whole.
    const DictionaryMatcher matcher({entry("1", "C++", "C plus plus"), entry("2", "a.b", "AB")});
    EXPECT_EQ(matcher.replace("Ich mag C++ und axb und a.b"), "Ich mag C plus plus und axb und AB");
}

TEST(StreamingDictionaryMatcher, HoldsBackAPossiblePhraseStart) {
    StreamingDictionaryMatcher matcher({entry("1", "New York", "New York City")});
    // One more than the eight characters of "New York".
    EXPECT_EQ(matcher.retention(), 9u);
    // "New " could still become "New York", so it stays pending; the words before it cannot be
    // part of a match and go out.
    EXPECT_EQ(matcher.process("Ich wohne in New ", false), "Ich wohne in ");
    EXPECT_EQ(matcher.pending(), "New ");
    EXPECT_EQ(matcher.process("York ist groß ", false), "New York City ist groß ");
    EXPECT_EQ(matcher.pending(), "");
    EXPECT_EQ(matcher.process("Ne", false), "");
    EXPECT_EQ(matcher.pending(), "Ne");
    // The held "Ne" and this piece join to "New york", which matches. As the last piece it leaves
    // nothing pending.
    EXPECT_EQ(matcher.process("w york", true), "New York City");
    EXPECT_EQ(matcher.pending(), "");
}

TEST(StreamingDictionaryMatcher, HoldsBackGrowingAddressesAndSpelledPhrasesBeforeAFullStop) {
    StreamingDictionaryMatcher matcher({entry("1", "x")});
    // An address or file name at the very end may go on in the next piece, so it is held from its
    // first character. A following space completes it, and a plain word with a full stop is
    // released at once.
    const std::pair<const char*, const char*> cases[] = {
        {"Der bericht.pdf", "Der "},
        {"Siehe Kapitel/2", "Siehe "},
        {"Schreib an a@b", "Schreib an "},
        {"Ende.", "Ende."},
        {"Der bericht.pdf ", "Der bericht.pdf "},
    };
    for (const auto& [text, released] : cases) {
        // A copy gives each case an empty pending text; the shared matcher itself is never fed.
        StreamingDictionaryMatcher fresh = matcher;
        EXPECT_EQ(fresh.process(text, false), released) << text;
    }
    StreamingDictionaryMatcher spelled({entry("1", "iPhone"), entry("2", "Haus")});
    // After "iphone." a file ending could follow, and a file name must keep its spelling. The
    // space in the next piece settles that the stop ends a sentence.
    EXPECT_EQ(spelled.process("Mein iphone.", false), "Mein ");
    EXPECT_EQ(spelled.process(" Weiter", true), "iPhone. Weiter");
    StreamingDictionaryMatcher plain({entry("1", "Haus"), entry("2", "Wort")});
    // Neither entry would alter "haus", so there is nothing to wait for.
    EXPECT_EQ(plain.process("Ein haus.", false), "Ein haus.");
}

}  // namespace
}  // namespace parlanto::core
