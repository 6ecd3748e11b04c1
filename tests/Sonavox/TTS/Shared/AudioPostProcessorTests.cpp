/*
 * Measures the speech clean-up filters, which work in place on float samples: a high-pass against
 * rumble, a high shelf that tames sibilance, a low-pass that softens the top, and a chain of the
 * three. Sine tones give the level change at chosen frequencies, and bit comparisons show that the
 * chain equals its separate steps in order. The shelf is also held against a double-precision
 * reference computed in the test. Very short buffers get their own checks because the filters need
 * some samples before they act.
 */
#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace sonavox {
namespace {

// At 24 kHz the highest frequency that can be represented is 12 kHz, so the 11 kHz tones used
// below still fit.
constexpr float rate = 24000;

// The default count is one second of sound, so a whole number of hertz gives whole cycles.
std::vector<float> sine(double hz, int count = 24000) {
    std::vector<float> samples(count);
    for (int i = 0; i < count; ++i) samples[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    return samples;
}

// Level change in dB over the second half (past the filters' settling).
double gainDb(const std::vector<float>& input, const std::vector<float>& output) {
    double in = 0;
    double out = 0;
    for (std::size_t i = input.size() / 2; i < input.size(); ++i) {
        in += double(input[i]) * input[i];
        out += double(output[i]) * output[i];
    }
    // The factor is 10, not 20, because both sums are of squares: half the amplitude gives a ratio
    // of 0.25, about -6 dB. The input must not be silent in its second half, or this divides by
    // zero.
    return 10 * std::log10(out / in);
}

// Compares raw bytes because == would treat 0.0 and -0.0 as equal. The size check comes first so
// that memcmp stays within both buffers.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(AudioPostProcessor, ShortBuffersAndFirstSamples) {
    for (std::size_t size : {0U, 1U}) {
        std::vector<float> samples(size, 0.7F);
        AudioPostProcessor::removeRumble(samples, rate, 80);
        AudioPostProcessor::smoothHighFrequencies(samples, rate, 10000);
        AudioPostProcessor::deEss(samples, rate, 6000, -6);
        AudioPostProcessor::applyTtsPostProcessing(samples, rate, -3, true);
        EXPECT_EQ(samples, std::vector<float>(size, 0.7F));
    }
    std::vector<float> two{0.5F, -0.5F};
    // Two samples are still too few for the de-esser, while the two other filters start to act at
    // this length.
    AudioPostProcessor::deEss(two, rate, 6000, -6);
    EXPECT_EQ(two, (std::vector<float>{0.5F, -0.5F}));
    AudioPostProcessor::removeRumble(two, rate, 80);
    // The high-pass keeps the first sample as it is and changes samples from the second on.
    EXPECT_EQ(two[0], 0.5F);
    EXPECT_NE(two[1], -0.5F);
    const float highPassed = two[1];
    AudioPostProcessor::smoothHighFrequencies(two, rate, 10000);
    EXPECT_EQ(two[0], 0.5F);
    EXPECT_NE(two[1], highPassed);

    std::vector<float> three{0.5F, 0.25F, -1};
    AudioPostProcessor::deEss(three, rate, 6000, -6);
    // Once it runs, the shelf filters from the first sample, unlike the other two filters.
    EXPECT_NE(three[0], 0.5F);

    std::vector<float> dc(100, 0.8F);
    AudioPostProcessor::removeRumble(dc, rate, 80);
    EXPECT_EQ(dc[0], 0.8F);
    // Exact zeros from the second sample on show that the first one is not fed back as earlier
    // output; if it were, 0.8 would fade out gradually.
    for (std::size_t i = 1; i < dc.size(); ++i) EXPECT_EQ(dc[i], 0.0F) << i;
}

TEST(AudioPostProcessor, TheChainRunsOnlyTheStepsAskedFor) {
    const auto input = sine(7000, 4800);
    auto highPassOnly = input;
    AudioPostProcessor::removeRumble(highPassOnly, rate, 80);
    // Zero, a positive amount and NaN all skip the shelf: only a negative amount counts as a
    // reduction. With smoothing off as well, the high-pass is all that is left.
    for (const float amount : {0.0F, 2.0F, std::numeric_limits<float>::quiet_NaN()}) {
        auto chain = input;
        AudioPostProcessor::applyTtsPostProcessing(chain, rate, amount, false);
        EXPECT_TRUE(sameBits(chain, highPassOnly)) << amount;
    }
    // The chain's shelf is bit for bit the de-esser at 6 kHz.
    for (const float sampleRate : {24000.0F, 22050.0F, 44100.0F}) {
        auto chain = input;
        AudioPostProcessor::applyTtsPostProcessing(chain, sampleRate, -3, true);
        // The order has to match for equal bits. Filters like these could swap places in exact
        // arithmetic, but rounding and first-sample handling would then differ.
        auto steps = input;
        AudioPostProcessor::removeRumble(steps, sampleRate, 80);
        AudioPostProcessor::deEss(steps, sampleRate, 6000, -3);
        AudioPostProcessor::smoothHighFrequencies(steps, sampleRate, 10000);
        EXPECT_TRUE(sameBits(chain, steps)) << sampleRate;
    }
}

TEST(AudioPostProcessor, ResponsesOnSines) {
    auto low = sine(20);
    auto lowOut = low;
    AudioPostProcessor::removeRumble(lowOut, rate, 80);
    // A first-order high-pass at 80 Hz gives this figure two octaves down: 10 * log10(1 / (1 +
    // 16)) is about -12.3 dB.
    EXPECT_NEAR(gainDb(low, lowOut), -12.3, 0.5);
    auto speech = sine(1000);
    auto speechOut = speech;
    AudioPostProcessor::removeRumble(speechOut, rate, 80);
    EXPECT_NEAR(gainDb(speech, speechOut), -0.12, 0.02);

    // 200 Hz lies far below the 6 kHz corner and should pass unchanged; 11 kHz lies well above it
    // and should get nearly the full cut.
    const struct {
        double hz;
        double expectedDb;
    } shelf[] = {{200, 0}, {11000, -3}};
    for (const auto& point : shelf) {
        const auto input = sine(point.hz);
        auto output = input;
        AudioPostProcessor::deEss(output, rate, 6000, -3);
        EXPECT_NEAR(gainDb(input, output), point.expectedDb, 0.5) << point.hz;
    }

    auto identity = sine(3000, 2000);
    auto shelved = identity;
    // At 0 dB the shelf's two sets of coefficients coincide, so output equals input apart from
    // float rounding, which the tolerance allows for.
    AudioPostProcessor::deEss(shelved, rate, 6000, 0);
    for (std::size_t i = 0; i < identity.size(); ++i) EXPECT_NEAR(shelved[i], identity[i], 1e-5F) << i;

    auto high = sine(11000);
    auto smoothed = high;
    AudioPostProcessor::smoothHighFrequencies(smoothed, rate, 10000);
    EXPECT_LT(gainDb(high, smoothed), -3);
}

// The shelf's impulse response from its defining formula in double precision: the cookbook high
// shelf with slope 1, whose √2 the filter writes as 1.414.
std::vector<double> shelfImpulseResponse(double sampleRate, double cutoffHz, double reductionDb, std::size_t count) {
    // Dividing by 40 gives the square root of the amplitude gain, as the formula needs. For -12
    // dB, a is about 0.501, and the shelf settles at a squared, about 0.251.
    const double a = std::pow(10.0, reductionDb / 40);
    // Two pi is a float literal widened to double, so the reference carries that rounding on
    // purpose in place of the full-precision constant.
    const double w0 = double(6.283185F) * cutoffHz / sampleRate;
    const double cosine = std::cos(w0);
    const double k = 2 * std::sqrt(a) * std::sin(w0) / 1.414;
    const double a0 = (a + 1) - (a - 1) * cosine + k;
    const double b0 = a * ((a + 1) + (a - 1) * cosine + k) / a0;
    const double b1 = -2 * a * ((a - 1) + (a + 1) * cosine) / a0;
    const double b2 = a * ((a + 1) + (a - 1) * cosine - k) / a0;
    const double a1 = 2 * ((a - 1) - (a + 1) * cosine) / a0;
    const double a2 = ((a + 1) - (a - 1) * cosine - k) / a0;
    std::vector<double> response;
    double s1 = 0;
    double s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = i == 0 ? 1 : 0;
        // The output uses the state left by the previous sample. After it, s1 has to be updated
        // before s2, because it reads the old s2.
        const double y = s1 + b0 * x;
        response.push_back(y);
        s1 = s2 + (b1 * x - a1 * y);
        s2 = b2 * x - a2 * y;
    }
    return response;
}

// √2 in place of 1.414 moves these responses by 1e-5 and more from their second sample on.
TEST(AudioPostProcessor, TheShelfFollowsItsFormula) {
    const struct {
        float sampleRate;
        float cutoffHz;
        float reductionDb;
    } shelves[] = {{24000, 6000, -3}, {24000, 6000, -12}, {44100, 8000, -6}};
    for (const auto& shelf : shelves) {
        SCOPED_TRACE(testing::Message() << shelf.sampleRate << " Hz, " << shelf.cutoffHz << " Hz, " << shelf.reductionDb << " dB");
        // A single 1 followed by zeros turns the output into the impulse response, which can be
        // compared sample by sample with the reference.
        std::vector<float> impulse(8, 0.0F);
        impulse[0] = 1;
        AudioPostProcessor::deEss(impulse, shelf.sampleRate, shelf.cutoffHz, shelf.reductionDb);
        const auto expected = shelfImpulseResponse(shelf.sampleRate, shelf.cutoffHz, shelf.reductionDb, impulse.size());
        for (std::size_t i = 0; i < impulse.size(); ++i) EXPECT_NEAR(impulse[i], expected[i], 1e-6) << i;
    }
}

}  // namespace
}  // namespace sonavox
