// The Spanish front end against independent references: espeak-ng's stress placement over
// Debian's Spanish word list, and ICU's Spanish spell-out of cardinals.
#include <gtest/gtest.h>
#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/rbnf.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/RomanceNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Spanish/SpanishG2P.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

// The vowel groups from the last primary stress mark to the end: where the stress falls,
// counted from the word's end, whatever symbols the two write for diphthongs and glides.
std::optional<int> vowelGroupsFromStress(const std::string& phonemes) {
    const auto scalars = platform::foundation::unicodeScalars(phonemes);
    // A word may hold several primary marks, as rápidamente does; the last one counts. Without a
    // mark there is no result, which differs from a count of zero.
    const auto mark = scalars.rfind(U'ˈ');
    if (mark == std::u32string::npos) return std::nullopt;
    // The capitals stand for whole diphthongs in one symbol, so they count as one group, just as a
    // pair of adjacent vowels does: kˈWsa and kˈaʊsa both give 2.
    static const std::u32string vowels = U"aeiouɛɔəIAWɪʊOyø";
    // Length, secondary stress and combining marks may sit between two vowels without ending the
    // group.
    static const std::u32string marks = U"ːˌ\u0303\u032F";
    int groups = 0;
    bool inGroup = false;
    for (auto index = mark + 1; index < scalars.size(); ++index) {
        if (vowels.find(scalars[index]) != std::u32string::npos) {
            if (!inGroup) ++groups;
            inGroup = true;
        } else if (marks.find(scalars[index]) == std::u32string::npos) {
            inGroup = false;
        }
    }
    return groups;
}

TEST(SpanishReference, StressAgreesWithEspeakOverTheWordList) {
    const fs::path wordList = "/usr/share/dict/spanish";
    if (!fs::exists(wordList)) GTEST_SKIP() << "Debian's wspanish word list is not installed";
    std::vector<std::string> words;
    std::ifstream list(wordList);
    int line = 0;
    for (std::string word; std::getline(list, word);) {
        // The counter goes first in the condition so that it advances on each line, including
        // those that are then skipped. Words in -mente are left out, since they carry two primary
        // stresses.
        if (++line % 40 == 0 && !word.ends_with("mente")) words.push_back(word);
    }
    const testsupport::TemporaryDirectory folder;
    {
        // The inner scope closes the stream, and so flushes the file, before espeak-ng reads it.
        std::ofstream input(folder / "words.txt");
        for (const auto& word : words) input << word << ".\n";
    }
    std::istringstream spoken(testsupport::commandOutput({"espeak-ng", "-v", "es", "-q", "--ipa", "-f", (folder / "words.txt").string()}));
    int agreeing = 0;
    int compared = 0;
    for (const auto& word : words) {
        std::string reference;
        // Output is matched to words by position alone, so one spoken line per word is assumed. An
        // extra or missing line would shift the pairs that follow.
        if (!std::getline(spoken, reference)) break;
        const auto ours = vowelGroupsFromStress(SpanishG2P::phonemizeWord(word, SpanishG2P::Stress::primary));
        const auto theirs = vowelGroupsFromStress(reference);
        if (!ours || !theirs) continue;
        ++compared;
        if (*ours == *theirs) ++agreeing;
    }
    // Guards the division below against zero, and keeps a run with little or no espeak-ng output
    // from passing on a handful of words.
    ASSERT_GT(compared, 2000);
    EXPECT_GE(100.0 * agreeing / compared, 95.0) << agreeing << " of " << compared;
    RecordProperty("stress_agreement", std::to_string(agreeing) + " of " + std::to_string(compared));
}

TEST(SpanishReference, CardinalsAgreeWithIcuSpellOut) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, icu::Locale("es"), status);
    format.setDefaultRuleSet("%spellout-cardinal-masculine", status);
    // ICU calls do nothing once the status holds a failure, so one check covers both the
    // constructor and the rule set.
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);

    std::vector<std::int64_t> values;
    for (std::int64_t value = 0; value <= 2100; ++value) values.push_back(value);
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int count = 0; count < 3000; ++count) {
        std::int64_t top = 1;
        // The number of digits is drawn first, from 1 to 12, so short numbers turn up as often as
        // long ones. A plain draw below 10^12 would have twelve digits about nine times in ten.
        // The limit also keeps values within the range that is put into words.
        for (auto digits = 1 + random() % 12; digits > 0; --digits) top *= 10;
        values.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(top)));
    }
    values.insert(values.end(), {1'000'000, 1'001'000, 21'000'021, 1'000'000'000, 999'999'999'999});
    for (const auto value : values) {
        icu::UnicodeString words;
        icu::FieldPosition position;
        format.format(static_cast<int64_t>(value), words, position);
        // ICU marks hyphenation points with soft hyphens (seis­cientos).
        words.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x00AD)), icu::UnicodeString());
        std::string expected;
        words.toUTF8String(expected);
        EXPECT_EQ(RomanceNumberNormalizer::spanish(value), expected) << value;
    }
}

}  // namespace
}  // namespace sonavox
