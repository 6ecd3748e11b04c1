#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"

#include <gtest/gtest.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"

namespace parlanto::core {
namespace {

using Strings = std::vector<std::string>;
constexpr const char* notPinnable = "Der Abschnitt lässt sich nicht sicher auf seinen Wortlaut begrenzen";

std::string ruleOf(const std::string& grammar, const std::string& name) {
    const auto start = grammar.find(name + " ::= ");
    if (start == std::string::npos) return {};
    return grammar.substr(start, grammar.find('\n', start) - start);
}

TEST(FormattingGrammar, NormalizeSpacingSplitsOnlyGluedWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hallo.Wie geht es", "Hallo. Wie geht es"},
        {"ja,nein", "ja, nein"},
        {"Wirklich?!Ja", "Wirklich?! Ja"},
        {"z.b", "z.b"},                    // a period before a lower-case letter stays
        {"ja.nein", "ja.nein"},
        {"am 3.Mai", "am 3.Mai"},          // a number
        {"die Notizen.Txt", "die Notizen.Txt"},  // a file name
        {"an a@b.Cd", "an a@b.Cd"},
        {"und/Oder", "und/Oder"},
        {"snake_Case,x", "snake_Case,x"},
        {"example.com", "example.com"},    // a domain
        {"  zwei  Leer,Zeichen \n", "  zwei  Leer, Zeichen \n"},  // white space outside tokens stays
        {"„Oh,ja“", "„Oh, ja“"},
        {"Ü,Ä", "Ü, Ä"},
        // Bytes that are not UTF-8 read as U+FFFD, and only spaces are added to that reading.
        {"a\xff b,c", "a\uFFFD b, c"},
        {"\xe2\x96\xff Hallo.Wie \xc3", "\uFFFD\uFFFD Hallo. Wie \uFFFD"},
    };
    for (const auto& [text, normalized] : cases) EXPECT_EQ(FormattingGrammar::normalizeSpacing(text), normalized) << text;
}

TEST(FormattingGrammar, AtomsAreWordsWithoutEdgePunctuation) {
    struct Case {
        const char* text;
        Strings atoms;
    };
    const Case cases[] = {
        {"„Hallo“, sagte er.", {"Hallo", "sagte", "er"}},
        {"Siehe [Doku](https://example.com/a). Danke", {"Siehe", "[Doku](https://example.com/a)", "Danke"}},
        {"(ja) - {nein}", {"ja", "-", "nein"}},
        {"Hallo.Wie", {"Hallo", "Wie"}},
        {"3,5 % mehr", {"3,5", "%", "mehr"}},
    };
    for (const auto& c : cases) EXPECT_EQ(FormattingGrammar::atoms(c.text, 256), c.atoms) << c.text;
}

TEST(FormattingGrammar, AtomsRefuseWhatCannotBePinned) {
    std::string many;
    for (int i = 0; i < 257; ++i) many += "wort ";
    const std::pair<std::string, size_t> cases[] = {
        {"...", 256}, {" \n ", 256}, {many, 256}, {"ein\x01wort", 256}, {"eins zwei drei", 2},
    };
    for (const auto& [text, maximum] : cases) {
        try {
            FormattingGrammar::atoms(text, maximum);
            ADD_FAILURE() << text;
        } catch (const VoiceError& error) {
            EXPECT_EQ(error.text(), notPinnable);
        }
    }
    EXPECT_EQ(FormattingGrammar::atoms(many.substr(5), 256).size(), 256u);
}

// A combining mark that opens a word stands alone after a tab or at the start, but joins the space
// or list dash the grammar puts before it: the answer would lose the word the check counts. A
// prepended mark closing a word joins the space after it in the same way.
TEST(FormattingGrammar, RefusesToPinAWordThatWouldMergeWithASeparator) {
    // Each section with a text its grammar would admit and the check refuses.
    const std::pair<const char*, const char*> cases[] = {
        {" .de\t\u07A8 nkc es", "de \u07A8 nkc es"},
        {"\u07A8 ja", "- \u07A8 ja"},
        {"ja \u0D4E\tnein", "ja \u0D4E nein"},
    };
    for (const auto& [text, admitted] : cases) {
        try {
            FormattingGrammar::make(text, {});
            ADD_FAILURE() << text;
        } catch (const VoiceError& error) {
            EXPECT_EQ(error.text(), notPinnable);
        }
        EXPECT_THROW(LocalFormatter::validate(admitted, text, {}, ""), VoiceError) << text;
    }
    // Marks after a quotation mark or inside a word keep to them.
    EXPECT_EQ(ruleOf(FormattingGrammar::make("er sagte „\u07A8“", {}), "w2"), "w2 ::= \"„\u07A8“\"");
    EXPECT_EQ(ruleOf(FormattingGrammar::make("Cafe\u0301 ja", {}), "w0"), "w0 ::= \"Cafe\u0301\" | \"cafe\u0301\"");
}

TEST(FormattingGrammar, MakesTheWorkedExample) {
    EXPECT_EQ(FormattingGrammar::make("hallo welt, was geht", {}),
              "root ::= prefix w0 gap w1 comma w2 gap w3 suffix\n"
              "prefix ::= \"\" | \"- \"\n"
              "comma ::= \", \"\n"
              "gap ::= \" \" | \", \" | \"; \" | \": \" | \". \" | \"! \" | \"? \" | \"\\n\" | \"\\n\\n\" | \".\\n\\n\" | "
              "\"!\\n\\n\" | \"?\\n\\n\" | \"\\n- \" | \"\\n\\n- \"\n"
              "suffix ::= \"\" | \".\" | \"!\" | \"?\"\n"
              "w0 ::= \"hallo\" | \"Hallo\"\n"
              "w1 ::= \"welt\" | \"Welt\"\n"
              "w2 ::= \"was\" | \"Was\"\n"
              "w3 ::= \"geht\" | \"Geht\"");
}

TEST(FormattingGrammar, RootRuleFollowsWordsCommasAndFillers) {
    struct Case {
        const char* text;
        Strings vocabulary;
        const char* root;
    };
    const Case cases[] = {
        {"Hallo", {}, "root ::= prefix w0 suffix"},
        {"äh ja", {}, "root ::= prefix w0 suffix"},                         // 1 of 2 kept, 1 required
        {"äh ähm ja", {}, "root ::= prefix w0 gap w1 gap w2 suffix"},       // 1 of 3 kept, 2 required
        {"äh €", {}, "root ::= prefix w0 gap w1 suffix"},                   // a symbol is no word: 0 of 1 kept
        {"äh äh E-Mail-Adresse", {}, "root ::= prefix w0 suffix"},          // 3 of 5 words kept, 3 required
        {"hmm gut", {"Hmmmm"}, "root ::= prefix w0 gap w1 suffix"},          // the vocabulary holds the filler
        {"er sagt, dass es geht", {}, "root ::= prefix w0 gap w1 comma w2 gap w3 gap w4 suffix"},
        {"er sagt dass, was", {}, "root ::= prefix w0 gap w1 gap w2 comma w3 suffix"},
        {"ja, (was) denn", {}, "root ::= prefix w0 comma w1 gap w2 suffix"},
    };
    for (const auto& c : cases) EXPECT_EQ(ruleOf(FormattingGrammar::make(c.text, c.vocabulary), "root"), c.root) << c.text;
    EXPECT_EQ(ruleOf(FormattingGrammar::make("äh ja", {}), "w0"), "w0 ::= \"ja\" | \"Ja\"");
}

TEST(FormattingGrammar, WordAlternatives) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hallo", "w0 ::= \"Hallo\" | \"hallo\""},
        {"iPhone", "w0 ::= \"iPhone\" | \"iphone\" | \"IPhone\" | \"Iphone\""},
        {"USA", "w0 ::= \"USA\" | \"usa\" | \"Usa\""},
        {"3,5", "w0 ::= \"3,5\""},
        {"notizen.txt", "w0 ::= \"notizen.txt\""},
        {"-", "w0 ::= \"-\""},
        {"a\\b", "w0 ::= \"a\\\\b\""},
        {"ßen", "w0 ::= \"ßen\""},  // upper-casing ß changes the letters
        {"😀", "w0 ::= \"😀\""},
    };
    for (const auto& [word, rule] : cases) EXPECT_EQ(ruleOf(FormattingGrammar::make(word, {}), "w0"), rule) << word;
}

TEST(FormattingGrammar, WordsKeepTheirQuotationMarks) {
    const struct {
        const char* text;
        const char* rule;
        const char* word;
    } cases[] = {
        {"er sagte „hallo“ und ging", "w2", "w2 ::= \"„hallo“\" | \"„Hallo“\""},
        {"\"ja\", sagte er", "w0", "w0 ::= \"\\\"ja\\\"\" | \"\\\"Ja\\\"\""},
        {"sie rief: „Komm.“", "w2", "w2 ::= \"„Komm“\" | \"„komm“\""},
        {"er sagte „ hallo “", "w2", "w2 ::= \"„hallo“\" | \"„Hallo“\""},
        {"„ja“ „nein“", "w1", "w1 ::= \"„nein“\" | \"„Nein“\""},
        {"(ja) [nein]", "w1", "w1 ::= \"nein\" | \"Nein\""},
        {"„äh“ ja klar", "w0", "w0 ::= \"„äh“\" | \"„Äh“\""},  // a quoted filler stays
        {"[„a“](https://x.de).", "w0", "w0 ::= \"[„a“](https://x.de)\""},  // marks inside a link are its own
    };
    for (const auto& c : cases) EXPECT_EQ(ruleOf(FormattingGrammar::make(c.text, {}), c.rule), c.word) << c.text;
}

TEST(FormattingGrammar, EscapesQuotesAndBackslashesInsideTerminals) {
    const auto grammar = FormattingGrammar::make("sag\"s a\\\"b", {});
    EXPECT_EQ(ruleOf(grammar, "w0"), "w0 ::= \"sag\\\"s\"");
    EXPECT_EQ(ruleOf(grammar, "w1"), "w1 ::= \"a\\\\\\\"b\"");
}

}  // namespace
}  // namespace parlanto::core
