/*
 * Checks the helpers for speaking long text in several spans: how many tokens a span may hold,
 * where the tokens are cut, how many pauses the text calls for, how many the audio contains, and
 * how prompt and output audio are trimmed and joined. The functions are free and keep no state, so
 * each test passes literal tokens or made-up audio and compares exact results. Token ids and
 * window levels are chosen so that the expected numbers can be worked out by hand.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsContinuation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace sonavox {
namespace {

namespace continuation = LuxTtsContinuation;
using Ids = std::vector<std::int64_t>;
using SpeechRun = continuation::SpeechRuns::Run;

constexpr std::int64_t space = 100;
constexpr std::int64_t comma = 101;
constexpr std::int64_t stop = 102;
// A space may end a span but is no pause, so the two sets differ in that one token.
const continuation::TokenSet pauses{comma, stop};
const continuation::TokenSet boundaries{comma, stop, space};

TEST(LuxTtsContinuation, SpanSizes) {
    // 102 is the ceiling, also given when frames, prompt tokens or speed are 0 and so offer no
    // usable rate. A long prompt lowers it: 200 tokens leave 55 and 254 leave 1, each adding up to
    // 255. The result never falls below 1, even for a prompt of 300 or a speed close to zero.
    const struct {
        std::int64_t frames, promptTokens;
        double speed;
        std::int64_t expected;
    } cases[] = {
        {120, 20, 1.0, 78},   {120, 20, 2.0, 102}, {60, 254, 1.0, 1},   {60, 300, 1.0, 1},
        {0, 20, 1.0, 102},    {120, 20, 0.0, 102}, {10, 200, 1.0, 55},  {120, 20, 1e-300, 1},
        {120, 20, 1e300, 102}, {120, 20, std::numeric_limits<double>::infinity(), 102},
        {120, 0, 1.0, 102},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(continuation::maxSpanTokens(c.frames, c.promptTokens, c.speed), c.expected)
            << c.frames << " " << c.promptTokens << " " << c.speed;
    }
}

TEST(LuxTtsContinuation, BalancedChunksCutAtBoundaries) {
    // A text that just fits stays whole, and an empty one gives no span rather than an empty span.
    EXPECT_EQ(continuation::chunks(Ids(10, 1), 10, boundaries), (std::vector<Ids>{Ids(10, 1)}));
    EXPECT_TRUE(continuation::chunks({}, 10, boundaries).empty());

    const auto lengths = [](const std::vector<Ids>& spans) {
        Ids result;
        for (const auto& span : spans) result.push_back(static_cast<std::int64_t>(span.size()));
        return result;
    };
    Ids tokens(210);
    // Values from 1000 up cannot be mistaken for the boundary ids 100 to 102.
    std::iota(tokens.begin(), tokens.end(), 1000);
    // No boundary: even cuts at 70 and 140.
    EXPECT_EQ(lengths(continuation::chunks(tokens, 100, boundaries)), (Ids{70, 70, 70}));
    // Boundaries after tokens 59 and 79 are both 10 from the aim of 70: the smaller cut wins;
    // one after token 44 (cut 45) is the search's edge, one after 95 (cut 96) is outside it.
    tokens[59] = space;
    tokens[79] = comma;
    // 210 tokens need three spans of at most 100, so the first aim is 70. After the cut at 60, the
    // remaining 150 are shared anew as 75 and 75; the comma's cut at 80 is too far from the new
    // aim of 135.
    EXPECT_EQ(lengths(continuation::chunks(tokens, 100, boundaries)), (Ids{60, 75, 75}));
    tokens[59] = 1059;
    tokens[79] = 1079;
    tokens[44] = stop;
    tokens[95] = stop;
    // The cut at 45 leaves 165 tokens for two spans, shared as 83 and 82. The stop after token 95
    // is not used for the second cut either, being 32 away from its aim at 128.
    EXPECT_EQ(lengths(continuation::chunks(tokens, 100, boundaries)), (Ids{45, 83, 82}));
    tokens[44] = 1044;
    EXPECT_EQ(lengths(continuation::chunks(tokens, 100, boundaries)), (Ids{70, 70, 70}));

    // Every split keeps the tokens in order, in spans of 1 to maxTokens.
    for (const std::int64_t maxTokens : {1, 2, 3, 7, 50}) {
        // Small limits and lengths around their multiples bring out rounding errors in the
        // sharing.
        for (std::int64_t n = 1; n <= 130; n += 3) {
            Ids input(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) input[static_cast<std::size_t>(i)] = i % 5 == 4 ? space : i;
            Ids joined;
            for (const auto& span : continuation::chunks(input, maxTokens, boundaries)) {
                EXPECT_GE(span.size(), 1U);
                EXPECT_LE(static_cast<std::int64_t>(span.size()), maxTokens);
                joined.insert(joined.end(), span.begin(), span.end());
            }
            EXPECT_EQ(joined, input) << n << " " << maxTokens;
        }
    }
}

TEST(LuxTtsContinuation, PausesTheTextCallsFor) {
    // Only pauses between words count: the comma lies between 1 and 2, while the stop has no word
    // after it. A pause before the first word does not count either.
    EXPECT_EQ(continuation::expectedPauseCount({1, space, comma, space, 2, space, stop}, pauses, boundaries), 1);
    EXPECT_EQ(continuation::expectedPauseCount({space, comma}, pauses, boundaries), 0);
    EXPECT_EQ(continuation::expectedPauseCount({}, pauses, boundaries), 0);

    // Trailing spaces are passed over to find the last mark. In the next case a word is met first,
    // so the earlier stop does not count.
    EXPECT_TRUE(continuation::endsWithPausePunctuation({1, stop, space}, pauses, boundaries));
    EXPECT_FALSE(continuation::endsWithPausePunctuation({stop, 1, space}, pauses, boundaries));
    EXPECT_FALSE(continuation::endsWithPausePunctuation({space, space}, pauses, boundaries));
    EXPECT_FALSE(continuation::endsWithPausePunctuation({}, pauses, boundaries));

    // Positions are fractions of the text's length in characters. The three dots give one
    // position, that of the first dot: 1 of 5.
    EXPECT_EQ(continuation::textPausePositions("a...b"), (std::vector<double>{0.2}));
    EXPECT_EQ(continuation::textPausePositions("a....b"), (std::vector<double>{1.0 / 6}));
    EXPECT_EQ(continuation::textPausePositions("«é»(x)…"), (std::vector<double>{0, 2.0 / 7, 3.0 / 7, 5.0 / 7, 6.0 / 7}));
    // The letter and its combining accent are one character, so the text has three and the quote
    // sits at 1/3.
    EXPECT_EQ(continuation::textPausePositions("e\u0301\"."), (std::vector<double>{1.0 / 3}));
    EXPECT_TRUE(continuation::textPausePositions("").empty());

    // Each position is scaled to the 20 tokens in total: 0.5 becomes 10, which already belongs to
    // the second span, while 0.45 becomes 9 and stays in the first. A position past the end goes
    // to the last span, and spans without tokens get nothing.
    EXPECT_EQ(continuation::spanPauseAllowances({10, 10}, {0.5, 0.99}), (Ids{0, 2}));
    EXPECT_EQ(continuation::spanPauseAllowances({10, 10}, {0.45}), (Ids{1, 0}));
    EXPECT_EQ(continuation::spanPauseAllowances({10, 10}, {1.5}), (Ids{0, 1}));
    EXPECT_EQ(continuation::spanPauseAllowances({0, 0}, {0.5}), (Ids{0, 0}));
    EXPECT_TRUE(continuation::spanPauseAllowances({}, {0.5}).empty());
}

// 48 kHz audio from windows of 480 samples: 1 for a full-scale window, the given level otherwise.
std::vector<float> windows(const std::vector<float>& levels, std::size_t extra = 0) {
    std::vector<float> samples;
    for (const float level : levels) samples.insert(samples.end(), 480, level);
    // The extra samples are loud on purpose, so that reading an incomplete window would show up as
    // speech.
    samples.insert(samples.end(), extra, 1.0F);
    return samples;
}

TEST(LuxTtsContinuation, SpeechRunsAndInnerPauses) {
    const float above = 0.0057F;  // 0.0057² > 3.1622778e-5 > 0.0055²
    const float below = 0.0055F;
    std::vector<float> levels(40, 0.0F);
    for (int m = 2; m < 7; ++m) levels[m] = 1.0F;      // 5 windows: kept
    for (int m = 10; m < 14; ++m) levels[m] = 1.0F;    // 4 windows: dropped
    for (int m = 15; m < 20; ++m) levels[m] = above;   // kept, 8 windows after the first
    for (int m = 27; m < 33; ++m) levels[m] = above;   // 7 windows after the last: no pause
    levels[20] = below;
    const auto speech = continuation::speechRuns(windows(levels, 479), 48000);
    EXPECT_EQ(speech.windowSize, 480);
    // Runs are half open, in windows: the first covers 2 to 6. Window 20, just under the
    // threshold, ends the second run.
    EXPECT_EQ(speech.runs, (std::vector<SpeechRun>{{2, 7}, {15, 20}, {27, 33}}));
    // At 10 ms a window, the gap from 7 to 15 lasts 80 ms and counts, while the one from 20 to 27
    // lasts 70 ms and does not. The dropped burst at 10 does not split the first gap.
    EXPECT_EQ(continuation::innerPauseCount(speech, 48000), 1);

    // A run reaching the end closes there; a partial window is not read.
    const auto tail = continuation::speechRuns(windows({0, 1, 1, 1, 1, 1}, 479), 48000);
    EXPECT_EQ(tail.runs, (std::vector<SpeechRun>{{1, 6}}));
    // Silence before the first run is not an inner pause.
    EXPECT_EQ(continuation::innerPauseCount(tail, 48000), 0);

    EXPECT_TRUE(continuation::speechRuns(std::vector<float>(4800, 0.0F), 48000).runs.empty());
    EXPECT_EQ(continuation::speechRuns(std::vector<float>(479, 1.0F), 48000).windowSize, 480);
    EXPECT_TRUE(continuation::speechRuns(std::vector<float>(479, 1.0F), 48000).runs.empty());
    // Without samples the size is the minimum of 1, not the 480 that the rate would give. A rate
    // of 50 is also raised to 1, since a hundredth of it is less than one sample.
    EXPECT_EQ(continuation::speechRuns({}, 48000).windowSize, 1);
    EXPECT_EQ(continuation::speechRuns(std::vector<float>(50, 1.0F), 50).windowSize, 1);
}

TEST(LuxTtsContinuation, PromptLengthAndCrossfades) {
    std::vector<float> prompt(100, 0.5F);
    // Two frames are 512 samples, 256 each. A short prompt is filled with silence at its end, a
    // long one loses its end, and a negative count empties it.
    continuation::fitPromptLength(prompt, 2);
    ASSERT_EQ(prompt.size(), 512U);
    EXPECT_EQ(prompt[99], 0.5F);
    EXPECT_EQ(prompt[100], 0.0F);
    std::vector<float> longer(1000, 0.5F);
    continuation::fitPromptLength(longer, 2);
    EXPECT_EQ(longer, std::vector<float>(512, 0.5F));
    continuation::fitPromptLength(longer, -1);
    EXPECT_TRUE(longer.empty());

    // The whole short output blended: old audio first, new audio last.
    std::vector<float> output(1000, 1.0F);
    // The output is shorter than the fade, so the overlap shrinks to its 1000 samples and the
    // other 440 new ones follow: 1000 + 1440 - 1000 = 1440.
    continuation::appendWithCrossfade(std::vector<float>(1440, 0.0F), output, 1440);
    ASSERT_EQ(output.size(), 1440U);
    EXPECT_EQ(output[0], 1.0F);
    // The old audio fades as 1 - i / 999, so the blend starts on pure old audio and ends on pure
    // new.
    EXPECT_FLOAT_EQ(output[333], 1.0F - 333.0F / 999.0F);
    EXPECT_EQ(output[999], 0.0F);
    EXPECT_EQ(output[1439], 0.0F);

    std::vector<float> one{1.0F, 0.5F};
    continuation::appendWithCrossfade(std::vector<float>{0.0F, 0.25F}, one, 1);
    // An overlap of one sample has no slope to divide by and takes half of each side: (0.5 + 0) /
    // 2 = 0.25.
    EXPECT_EQ(one, (std::vector<float>{1.0F, 0.25F, 0.25F}));
    std::vector<float> none{1.0F};
    continuation::appendWithCrossfade(std::vector<float>{0.5F}, none, 0);
    EXPECT_EQ(none, (std::vector<float>{1.0F, 0.5F}));
    std::vector<float> empty;
    // With nothing to blend into, the new audio is taken over whole, and adding no audio leaves
    // the output as it was.
    continuation::appendWithCrossfade(std::vector<float>{0.5F, 0.25F}, empty, 1440);
    EXPECT_EQ(empty, (std::vector<float>{0.5F, 0.25F}));
    continuation::appendWithCrossfade({}, empty, 1440);
    EXPECT_EQ(empty.size(), 2U);
}

}  // namespace
}  // namespace sonavox
