/*
 * Runs SSML text through the processor and checks the plain text and the phonetic overrides that
 * come back. Substitutions and say-as elements change the text, while a phoneme element leaves its
 * content in place and adds an override that points at it by word index. That index refers to the
 * output text, so the tests look at both together. The last test covers the separate text
 * normalizer, which here hands its input back.
 */
#include "Sonavox/TTS/SSML/SSMLProcessor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sonavox/TTS/Shared/NemoTextNormalizer.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

using Strings = std::vector<std::string>;

TEST(SSMLProcessor, RewritesElementsAndLeavesOtherMarkup) {
    // Elements are replaced only when there is something to put in their place: a sub without an
    // alias keeps its tags, as do speak and break, and the entity is not decoded. The currency row
    // loses its tags but keeps " $5 " with its spaces. The telephone row reads digit by digit and
    // drops the hyphen.
    const struct {
        std::string input;
        std::string text;
    } table[] = {
        {"Hello world", "Hello world"},
        {"<sub alias='World Health Organization'>WHO</sub> says hi", "World Health Organization says hi"},
        {"Call <say-as interpret-as='telephone'>555-1234</say-as> now", "Call five five five one two three four now"},
        {"<speak>a<break time='1s'/> &amp; <sub>x</sub></speak>", "<speak>a<break time='1s'/> &amp; <sub>x</sub></speak>"},
        {"<say-as interpret-as='currency'> $5 </say-as>", " $5 "},
        {"x < y", "x < y"},
    };
    for (const auto& [input, text] : table) {
        const auto result = SSMLProcessor::process(input);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty()) << input;
    }
}

TEST(SSMLProcessor, PhonemeOverrideCarriesTokensScalarsRawAndWord) {
    const auto result = SSMLProcessor::process("I say <phoneme ph='t ə m eɪ t oʊ'>tomato</phoneme>.");
    EXPECT_EQ(result.text, "I say tomato.");
    ASSERT_EQ(result.phoneticOverrides.size(), 1U);
    const auto& override = result.phoneticOverrides[0];
    EXPECT_EQ(override.wordIndex, 2);
    EXPECT_EQ(override.tokens, (Strings{"t", "ə", "m", "eɪ", "t", "oʊ"}));
    // Splits the raw string into single scalars and keeps the spaces, so "eɪ" is one token above
    // but two entries here.
    EXPECT_EQ(override.scalarTokens, (Strings{"t", " ", "ə", " ", "m", " ", "e", "ɪ", " ", "t", " ", "o", "ʊ"}));
    EXPECT_EQ(override.raw, "t ə m eɪ t oʊ");
    EXPECT_EQ(override.word, "tomato");

    // Tokens are split at spaces, and runs of spaces give no empty tokens. A tab at the end is
    // trimmed, but one inside stays part of its token. A blank or empty ph still gives one empty
    // token, so the list is not empty.
    const struct {
        std::string ph;
        Strings tokens;
    } tokenTable[] = {
        {"təmeɪtoʊ", {"təmeɪtoʊ"}},
        {"   ", {""}},
        {"", {""}},
        {" a  b\t", {"a", "b"}},
        {"a\tb", {"a\tb"}},
    };
    for (const auto& [ph, tokens] : tokenTable) {
        const auto single = SSMLProcessor::process("<phoneme ph='" + ph + "'>w</phoneme>");
        // ASSERT stops the test here, because the next lines index the first override.
        ASSERT_EQ(single.phoneticOverrides.size(), 1U) << ph;
        EXPECT_EQ(single.phoneticOverrides[0].tokens, tokens) << "'" << ph << "'";
        EXPECT_EQ(single.phoneticOverrides[0].raw, ph);
    }

    // The text keeps the spaces around the content, while the override's word is trimmed.
    const auto spaced = SSMLProcessor::process("a <phoneme ph='x'> tomato </phoneme>!");
    EXPECT_EQ(spaced.text, "a  tomato !");
    EXPECT_EQ(spaced.phoneticOverrides[0].word, "tomato");
}

TEST(SSMLProcessor, WordIndexCountsTheWordsOfTheOutputBeforeTheContent) {
    const struct {
        std::string input;
        std::string text;
        std::vector<int> indices;
    } table[] = {
        {"<speak>Hello <phoneme ph='x'>there</phoneme></speak>", "<speak>Hello there</speak>", {2}},
        {"don't <phoneme ph='x'>go</phoneme>", "don't go", {1}},
        {"go<phoneme ph='x'>al</phoneme>", "goal", {0}},
        {"<phoneme ph='x'>first</phoneme> word", "first word", {0}},
        // Elements before an override are counted as they are read out, not as they were written.
        {"<sub alias='a b c'>x</sub> <phoneme ph='p'>y</phoneme>", "a b c y", {3}},
        {"<say-as interpret-as='cardinal'>21</say-as> <phoneme ph='p'>y</phoneme>", "twenty-one y", {2}},
        {"<sub alias=''>gone</sub> <phoneme ph='p'>y</phoneme>", " y", {0}},
        {"<phoneme ph='b'>two</phoneme> and <phoneme ph='a'>one</phoneme> 😀 ʼtwas <phoneme ph='c'>z</phoneme>",
         "two and one 😀 ʼtwas z", {0, 2, 5}},
    };
    // The speak tag stays in the output and counts as a word, so "there" has index 2. In "goal"
    // the content continues the word "go", which gives 0. "twenty-one" counts as two words, and an
    // empty alias as none. Five words come before z: two, and, one, the emoji and ʼtwas.
    for (const auto& [input, text, indices] : table) {
        const auto result = SSMLProcessor::process(input);
        EXPECT_EQ(result.text, text);
        std::vector<int> found;
        for (const auto& override : result.phoneticOverrides) found.push_back(override.wordIndex);
        EXPECT_EQ(found, indices) << input;
    }
    // Overrides come back in document order; sorting by raw would put "a" first.
    const auto ordered = SSMLProcessor::process("<phoneme ph='b'>two</phoneme> and <phoneme ph='a'>one</phoneme>");
    EXPECT_EQ(ordered.phoneticOverrides[0].raw, "b");
    EXPECT_EQ(ordered.phoneticOverrides[1].raw, "a");
}

TEST(SSMLProcessor, ApostropheCharactersJoinWords) {
    EXPECT_EQ(phoneticApostropheCharacters(), (std::set<std::string, std::less<>>{"'", "ʼ", "‛", "‵", "′"}));
    for (const auto& apostrophe : phoneticApostropheCharacters()) {
        // If the character separated words, "don" and "t" would count as two and the index would
        // be 2, as it is for the quotation mark below.
        const auto result = SSMLProcessor::process("don" + apostrophe + "t <phoneme ph='x'>go</phoneme>");
        EXPECT_EQ(result.phoneticOverrides.at(0).wordIndex, 1) << apostrophe;
    }
    EXPECT_EQ(SSMLProcessor::process("don’t <phoneme ph='x'>go</phoneme>").phoneticOverrides.at(0).wordIndex, 2)
        << "the right single quotation mark separates";
}

TEST(NemoTextNormalizer, UnavailableAndReturnsTextsUnchanged) {
    using Language = NemoTextNormalizer::Language;
    testsupport::expectCasesWithRawValues<Language, std::string>({{Language::english, "en"},
                                                                  {Language::mandarin, "zh"},
                                                                  {Language::japanese, "ja"},
                                                                  {Language::french, "fr"},
                                                                  {Language::spanish, "es"},
                                                                  {Language::german, "de"},
                                                                  {Language::hindi, "hi"}});
    // Codes must match exactly: case is not folded, a region suffix is not stripped, and the case
    // name "hindi" is not its code "hi".
    for (const char* code : {"EN", "en-US", "", "hindi"}) EXPECT_EQ(fromRawValue<Language>(std::string(code)), std::nullopt);
    EXPECT_FALSE(NemoTextNormalizer::isAvailable);
    // Digits and symbols are what a working normalizer would spell out, so their return unchanged
    // shows that nothing was rewritten.
    for (const char* text : {"", "12 € & 3%", "Bonjour"}) {
        EXPECT_EQ(NemoTextNormalizer::normalize(text, Language::french), text);
    }
}

}  // namespace
}  // namespace sonavox
