/*
 * Checks the tone changes of 不, 一 and third tones in running speech, first on bare syllables and
 * then with word ranges and part-of-speech tags. Both versions edit the syllable list in place.
 * Small helpers turn strings such as "bu4 shi4" into syllables and back, so each table row reads
 * as before and after.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinToneSandhi.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinToneSandhiPOS.hpp"

namespace sonavox {
namespace {

using MandarinPinyinNormalizer::Syllable;
using Syllables = std::vector<Syllable>;

// "bu4 shi4" as syllables, and back.
Syllables syllables(const std::string& text) {
    Syllables list;
    std::istringstream words(text);
    // The last character of each word must be a single tone digit; what comes before it is the
    // base.
    for (std::string word; words >> word;) list.push_back({word.substr(0, word.size() - 1), word.back() - '0'});
    return list;
}

std::string text(const Syllables& list) {
    std::string out;
    for (const auto& syllable : list) out += (out.empty() ? "" : " ") + syllable.base + std::to_string(syllable.tone);
    return out;
}

TEST(MandarinToneSandhi, BuYiAndThirdTonesWithoutWords) {
    // In bu4 bu4 shi4 both change, because the first still sees the second as tone 4. In a run of
    // third tones all but the last become 2, and a neutral tone ends the run.
    const struct {
        std::string before;
        std::string after;
    } table[] = {
        {"bu4 shi4", "bu2 shi4"},   {"bu4 hao3", "bu4 hao3"},   {"yi1 ge4", "yi2 ge4"},
        {"yi1 tian1", "yi4 tian1"}, {"yi1 qi3", "yi4 qi3"},     {"yi1 de5", "yi1 de5"},
        {"ni3 hao3", "ni2 hao3"},   {"wo3 ye3 hao3", "wo2 ye2 hao3"}, {"hao3", "hao3"},
        {"", ""},                   {"yi1 yi1 ge4", "yi4 yi2 ge4"}, {"bu4 bu4 shi4", "bu2 bu2 shi4"},
        {"hen3 hao3 ma5 ni3 hao3", "hen2 hao3 ma5 ni2 hao3"},
    };
    for (const auto& [before, after] : table) {
        auto list = syllables(before);
        MandarinToneSandhi::apply(list);
        EXPECT_EQ(text(list), after) << before;
    }
    auto erhua = Syllables{{"hua", 4, true}, {"bu", 4, false}, {"shi", 4, false}};
    MandarinToneSandhi::apply(erhua);
    EXPECT_EQ(erhua, (Syllables{{"hua", 4, true}, {"bu", 2, false}, {"shi", 4, false}})) << "only tones change";
}

TEST(MandarinToneSandhiPOS, WordsAndTags) {
    using Words = std::vector<MandarinToneSandhiPOS::WordRange>;
    // Ranges are half-open syllable indexes, and an empty one is accepted. In wo3 | hen3 hao3,
    // hen3 becomes 2 inside its word, so wo3 no longer stands before a third tone and stays; in
    // lao3 hu3 | hao3, hu3 still does and changes. A lone yi1 tagged m keeps its tone. Without
    // words, yi1 still changes but third tones do not.
    const struct {
        std::string before;
        Words words;
        std::vector<std::string> tags;
        std::string after;
    } table[] = {
        {"shi4 bu4 shi4", {{0, 3}}, {"v"}, "shi4 bu4 shi4"},
        {"ta1 bu4 shi4", {{0, 1}, {1, 3}}, {"r", "v"}, "ta1 bu2 shi4"},
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "yi1 ge4"},
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"d", "q"}, "yi2 ge4"},
        {"yi1 ge4", {{0, 2}}, {"m"}, "yi2 ge4"},
        {"yi1 tian1", {{0, 2}}, {"m"}, "yi4 tian1"},
        {"lao3 hu3 hao3", {{0, 2}, {2, 3}}, {"n", "a"}, "lao2 hu2 hao3"},
        {"ni3 hao3", {{0, 2}}, {"l"}, "ni2 hao3"},
        {"ni3 hao3", {}, {}, "ni3 hao3"},
        {"yi1 ge4", {}, {}, "yi2 ge4"},
        {"wo3 hen3 hao3", {{0, 1}, {1, 1}, {1, 3}}, {"r", "x", "a"}, "wo3 hen2 hao3"},
        {"hao3", {{0, 1}}, {"a"}, "hao3"},
    };
    for (const auto& row : table) {
        auto list = syllables(row.before);
        MandarinToneSandhiPOS::apply(list, row.words, row.tags);
        EXPECT_EQ(text(list), row.after) << row.before;
    }
}

TEST(MandarinToneSandhiPOSDeathTest, BrokenCallerContractsAreFatal) {
    auto list = syllables("ni3 hao3");
    // Two syllables allow an end of at most 2, so the range ending at 3 below is fatal, as is a
    // missing tag here.
    EXPECT_DEATH(MandarinToneSandhiPOS::apply(list, {{0, 2}}, {}), "one part-of-speech tag per word");
    EXPECT_DEATH(MandarinToneSandhiPOS::apply(list, {{1, 3}}, {"a"}), "word range within the syllables");
}

}  // namespace
}  // namespace sonavox
