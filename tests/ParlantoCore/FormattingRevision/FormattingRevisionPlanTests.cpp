#include <gtest/gtest.h>

#include "ParlantoCore/FormattingRevision/FormattingRevision.hpp"

namespace parlanto::core {
namespace {

using Piece = FormattingRevision::Piece;
using Cache = FormattingRevision::Cache;

// "w0 w1 … w(count-1)" with one word replaced.
std::string numbered(int count, int changedAt = -1, const std::string& replacement = "anders") {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i) text += ' ';
        text += i == changedAt ? replacement : "wort" + std::string(1, static_cast<char>('a' + i % 26)) +
                                                   std::string(1, static_cast<char>('a' + i / 26 % 26));
    }
    return text;
}

// The formatted form of `numbered`: capitalised, with a period every five words.
std::string formattedNumbered(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string word = "wort" + std::string(1, static_cast<char>('a' + i % 26)) +
                           std::string(1, static_cast<char>('a' + i / 26 % 26));
        if (i % 5 == 0) word[0] = 'W';
        text += (i ? " " : "") + word + (i % 5 == 4 || i == count - 1 ? "." : "");
    }
    return text;
}

TEST(FormattingRevisionPlan, UnchangedWordsReuseTheFormattedText) {
    const auto plan = FormattingRevision::plan("Hallo, welt. Wie geht's?",
                                               {{"Hallo, welt.", "Hallo Welt!", true}, {"Wie geht's?", "\n\nWie geht’s?", true}}, 40);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->pieces, std::vector{Piece::reuse(" Hallo Welt!\n\nWie geht’s?")});
    EXPECT_EQ(plan->reusedWords, 4);
    EXPECT_EQ(plan->revisedWords, 0);
}

TEST(FormattingRevisionPlan, ChangedWordsAreRevisedWithTwoWordsOfMargin) {
    const std::vector<Cache> cache{{numbered(20), formattedNumbered(20), true}};
    const auto middle = FormattingRevision::plan(numbered(20, 10), cache, 40);
    ASSERT_TRUE(middle);
    ASSERT_EQ(middle->pieces.size(), 3u);
    EXPECT_EQ(middle->pieces[0].kind, Piece::Kind::reuse);
    EXPECT_EQ(middle->pieces[1], Piece::revise(" wortia wortja anders wortla wortma"));
    EXPECT_EQ(middle->pieces[2].kind, Piece::Kind::reuse);
    EXPECT_EQ(middle->pieces[0].text, " Wortaa wortba wortca wortda wortea. Wortfa wortga wortha");
    EXPECT_EQ(middle->revisedWords, 5);
    EXPECT_EQ(middle->reusedWords, 15);

    const auto first = FormattingRevision::plan(numbered(20, 0), cache, 40);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pieces[0], Piece::revise(" anders wortba wortca"));
    EXPECT_EQ(first->revisedWords, 3);
}

TEST(FormattingRevisionPlan, WordsFormattedFromAnotherSpellingAreRevised) {
    // The same words as the cache was formatted from, but for a mark or a letter's case: the
    // formatted text would keep the cache's.
    const std::vector<Cache> cache{{numbered(20), formattedNumbered(20), true}};
    for (const std::string changed : {"wortka,", "Wortka", "„wortka“"}) {
        const auto plan = FormattingRevision::plan(numbered(20, 10, changed), cache, 40);
        ASSERT_TRUE(plan);
        ASSERT_EQ(plan->pieces.size(), 3u);
        EXPECT_EQ(plan->pieces[1], Piece::revise(" wortia wortja " + changed + " wortla wortma"));
        EXPECT_EQ(plan->revisedWords, 5);
    }
}

TEST(FormattingRevisionPlan, AWordSaidAgainIsJudgedByTheSpellingItWasFormattedFrom) {
    // The windows heard the question mark on another "ja" of the row than the whole decode did, or
    // wrote one "ja" more: the text formatted as it stands has the mark elsewhere. Whatever copy a
    // "ja" of the target is matched with, it is reused only where that copy was formatted from its
    // own spelling.
    const std::vector<std::pair<std::string, std::string>> layouts{
        {"eins ja? ja ja zwei drei", "eins ja? ja ja ja zwei drei"},
        {"ja ja ja ja ja ja? ende", "ja ja ja ja ja ja? ja ende"},
        {"ja? ja ja ja ja ja ende", "ja ja? ja ja ja ja ja ende"},
        {"eins ja ja ja ja ja ja? ende", "eins ja? ja ja ja ja ja ja ende"},
        {"eins ja? ja ja ja ja ja ja ende", "eins ja ja ja ja ja ja ja? ende"},
    };
    for (const auto& [target, formatted] : layouts) {
        SCOPED_TRACE(target + " / " + formatted);
        const auto plan = FormattingRevision::plan(target, {{formatted, formatted, true}}, 40);
        ASSERT_TRUE(plan);
        std::string text;
        for (const auto& piece : plan->pieces) text += piece.text;
        EXPECT_EQ(text, " " + target);
        EXPECT_GT(plan->reusedWords, 0);
    }
}

TEST(FormattingRevisionPlan, LongRevisedStretchesComeInPiecesOfTheWindowSize) {
    std::string target = numbered(30);
    for (int i = 0; i < 9; ++i) target.replace(target.find("wort" + std::string(1, char('k' + i)) + "a"), 6, "neu" + std::to_string(i) + "xx");
    const auto plan = FormattingRevision::plan(target, {{numbered(30), formattedNumbered(30), true}}, 4);
    ASSERT_TRUE(plan);
    // Words 10 to 18 changed: 8 to 20 revised, in pieces of 4, 4, 4 and 1.
    std::vector<Piece::Kind> kinds;
    for (const auto& piece : plan->pieces) kinds.push_back(piece.kind);
    using K = Piece::Kind;
    EXPECT_EQ(kinds, (std::vector{K::reuse, K::revise, K::revise, K::revise, K::revise, K::reuse}));
    EXPECT_EQ(plan->pieces[4], Piece::revise(" wortua"));
    EXPECT_EQ(plan->revisedWords, 13);
}

TEST(FormattingRevisionPlan, NoPlanWithoutUsableCachesOrMatches) {
    const auto words = numbered(20);
    EXPECT_FALSE(FormattingRevision::plan("", {{words, words, true}}, 40));
    EXPECT_FALSE(FormattingRevision::plan(words, {{words, words, false}}, 40));               // not formatted
    EXPECT_FALSE(FormattingRevision::plan(words, {{words, "Ganz anderer Text.", true}}, 40));  // rejected output
    EXPECT_FALSE(FormattingRevision::plan(words, {}, 40));
    // Four of twenty words matched: less than a fifth... exactly a fifth is enough.
    std::string fewMatches = "a b c d e f g h i j k l m n o p wortaa wortba wortca wortda";
    EXPECT_TRUE(FormattingRevision::plan(fewMatches, {{words, words, true}}, 40));
    fewMatches.replace(fewMatches.find("wortda"), 6, "q");
    EXPECT_FALSE(FormattingRevision::plan(fewMatches, {{words, words, true}}, 40));
    // Every word within two of a changed one.
    EXPECT_FALSE(FormattingRevision::plan("x wortaa y wortba z", {{"wortaa wortba", "Wortaa wortba.", true}}, 40));
}

TEST(FormattingRevisionPlan, WordsMatchAcrossCaseCompositionPunctuationAndListDashes) {
    const std::vector<Cache> cache{{"Müller sagt, es geht ja", "- Müller sagt:\n- Es (geht). - ja", true}};
    const auto plan = FormattingRevision::plan("Mu\u0308ller sagt, es geht ja", cache, 40);
    ASSERT_TRUE(plan);
    // The list markers at line starts are cached words the target lacks; the dash inside a line
    // is no word at all and stays in the next word's leading text.
    EXPECT_EQ(plan->revisedWords, 0);
    EXPECT_EQ(plan->pieces, std::vector{Piece::reuse(" Müller sagt: Es (geht). - ja")});

    const auto dashed = FormattingRevision::plan("Müller - sagt", {{"Müller - sagt", "Müller - sagt.", true}}, 40);
    ASSERT_TRUE(dashed);
    EXPECT_EQ(dashed->reusedWords, 3);  // the raw text had the dash: it is a word on both sides
}

TEST(FormattingRevisionPlan, ComparisonBeyondTheCellLimitIsRefused) {
    std::string big;
    for (int i = 0; i < 8001; ++i) big += "w" + std::to_string(i) + " ";
    std::string target;
    for (int i = 0; i < 8001; ++i) target += "w" + std::to_string(i) + " ";
    // 8001 × 8001 cells exceed 64,000,000; 8000 × 8000 does not.
    EXPECT_FALSE(FormattingRevision::plan(target, {{big, big, true}}, 40));
}

TEST(FormattingRevisionPlan, RevisingAllCutsTheWholeTargetIntoPieces) {
    const auto plan = FormattingRevision::revisingAll("eins zwei drei,\nvier   fünf sechs sieben", 3);
    EXPECT_EQ(plan.pieces, (std::vector<Piece>{Piece::revise(" eins zwei drei,"), Piece::revise("\n\nvier   fünf sechs"),
                                               Piece::revise(" sieben")}));
    EXPECT_EQ(plan.revisedWords, 7);
    EXPECT_EQ(plan.reusedWords, 0);
    EXPECT_TRUE(FormattingRevision::revisingAll("  ", 40).pieces.empty());
    std::string tooLong;
    for (int index = 0; index < 8'193; ++index) tooLong += "wort ";
    EXPECT_TRUE(FormattingRevision::revisingAll(tooLong, 40).pieces.empty());
}

}  // namespace
}  // namespace parlanto::core
