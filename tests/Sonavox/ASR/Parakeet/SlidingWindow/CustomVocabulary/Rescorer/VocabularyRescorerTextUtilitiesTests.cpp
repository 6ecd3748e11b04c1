/*
 * Pins down the text helpers of VocabularyRescorer: word markers, normalisation, similarity,
 * capitalisation, character classes and the mapping of words to byte ranges. Similarity and the
 * vocabulary set build on the normalised forms, while byte ranges refer to the original UTF-8
 * text. The tests are independent of each other and use no audio or tokenizer. Non-ASCII samples
 * recur because offsets count bytes while letters may take two or three of them.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorerTesting.hpp"

namespace sonavox {
namespace {

using Range = VocabularyRescorer::Range;
using Ranges = std::vector<std::optional<Range>>;
using Form = VocabularyRescorer::NormalizedForm;

// Terms are passed on as given, without CTC tokens, which is enough for methods that only look at
// text.
VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms = {}) {
    return VocabularyRescorer(CtcKeywordSpotter(CtcModels{}, rescorertesting::blank), rescorertesting::context(std::move(terms)),
                              std::nullopt, rescorertesting::plainConfig(), {});
}

TEST(VocabularyRescorerText, WordBoundaries) {
    EXPECT_TRUE(isWordBoundary("\u2581ab"));
    EXPECT_TRUE(isWordBoundary(" ab"));
    EXPECT_FALSE(isWordBoundary("ab"));
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581ab"), "ab");
    // Only one leading space is removed; the second remains part of the text.
    EXPECT_EQ(stripWordBoundaryPrefix("  ab"), " ab");
    EXPECT_EQ(stripWordBoundaryPrefix("ab"), "ab");
}

TEST(VocabularyRescorerText, NormalisationAndSimilarity) {
    // Punctuation is dropped before runs of white space shrink to one space, so "a , b" becomes "a
    // b"; hyphens and apostrophes stay. A no-break space is removed, not turned into a space. Some
    // literals are split because a hex escape would otherwise swallow following letters such as
    // "be".
    const std::pair<const char*, const char*> normalized[] = {
        {"  \xC3\x9C" "ber-Caf\xC3\xA9,  ok. ", "\xC3\xBC" "ber-caf\xC3\xA9 ok"}, {"a , b", "a b"}, {"!!!", ""},
        {"Hello,  World!", "hello world"}, {"o'neil", "o'neil"}, {"foo/bar", "foobar"}, {"a\r\nb", "a b"},
        {"a\xC2\xA0" "b", "ab"}, {"x2 \t y", "x2 y"},
    };
    for (const auto& [text, form] : normalized) EXPECT_EQ(VocabularyRescorer::normalizeForSimilarity(text), form) << text;
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("", ""), 1.0f);
    // Two edits, dropping "f" and adding "n", over the longer length of 4: 1 - 2/4 = 0.5.
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("Flaw", "lawn"), 0.5f);
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("ABC", "abc"), 1.0f);
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("abc", ""), 0.0f);
}

TEST(VocabularyRescorerText, CapitalisationCarriesOverToTheFirstCharacterOnly) {
    const auto r = rescorer();
    // The character is a whole UTF-8 sequence, not a byte: "\xC3\xA4" becomes "\xC3\x84". An empty
    // original, an empty replacement or a leading digit leaves the replacement as it is.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Quick", "brown", "Brown"}, {"", "brown", "brown"}, {"Quick", "9lives", "9lives"}, {"Quick", "Brown", "Brown"},
        {"quick", "brown", "brown"}, {"\xC3\x9C" "ber", "\xC3\xA4pfel", "\xC3\x84pfel"}, {"Quick", "", ""},
    };
    for (const auto& [original, replacement, expected] : cases) {
        EXPECT_EQ(r.preserveCapitalization(original, replacement), expected) << original << " " << replacement;
    }
}

TEST(VocabularyRescorerText, NormalisedFormsAndTheVocabularySet) {
    // A form holds the normalised text, its word count and the alias it came from, which is unset
    // for the term itself. The alias "dr who" normalises to the same text as the term and is
    // dropped.
    EXPECT_EQ(VocabularyRescorer::normalizedForms("Dr. Who", {"dr who", "Doctor Who"}),
              (std::vector<Form>{{"dr who", 2, std::nullopt}, {"doctor who", 2, "Doctor Who"}}));
    EXPECT_TRUE(VocabularyRescorer::normalizedForms("+++", {"!!"}).empty());

    const auto r = rescorer({CustomVocabularyTerm("Kubernetes", std::nullopt, std::vector<std::string>{"k8s", "kube"}),
                             CustomVocabularyTerm("kubernetes", std::nullopt, std::vector<std::string>{"cooper netties"}),
                             CustomVocabularyTerm("...")});
    // Both spellings of the term collapse into one entry, and "..." adds none because nothing
    // remains of it.
    EXPECT_EQ(r.buildVocabularyNormalizedSet(), (std::set<std::string>{"kubernetes", "k8s", "kube", "cooper netties"}));
    // Aliases are collected from the vocabulary entries that match the term regardless of case, in
    // vocabulary order, and the term's own come last. "kube" occurs in both places but is listed
    // once, at its first position.
    const auto forms = r.buildNormalizedForms(CustomVocabularyTerm("KUBERNETES", std::nullopt, std::vector<std::string>{"kube", "kubes"}));
    EXPECT_EQ(forms, (std::vector<Form>{{"kubernetes", 1, std::nullopt}, {"k8s", 1, "k8s"}, {"kube", 1, "kube"},
                                        {"cooper netties", 2, "cooper netties"}, {"kubes", 1, "kubes"}}));
}

TEST(VocabularyRescorerText, Substrings) {
    // Six bytes: "h" at 0, "é" at 1-2, then "llo". The range 1 to 2 would cut the "é" in half, so
    // it yields nothing, as do ranges that are negative, reversed or past the end.
    const std::string text = "h\xC3\xA9llo";
    EXPECT_FALSE(VocabularyRescorer::substring(text, {1, 2}));
    EXPECT_EQ(VocabularyRescorer::substring(text, {1, 3}), "\xC3\xA9");
    EXPECT_EQ(VocabularyRescorer::substring(text, {0, 6}), text);
    EXPECT_FALSE(VocabularyRescorer::substring(text, {0, 7}));
    EXPECT_FALSE(VocabularyRescorer::substring(text, {-1, 2}));
    EXPECT_FALSE(VocabularyRescorer::substring(text, {3, 1}));
}

TEST(VocabularyRescorerText, CharacterSets) {
    // The straight quote is in both the leading and the trailing set, as it has no direction; the
    // curly and corner quotes belong to one side only.
    for (const char* c : {"\"", "\u201C", "\u00AB", "\u2039", "\u300C", "\u300E"}) EXPECT_TRUE(VocabularyRescorer::isLeadingQuotationWrapper(c));
    for (const char* c : {"\"", "\u201D", "\u00BB", "\u203A", "\u300D", "\u300F"}) EXPECT_TRUE(VocabularyRescorer::isTrailingQuotationWrapper(c));
    for (const char* c : {".", ",", ";", "\u2026", "\u3002", "\u3001", "\uFF1B"}) EXPECT_TRUE(VocabularyRescorer::isTrailingSentencePunctuation(c));
    // The sets may overlap: "." is technical punctuation here and sentence punctuation above.
    for (const char* c : {"#", ".", "@", "%", "&", "*", "/", "\\", "_", "-", "`", "'", "\u2019", "^"}) {
        EXPECT_TRUE(VocabularyRescorer::isTechnicalPunctuation(c)) << c;
    }
    EXPECT_FALSE(VocabularyRescorer::isLeadingQuotationWrapper("\u201D"));
    EXPECT_FALSE(VocabularyRescorer::isTrailingSentencePunctuation("!"));
    EXPECT_FALSE(VocabularyRescorer::isTechnicalPunctuation("("));
}

TEST(VocabularyRescorerText, WordsAlignToTheirBytesOnce) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
        // One half-open byte range per word, with outer quotes and sentence punctuation trimmed
        // off. In the curly quote case the opening quote fills bytes 8-11, so "Kubernetes" is
        // 11-21.
        Ranges ranges;
    };
    // There are two kinds of failure. If the placement as a whole is ambiguous or leaves letters
    // over, no word gets a range, not even the clear ones. If a single word has no usable core,
    // such as "..." or "(word)", only that word goes without.
    const Case cases[] = {
        {"Hello, world.", {"Hello,", "world."}, {Range{0, 5}, Range{7, 12}}},
        {"a - - b", {"a", "-", "b"}, {std::nullopt, std::nullopt, std::nullopt}},  // two placements
        {"a a a", {"a", "a"}, {std::nullopt, std::nullopt}},                       // a letter left over
        {"He said \u201CKubernetes.\u201D", {"He", "said", "\u201CKubernetes.\u201D"}, {Range{0, 2}, Range{3, 7}, Range{11, 21}}},
        {"x ... y", {"x", "...", "y"}, {Range{0, 1}, std::nullopt, Range{6, 7}}},
        {"\" --", {"\"", "--"}, {std::nullopt, Range{2, 4}}},
        {"(word) x", {"(word)", "x"}, {std::nullopt, Range{7, 8}}},
        {"ab", {"a", "b"}, {Range{0, 1}, Range{1, 2}}},
        {"caf\xC3\xA9 $5", {"caf\xC3\xA9", "$5"}, {Range{0, 5}, Range{6, 8}}},
        {"anything", {}, {}},
        {"a b", {"a", ""}, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(c.text, c.words), c.ranges) << c.text;

    // Long and highly ambiguous texts stay cheap: the search is iterative and stops at the second placement.
    std::string longText;
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        longText += "w" + std::to_string(i) + " ";
        words.push_back("w" + std::to_string(i));
    }
    const auto ranges = VocabularyRescorer::alignBaseWordsToUTF8Ranges(longText, words);
    // Guards the call to back(), which needs a non-empty vector.
    ASSERT_EQ(ranges.size(), words.size());
    const auto size = static_cast<std::int64_t>(longText.size());
    // The text ends in "w4999 ", five characters and a space, so the last word spans size - 6 to
    // size - 1.
    EXPECT_EQ(ranges.back(), (Range{size - 6, size - 1}));
    // A hundred single dashes can be laid over 400 in a vast number of ways, too many to list;
    // finding a second one is enough to leave every range unset.
    EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(std::string(400, '-'), std::vector<std::string>(100, "-")),
              Ranges(100, std::nullopt));
}

}  // namespace
}  // namespace sonavox
