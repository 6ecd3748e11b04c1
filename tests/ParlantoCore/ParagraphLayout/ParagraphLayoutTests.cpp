/*
 * Checks how recognised text is split into paragraphs and how sections are joined into one text.
 * `sentences` builds numbered sentences and `paragraphs` reduces a laid-out text to a shape such
 * as "123|456", so that cases can state where breaks fall without spelling out whole texts. Other
 * tests compare full strings, to show that layout puts a paragraph break in place of a space and
 * otherwise leaves the text alone.
 */
#include "ParlantoCore/ParagraphLayout/ParagraphLayout.hpp"

#include <gtest/gtest.h>

namespace parlanto::core {
namespace {

// `count` sentences of `words` words each, the first word of sentence i naming it ("S3").
std::string sentences(int count, int words) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        if (!text.empty()) text += ' ';
        text += "S" + std::to_string(i);
        // Starts at 1 because "S3" itself counts as a word: 3 words give "S3 wort wort."
        for (int w = 1; w < words; ++w) text += " wort";
        text += '.';
    }
    return text;
}

// The sentence numbers of every paragraph, e.g. "1234|5678".
std::string paragraphs(const std::string& text) {
    std::string shape;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\n\n") == 0) shape += '|';
        // Reads a single digit, so shapes are only right for up to nine sentences and for texts
        // with no other capital S.
        if (text[i] == 'S') shape += text[i + 1];
    }
    return shape;
}

TEST(ParagraphLayout, BreaksAfterEnoughSentencesAndWords) {
    struct Case {
        std::string text;
        TextStyle style;
        std::string shape;
    };
    // The sentence length moves the break: at 12 words each, three sentences have 36 words and
    // pass the 35 for chat, while at 10 each they have 30 and the break waits for the fourth.
    const Case cases[] = {
        {sentences(8, 10), TextStyle::chat, "1234|5678"},     // 3 sentences and 35 words first at the fourth
        {sentences(8, 10), TextStyle::email, "123456|78"},    // 55 words first at the sixth
        {sentences(8, 10), TextStyle::cleaned, "123456|78"},
        {sentences(7, 10), TextStyle::cleaned, "1234567"},     // a break needs two sentences after it
        {sentences(3, 30), TextStyle::chat, "123"},            // 90 words, but fewer than four sentences
        {sentences(6, 12), TextStyle::chat, "123|456"},        // 72 words: laid out
    };
    for (const auto& c : cases) EXPECT_EQ(paragraphs(ParagraphLayout::apply(c.text, c.style)), c.shape) << c.text;
}

TEST(ParagraphLayout, SixtyNineWordsStayAsTheyAre) {
    std::string text = sentences(6, 12);  // 72 words
    // Each erase takes one word from the last sentence, 72 down to 69, so the text keeps its six
    // sentences and only the word count can stop the layout.
    text.erase(text.rfind(" wort"), 5);
    text.erase(text.rfind(" wort"), 5);
    text.erase(text.rfind(" wort"), 5);
    EXPECT_EQ(ParagraphLayout::apply(text, TextStyle::chat), text);
    // Goes in before the closing full stop and makes 70 words, the first count at which the break
    // appears.
    text.insert(text.size() - 1, " wort");
    EXPECT_EQ(paragraphs(ParagraphLayout::apply(text, TextStyle::chat)), "123|456");
}

TEST(ParagraphLayout, LeavesOriginalLineFeedsAndExistingParagraphsAlone) {
    const auto text = sentences(8, 10);
    EXPECT_EQ(ParagraphLayout::apply(text, TextStyle::original), text);
    // One single line feed is enough to keep the whole text unchanged, although the sentences
    // before it would get a break on their own.
    const auto withLineFeed = text + "\nNoch etwas.";
    EXPECT_EQ(ParagraphLayout::apply(withLineFeed, TextStyle::chat), withLineFeed);

    const auto laidOut = ParagraphLayout::apply("Kurz.\n\n" + text + "\n\nAuch kurz.", TextStyle::chat);
    EXPECT_EQ(laidOut, "Kurz.\n\n" + ParagraphLayout::apply(text, TextStyle::chat) + "\n\nAuch kurz.");
    // The short paragraphs contain no numbered sentence, hence the bare bars at both ends.
    EXPECT_EQ(paragraphs(laidOut), "|1234|5678|");
}

TEST(ParagraphLayout, KeepsEveryCharacterOfTheText) {
    const auto text = sentences(8, 10);
    const auto laidOut = ParagraphLayout::apply(text, TextStyle::chat);
    EXPECT_EQ(laidOut.find("\n\n "), std::string::npos);
    std::string rejoined = laidOut;
    // Eight sentences give exactly one break in chat style, so turning that one back into a space
    // must restore the input.
    rejoined.replace(rejoined.find("\n\n"), 2, " ");
    EXPECT_EQ(rejoined, text);
}

TEST(ParagraphLayout, JoinsSectionsWithSpacesOrParagraphBreaks) {
    struct Case {
        std::vector<std::string> sections;
        std::string joined;
    };
    // A line feed at either edge of a section becomes a paragraph break, other blanks at the edges
    // shrink to one space, and nothing is put before the first text.
    const Case cases[] = {
        {{}, ""},
        {{" ", "\n"}, ""},
        {{"Eins.", "Zwei."}, "Eins. Zwei."},
        {{" Eins. ", "  Zwei.  "}, "Eins. Zwei."},
        {{"Eins.\n", "Zwei."}, "Eins.\n\nZwei."},
        {{"Eins.", "\nZwei."}, "Eins.\n\nZwei."},
        {{"Eins.\n", "   ", "Zwei."}, "Eins.\n\nZwei."},  // a blank section keeps the break
        {{"\nEins."}, "Eins."},
        {{"Eins und zwei ", ". "}, "Eins und zwei."},  // a full stop the next window carried
    };
    for (const auto& c : cases) EXPECT_EQ(ParagraphLayout::joinSections(c.sections), c.joined);
}

}  // namespace
}  // namespace parlanto::core
