/*
 * Checks how a digit string is turned into a hiragana reading. One table of inputs and expected
 * readings goes through the static reader, covering empty input, leading zeros, separators, sound
 * changes and long runs.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseNumberReader.hpp"

#include <gtest/gtest.h>

namespace sonavox {
namespace {

TEST(JapaneseNumberReader, ReadsDigitRunsWithTheirSoundChanges) {
    const struct {
        const char* digits;
        const char* reading;
    } cases[] = {
        {"", ""},
        {",", ""},
        {"0", "ゼロ"},
        {"000", "ゼロ"},
        {"007", "なな"},
        {"10", "じゅう"},
        {"11", "じゅういち"},
        {"20", "にじゅう"},
        {"35", "さんじゅうご"},
        {"105", "ひゃくご"},
        {"300", "さんびゃく"},
        {"640", "ろっぴゃくよんじゅう"},
        {"819", "はっぴゃくじゅうきゅう"},
        {"1100", "せんひゃく"},
        {"1000", "せん"},
        {"2020", "にせんにじゅう"},
        {"3000", "さんぜん"},
        {"8000", "はっせん"},
        {"10000", "いちまん"},
        {"11000", "いちまんいっせん"},
        {"30005", "さんまんご"},
        {"120340", "じゅうにまんさんびゃくよんじゅう"},
        {"31000000", "さんぜんひゃくまん"},
        {"100000000", "いちおく"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"100010000", "いちおくいちまん"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {"0000000000", "ゼロゼロゼロゼロゼロゼロゼロゼロゼロゼロ"},
        {"1,000", "せん"},
        {"12,345", "いちまんにせんさんびゃくよんじゅうご"},
    };
    // Commas drop out before reading, so "1,000" gives せん. Nine digits still read as one number,
    // while ten are spelled digit by digit, zeros included. 1000 alone is せん, but after まん it
    // becomes いっせん, as in 11000.
    for (const auto& [digits, reading] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(digits), reading) << digits;
    EXPECT_EQ(JapaneseNumberReader::table().size(), 22U);
}

}  // namespace
}  // namespace sonavox
