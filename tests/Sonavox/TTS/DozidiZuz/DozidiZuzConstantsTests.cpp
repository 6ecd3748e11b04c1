/*
 * Checks the voice lists and the properties that tie each variant to a repository, a default voice
 * and a voice folder. Short lists are compared name by name, the long ones by size, end entries
 * and uniqueness. The numbered Mandarin voices are checked against prefixes rebuilt from number
 * ranges.
 */
#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"
#include "tests/support/CaseIterableTesting.hpp"

namespace sonavox {
namespace {

namespace constants = DozidiZuzConstants;

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(DozidiZuzConstants, VoiceListsHaveTheirSizesAndOrder) {
    EXPECT_EQ(constants::englishVoices().size(), 54U);
    EXPECT_EQ(constants::englishVoices().front(), "af_alloy");
    EXPECT_EQ(constants::englishVoices().back(), "zm_yunyang");
    EXPECT_EQ(constants::mandarinVoices().size(), 103U);
    EXPECT_EQ(constants::japaneseVoices(),
              (std::vector<std::string>{"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"}));
    EXPECT_EQ(constants::spanishVoices(), (std::vector<std::string>{"ef_dora", "em_alex", "em_santa"}));
    EXPECT_EQ(constants::frenchVoices(), (std::vector<std::string>{"ff_siwis"}));
    EXPECT_EQ(constants::japaneseG2PFiles(),
              (std::vector<std::string>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
    // The braces copy both lists into a temporary that lives as long as the loop. A set drops
    // repeats, so equal sizes mean that no name occurs twice.
    for (const auto& list : {constants::englishVoices(), constants::mandarinVoices()}) {
        EXPECT_EQ(std::set<std::string>(list.begin(), list.end()).size(), list.size()) << "no voice twice";
    }
}

TEST(DozidiZuzConstants, MandarinNumberedVoicesCoverOneToHundredOnce) {
    // Three named voices come first, followed by the hundred numbered ones, which makes the 103
    // entries.
    const auto& voices = constants::mandarinVoices();
    EXPECT_EQ(std::vector<std::string>(voices.begin(), voices.begin() + 3),
              (std::vector<std::string>{"af_maple", "af_sol", "bf_vale"}));
    // 9 falls between the female ranges 1 to 8 and 17 to 19, so only the male name may exist.
    EXPECT_TRUE(contains(voices, "zm_009"));
    EXPECT_FALSE(contains(voices, "zf_009"));

    // The female ranges, as published; every other number up to 100 is a male voice.
    const std::vector<std::pair<int, int>> femaleRanges{
        {1, 8}, {17, 19}, {21, 24}, {26, 28}, {32, 32}, {36, 36}, {38, 40}, {42, 44}, {46, 49},
        {51, 51}, {59, 60}, {67, 67}, {70, 79}, {83, 88}, {90, 90}, {92, 94}, {99, 99}};
    // Every number starts as male and the female ranges then overwrite their part. For example 32
    // becomes "zf_" through its one-number range, while 33 stays "zm_".
    std::map<int, std::string> expectedPrefix;
    for (int number = 1; number <= 100; ++number) expectedPrefix[number] = "zm_";
    for (const auto& [first, last] : femaleRanges) {
        for (int number = first; number <= last; ++number) expectedPrefix[number] = "zf_";
    }

    std::map<int, int> seen;
    // Starting with "zf_" and 0 puts the first numbered voice under the same order check as the
    // rest.
    std::string previousPrefix = "zf_";
    int previousNumber = 0;
    for (std::size_t index = 3; index < voices.size(); ++index) {
        const auto& voice = voices[index];
        // Stops the test on a name of another length, since the code below relies on a
        // three-character prefix followed by a three-digit number.
        ASSERT_EQ(voice.size(), 6U) << voice;
        const auto prefix = voice.substr(0, 3);
        const int number = std::stoi(voice.substr(3));
        // A number outside 1 to 100 has no entry, so the map supplies an empty prefix and the
        // comparison fails.
        EXPECT_EQ(prefix, expectedPrefix[number]) << voice;
        if (prefix == previousPrefix) {
            EXPECT_GT(number, previousNumber) << voice << " in ascending order";
        } else {
            // The prefix may change from "zf_" to "zm_", after which the numbers may start low
            // again. A change back to "zf_" fails here.
            EXPECT_EQ(prefix, "zm_") << "female voices come first";
        }
        previousPrefix = prefix;
        previousNumber = number;
        ++seen[number];
    }
    // A hundred different numbers, each within 1 to 100, leave no gap.
    EXPECT_EQ(seen.size(), 100U);
    for (const auto& [number, count] : seen) {
        EXPECT_GE(number, 1);
        EXPECT_LE(number, 100);
        EXPECT_EQ(count, 1) << number;
    }
}

TEST(DozidiZuzVariant, RawValuesRepositoriesVoicesAndSubfolders) {
    testsupport::expectCasesWithRawValues<DozidiZuzVariant, std::string>({
        {DozidiZuzVariant::english, "english"},
        {DozidiZuzVariant::mandarin, "mandarin"},
        {DozidiZuzVariant::japanese, "japanese"},
        {DozidiZuzVariant::spanish, "spanish"},
        {DozidiZuzVariant::french, "french"},
    });
    // Raw values are case-sensitive: a capital letter gives no variant rather than a near match.
    EXPECT_EQ(fromRawValue<DozidiZuzVariant>(std::string("English")), std::nullopt);

    const struct {
        DozidiZuzVariant variant;
        Repo repo;
        std::string_view voice;
        // Held by reference because the loop compares addresses: knownVoices() has to return the
        // very list that DozidiZuzConstants holds, not an equal copy.
        const std::vector<std::string>& voices;
        bool subdir;
    } table[] = {
        {DozidiZuzVariant::english, Repo::dozidiZuz, "af_heart", constants::englishVoices(), false},
        {DozidiZuzVariant::mandarin, Repo::dozidiZuzZh, "zf_001", constants::mandarinVoices(), true},
        {DozidiZuzVariant::japanese, Repo::dozidiZuzJa, "jf_alpha", constants::japaneseVoices(), true},
        {DozidiZuzVariant::spanish, Repo::dozidiZuz, "ef_dora", constants::spanishVoices(), false},
        {DozidiZuzVariant::french, Repo::dozidiZuz, "ff_siwis", constants::frenchVoices(), false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(rawValue(row.variant));
        EXPECT_EQ(repo(row.variant), row.repo);
        EXPECT_EQ(defaultVoice(row.variant), row.voice);
        EXPECT_EQ(&knownVoices(row.variant), &row.voices);
        EXPECT_EQ(useVoicesSubdir(row.variant), row.subdir);
        EXPECT_TRUE(contains(row.voices, std::string(row.voice)));
    }
}

}  // namespace
}  // namespace sonavox
