#include "ParlantoCore/FormattingWindow/FormattingWindow.hpp"

#include <gtest/gtest.h>

namespace parlanto::core {

void PrintTo(const FormattingWindow::Window& window, std::ostream* out) {
    *out << "{\"" << window.prefixInput << "\", \"" << window.prefixOutput << "\", \"" << window.input << "\"}";
}

namespace {

using Window = FormattingWindow::Window;
using Cache = FormattingRevision::Cache;

const Cache twoSentences{"ich komme morgen wir sehen uns dann", "Ich komme morgen. Wir sehen uns dann.", true};
const Cache threeSentences{"eins zwei drei vier fünf sechs", "Eins zwei. Drei vier. Fünf sechs.", true};

TEST(FormattingWindow, NothingToCarryOver) {
    EXPECT_FALSE(FormattingWindow::continuation({twoSentences.input, twoSentences.output, false}, "und", 80, false));
    for (const char* output : {"Ich komme `morgen`. Wir sehen uns dann.", "Ich komme <morgen>. Wir sehen uns dann."})
        EXPECT_FALSE(FormattingWindow::continuation({twoSentences.input, output, true}, "und", 80, false)) << output;
    EXPECT_FALSE(FormattingWindow::continuation({twoSentences.input, "Ganz anders.", true}, "und", 80, false));
    EXPECT_FALSE(FormattingWindow::continuation(twoSentences, " ... ", 80, false));       // no new words
    EXPECT_FALSE(FormattingWindow::continuation(twoSentences, "a b c d", 4, false));      // no budget left
    // New text of more than 256 words, whatever the budget.
    std::string many;
    for (int i = 0; i < 256; ++i) many += "wort ";
    EXPECT_TRUE(FormattingWindow::continuation(twoSentences, many, 1000, false));
    EXPECT_FALSE(FormattingWindow::continuation(twoSentences, many + "mehr", 1000, false));
}

TEST(FormattingWindow, ShortPreviousWindowIsFormattedAgainWhole) {
    EXPECT_EQ(FormattingWindow::continuation(twoSentences, "  bis bald \n", 80, false),
              (Window{"", "", "ich komme morgen wir sehen uns dann bis bald"}));
    // Preserving the prefix carries only the last sentence.
    EXPECT_EQ(FormattingWindow::continuation(twoSentences, "bis bald", 80, true),
              (Window{"ich komme morgen ", "Ich komme morgen. ", "wir sehen uns dann bis bald"}));
    EXPECT_FALSE(FormattingWindow::continuation({"ich komme", "Ich komme.", true}, "bald", 80, true));
}

// A window's text that begins with closing marks continues the last word before it, as the
// pipeline joins the windows' texts.
TEST(FormattingWindow, ClosingMarksOfTheNextTextFollowTheirWordDirectly) {
    EXPECT_EQ(FormattingWindow::continuation({"hallo w43", "hallo w43", true}, ", Welt", 80, false),
              (Window{"", "", "hallo w43, Welt"}));
    EXPECT_EQ(FormattingWindow::continuation(threeSentences, "). sieben", 80, false),
              (Window{"eins zwei ", "Eins zwei. ", "drei vier fünf sechs). sieben"}));
}

TEST(FormattingWindow, CarriesTheLastTwoSentencesWhenTheyFit) {
    EXPECT_EQ(FormattingWindow::continuation(threeSentences, "sieben", 80, false),
              (Window{"eins zwei ", "Eins zwei. ", "drei vier fünf sechs sieben"}));
    // Four atoms for the last two sentences, but only three fit beside the new word.
    EXPECT_EQ(FormattingWindow::continuation(threeSentences, "sieben", 4, false),
              (Window{"eins zwei drei vier ", "Eins zwei. Drei vier. ", "fünf sechs sieben"}));
    EXPECT_FALSE(FormattingWindow::continuation(threeSentences, "sieben", 2, false));
}

TEST(FormattingWindow, AlignmentSkipsFillersAndFormatterDashes) {
    const Cache withFillers{"äh eins zwei ähm drei vier fünf sechs", "Eins zwei. Drei vier. Fünf sechs.", true};
    EXPECT_EQ(FormattingWindow::continuation(withFillers, "sieben", 80, false),
              (Window{"äh eins zwei ähm ", "Eins zwei. ", "drei vier fünf sechs sieben"}));

    const Cache listed{"einkaufen brot milch butter", "Einkaufen:\n- Brot.\n- Milch.\n- Butter.", true};
    EXPECT_EQ(FormattingWindow::continuation(listed, "käse", 80, false),
              (Window{"einkaufen brot ", "Einkaufen:\n- Brot.\n", "milch butter käse"}));

    // A dash said in the raw text is a word on both sides.
    const Cache dashed{"eins - zwei drei vier fünf sechs", "Eins - zwei. Drei vier. Fünf sechs.", true};
    EXPECT_EQ(FormattingWindow::continuation(dashed, "sieben", 80, false),
              (Window{"eins - zwei ", "Eins - zwei. ", "drei vier fünf sechs sieben"}));

    // Raw words without a letter or digit are passed over.
    const Cache marks{"eins , zwei ... drei vier fünf sechs", "Eins, zwei. Drei vier. Fünf sechs.", true};
    EXPECT_EQ(FormattingWindow::continuation(marks, "sieben", 80, false),
              (Window{"eins , zwei ... ", "Eins, zwei. ", "drei vier fünf sechs sieben"}));

    const Cache cased{"MÜLLER müller drei vier", "Müller Müller. Drei. Vier.", true};
    EXPECT_EQ(FormattingWindow::continuation(cased, "x", 80, false),
              (Window{"MÜLLER müller ", "Müller Müller. ", "drei vier x"}));
}

TEST(FormattingWindow, OnlyWordsBeforeTheCutAreCompared) {
    // "e-mail" is one raw word but two words of the output: the validation accepts it, the
    // alignment does not, unless it comes after the cut.
    EXPECT_FALSE(FormattingWindow::continuation(
        {"ich schreibe eine e-mail dann komme ich", "Ich schreibe eine e mail. Dann komme ich.", true}, "x", 80, true));
    EXPECT_EQ(FormattingWindow::continuation(
                  {"ich komme dann schreibe ich eine e-mail", "Ich komme. Dann schreibe ich eine e mail.", true}, "x", 80,
                  true),
              (Window{"ich komme ", "Ich komme. ", "dann schreibe ich eine e-mail x"}));
}

}  // namespace
}  // namespace parlanto::core
