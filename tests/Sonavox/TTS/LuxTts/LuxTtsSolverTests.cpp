/*
 * Checks the arithmetic around the models without running any: the solver's frame budget, time
 * grid, token map and update step, and the log-mel extractor. Solver results are compared with
 * values worked out by hand. The extractor is compared with a slow, direct computation in double
 * precision, and its filterbank and window with their formulas.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsSolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace sonavox {
namespace {

namespace solver = LuxTtsSolver;

TEST(LuxTtsSolver, FrameBudgetGridAndTokenMap) {
    // Prompt frames plus the generated ones, rounded up: 100 + 100 / 20 * 40 = 300. Half the speed
    // doubles only the generated part, giving 500, and 100 / 30 = 3.33 becomes 4, giving 104.
    EXPECT_EQ(solver::featuresLength(100, 20, 40, 1.0), 300);
    EXPECT_EQ(solver::featuresLength(100, 20, 40, 0.5), 500);
    EXPECT_EQ(solver::featuresLength(100, 30, 1, 1.0), 104);
    // A tiny speed saturates instead of overflowing the conversion.
    EXPECT_EQ(solver::featuresLength(100, 1, 200, 1e-300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(solver::featuresLength(100, 1, 200, std::numeric_limits<double>::denorm_min()),
              std::numeric_limits<std::int64_t>::max());

    const auto shifted = solver::timeSteps(4, 0.5);
    // A shift s maps t to s * t / (1 + (s - 1) * t). With s = 0.5, t = 0.25 gives 0.125 / 0.875 =
    // 1 / 7 and t = 0.75 gives 0.375 / 0.625 = 0.6. The ends 0 and 1 stay fixed.
    const double expected[] = {0, 1.0 / 7, 1.0 / 3, 0.6, 1};
    ASSERT_EQ(shifted.size(), 5U);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(shifted[i], expected[i], 1e-15) << i;
    EXPECT_EQ(solver::timeSteps(4, 1.0), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));

    // Each token gets 10 / 3 = 3 whole frames, and the frame left over points at index 3, the pad
    // slot after the last token.
    EXPECT_EQ(solver::tokensIndex(3, 10), (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(solver::tokensIndex(2, 2), (std::vector<std::int64_t>{0, 1}));
    try {
        // 9 frames over 10 tokens would be zero frames per token, so this is refused and no map is
        // built.
        solver::tokensIndex(10, 9);
        FAIL() << "no error";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.kind(), LuxTtsError::Kind::degenerateDuration);
        EXPECT_EQ(error.errorDescription(), LuxTtsError::degenerateDuration(9, 10).errorDescription());
    }

    const std::vector<double> x{1, -2, 0.5};
    const std::vector<double> v{0.5, 4, -1};
    // The step estimates both ends of the path, x - t * v and x + (1 - t) * v, and blends them at
    // the next time. For x = 1 and v = 0.5 the ends are 0.875 and 1.375, and the blend at 0.5 is
    // 1.125. The last step returns the far end, 1.375, unblended.
    const auto middle = solver::anchorEulerUpdate(x, v, 0.25, 0.5, false);
    const auto last = solver::anchorEulerUpdate(x, v, 0.25, 1.0, true);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double x1 = x[i] + 0.75 * v[i];
        EXPECT_DOUBLE_EQ(middle[i], 0.5 * (x[i] - 0.25 * v[i]) + 0.5 * x1);
        EXPECT_DOUBLE_EQ(last[i], x1);
    }
}

// A reference in double: reflection, periodic Hann window, a direct DFT and the filterbank.
std::vector<std::vector<double>> referenceMel(const std::vector<float>& audio) {
    const auto count = static_cast<std::int64_t>(audio.size());
    std::vector<double> padded;
    // Mirrors samples 512 down to 1 without repeating sample 0. For clips of 512 samples or fewer
    // the index is clamped to the last sample, as happens with the 128-sample clip.
    for (std::int64_t j = 0; j < 512; ++j) padded.push_back(audio[std::min<std::int64_t>(512 - j, count - 1)]);
    padded.insert(padded.end(), audio.begin(), audio.end());
    // The same mirror at the end, starting one before the last sample and clamped to sample 0.
    for (std::int64_t j = 0; j < 512; ++j) padded.push_back(audio[std::max<std::int64_t>(0, count - 2 - j)]);
    const auto& filterbank = LuxTtsMelExtractor::melFilterbankFlat();
    std::vector<std::complex<double>> twiddles(1024);
    for (int n = 0; n < 1024; ++n) twiddles[n] = std::polar(1.0, -2 * std::numbers::pi * n / 1024);
    std::vector<std::vector<double>> frames;
    // Whole hops of 256 after adding half a hop, so 1500 samples give 1628 / 256 = 6 frames.
    for (std::int64_t f = 0; f < (count + 128) / 256; ++f) {
        std::vector<double> magnitudes(513);
        for (int k = 0; k < 513; ++k) {
            std::complex<double> sum;
            for (int i = 0; i < 1024; ++i) {
                // Dividing by 1024 and not 1023 makes the window periodic.
                const double window = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / 1024));
                // Rotation factors repeat every 1024 steps, so the product k * i can be reduced to
                // an index into the table.
                sum += padded[f * 256 + i] * window * twiddles[(k * i) % 1024];
            }
            magnitudes[k] = std::abs(sum);
        }
        std::vector<double> mel(100);
        for (int b = 0; b < 100; ++b) {
            double energy = 0;
            // The filters weigh magnitudes, not squared magnitudes; squaring would double every
            // log value for a single bin.
            for (int k = 0; k < 513; ++k) energy += filterbank[b * 513 + k] * magnitudes[k];
            mel[b] = std::log(std::max(energy, 1e-7));
        }
        frames.push_back(mel);
    }
    return frames;
}

TEST(LuxTtsMelExtractor, LogMelFramesOfReflectedWindowedSpectra) {
    // 127 + 128 is 255, one short of a hop, so 128 samples are the fewest that give a frame.
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(127), 0);
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(128), 1);
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(384), 2);
    LuxTtsMelExtractor extractor;
    EXPECT_TRUE(extractor.extract(std::vector<float>(127, 0.5F)).empty());

    // Two tones and a click, short enough for the direct reference; 128 samples give one frame.
    auto audio = testsupport::sineWave(440, 24000, 1500, 0.3F);
    const auto high = testsupport::sineWave(5000, 24000, 1500, 0.1F);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] += high[i];
    // The click replaces the sample and lies beyond the 128-sample clip, so only the longer one
    // contains it.
    audio[700] = 0.9F;
    for (const std::size_t length : {std::size_t{128}, std::size_t{1500}}) {
        const std::vector<float> clip(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(length));
        const auto frames = extractor.extract(clip);
        const auto reference = referenceMel(clip);
        ASSERT_EQ(frames.size(), reference.size());
        for (std::size_t f = 0; f < frames.size(); ++f) {
            ASSERT_EQ(frames[f].size(), 100U);
            // The tolerance applies to log values, leaving room for the difference between float
            // and double arithmetic.
            for (std::size_t b = 0; b < 100; ++b) EXPECT_NEAR(frames[f][b], reference[f][b], 2e-3) << f << " " << b;
        }
    }
    // Silence rests on the floor.
    EXPECT_FLOAT_EQ(extractor.extract(std::vector<float>(300, 0.0F))[0][50], std::log(1e-7F));

    // The filterbank: HTK triangles over 102 edges from 0 to 12 kHz, shared by every extractor.
    const auto& filterbank = LuxTtsMelExtractor::melFilterbankFlat();
    ASSERT_EQ(filterbank.size(), 100U * 513U);
    EXPECT_EQ(&filterbank, &LuxTtsMelExtractor::melFilterbankFlat());
    const auto melToHz = [](double mel) { return 700 * (std::pow(10, mel / 2595) - 1); };
    const double top = 2595 * std::log10(1 + 12000.0 / 700);
    for (const int b : {0, 37, 99}) {
        // Band b rises from edge b to edge b + 1 and falls to edge b + 2, so band 99 ends at edge
        // 101, which is 12 kHz.
        const double lo = melToHz(top * b / 101), mid = melToHz(top * (b + 1) / 101), hi = melToHz(top * (b + 2) / 101);
        for (const int k : {0, 3, 100, 400, 512}) {
            const double f = 12000.0 * k / 512;
            // Each triangle peaks at 1 and is not scaled by its width; outside its edges the
            // weight is clamped to 0.
            const double weight = std::max(0.0, std::min((f - lo) / (mid - lo), (hi - f) / (hi - mid)));
            EXPECT_FLOAT_EQ(filterbank[b * 513 + k], static_cast<float>(weight)) << b << " " << k;
        }
    }
    const auto& window = LuxTtsMelExtractor::hannWindow();
    EXPECT_EQ(window[0], 0.0F);
    EXPECT_FLOAT_EQ(window[512], 1.0F);
    EXPECT_FLOAT_EQ(window[256], 0.5F);
}

}  // namespace
}  // namespace sonavox
