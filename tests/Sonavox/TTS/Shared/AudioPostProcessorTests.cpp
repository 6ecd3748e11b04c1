#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace sonavox {
namespace {

constexpr float rate = 24000;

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
    return 10 * std::log10(out / in);
}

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
    AudioPostProcessor::deEss(two, rate, 6000, -6);
    EXPECT_EQ(two, (std::vector<float>{0.5F, -0.5F}));
    AudioPostProcessor::removeRumble(two, rate, 80);
    EXPECT_EQ(two[0], 0.5F);
    EXPECT_NE(two[1], -0.5F);
    const float highPassed = two[1];
    AudioPostProcessor::smoothHighFrequencies(two, rate, 10000);
    EXPECT_EQ(two[0], 0.5F);
    EXPECT_NE(two[1], highPassed);

    std::vector<float> three{0.5F, 0.25F, -1};
    AudioPostProcessor::deEss(three, rate, 6000, -6);
    EXPECT_NE(three[0], 0.5F);

    std::vector<float> dc(100, 0.8F);
    AudioPostProcessor::removeRumble(dc, rate, 80);
    EXPECT_EQ(dc[0], 0.8F);
    for (std::size_t i = 1; i < dc.size(); ++i) EXPECT_EQ(dc[i], 0.0F) << i;
}

TEST(AudioPostProcessor, TheChainRunsOnlyTheStepsAskedFor) {
    const auto input = sine(7000, 4800);
    auto highPassOnly = input;
    AudioPostProcessor::removeRumble(highPassOnly, rate, 80);
    for (const float amount : {0.0F, 2.0F, std::numeric_limits<float>::quiet_NaN()}) {
        auto chain = input;
        AudioPostProcessor::applyTtsPostProcessing(chain, rate, amount, false);
        EXPECT_TRUE(sameBits(chain, highPassOnly)) << amount;
    }
    // The chain's shelf is bit for bit the de-esser at 6 kHz.
    for (const float sampleRate : {24000.0F, 22050.0F, 44100.0F}) {
        auto chain = input;
        AudioPostProcessor::applyTtsPostProcessing(chain, sampleRate, -3, true);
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
    EXPECT_NEAR(gainDb(low, lowOut), -12.3, 0.5);
    auto speech = sine(1000);
    auto speechOut = speech;
    AudioPostProcessor::removeRumble(speechOut, rate, 80);
    EXPECT_NEAR(gainDb(speech, speechOut), -0.12, 0.02);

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
    AudioPostProcessor::deEss(shelved, rate, 6000, 0);
    for (std::size_t i = 0; i < identity.size(); ++i) EXPECT_NEAR(shelved[i], identity[i], 1e-5F) << i;

    auto high = sine(11000);
    auto smoothed = high;
    AudioPostProcessor::smoothHighFrequencies(smoothed, rate, 10000);
    EXPECT_LT(gainDb(high, smoothed), -3);
}

}  // namespace
}  // namespace sonavox
