/*
 * Checks the Cohere mel front end against a slow reference written out in double precision.
 * slaneyReference builds the filters and melReference runs the whole path on them: pre-emphasis,
 * centred padding, windowed DFT, filter bank, log and per-band standardisation. The tests compare
 * window, filters and finished output with it, within small tolerances because the class returns
 * floats. The others cover audio too short to fill a frame, fitting to a fixed frame count, and
 * settings that the constructor refuses.
 */
#include "Sonavox/ASR/Cohere/CohereMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"

namespace sonavox {
namespace {

using Config = CohereMelSpectrogram::Config;
using Matrix = std::vector<std::vector<double>>;

// The initialiser is positional and puts preemph before magPower, the reverse of this helper's
// parameters.
Config config(int winLength, float magPower = 2.0f, float preemph = 0.97f) {
    return {16000, winLength, 160, 128, 0.0f, 8000.0f, preemph, magPower, 5.9604645e-08f, 1e-5f};
}

// The front end written plainly in double precision: Slaney filters, a direct DFT, natural log,
// per-band standardisation over the valid frames with the sample deviation.
Matrix slaneyReference(int sampleRate, int nFFT, int nMels, double fMin, double fMax) {
    // The scale is linear below 1000 Hz and logarithmic above. The two parts meet at mel 15, since
    // 1000 / (200 / 3) = 15.
    const double step = 200.0 / 3.0;
    const double logStep = std::log(6.4) / 27.0;
    const auto toMel = [&](double f) { return f < 1000 ? f / step : 15 + std::log(f / 1000) / logStep; };
    const auto toHz = [&](double m) { return m >= 15 ? 1000 * std::exp((m - 15) * logStep) : m * step; };
    std::vector<double> points(nMels + 2);
    // Two more points than bands, evenly spaced in mel: band b rises from point b to b + 1 and
    // falls to b + 2, so neighbours overlap.
    for (int j = 0; j < nMels + 2; ++j) points[j] = toHz(toMel(fMin) + j * (toMel(fMax) - toMel(fMin)) / (nMels + 1));
    Matrix filters(nMels, std::vector<double>(nFFT / 2 + 1, 0.0));
    for (int b = 0; b < nMels; ++b) {
        for (int k = 0; k <= nFFT / 2; ++k) {
            const double f = static_cast<double>(sampleRate) * k / nFFT;
            if (f < points[b] || f > points[b + 2]) continue;
            const double rising = (f - points[b]) / std::max(points[b + 1] - points[b], 1e-10);
            const double falling = (points[b + 2] - f) / std::max(points[b + 2] - points[b + 1], 1e-10);
            // The factor 2 / width gives each triangle the same area, so wide high bands do not
            // outweigh narrow low ones.
            filters[b][k] = (f <= points[b + 1] ? rising : falling) * 2.0 / (points[b + 2] - points[b]);
        }
    }
    return filters;
}

// Picks the FFT size as the smallest power of two that holds the window, so 400 samples give 512
// and 512 stays 512.
Matrix melReference(const std::vector<float>& audio, const Config& c) {
    int nFFT = 1;
    while (nFFT < c.winLength) nFFT *= 2;
    const int half = nFFT / 2;
    // Half an FFT of zeros on either side centres frame t on sample t * hopLength and lets the
    // last frame read past the end of the audio.
    std::vector<double> padded(audio.size() + 2 * half, 0.0);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // The first sample has no predecessor and is kept as it is.
        padded[half + i] = audio[i] - (i > 0 && c.preemph != 0 ? c.preemph * audio[i - 1] : 0.0);
    }
    std::vector<double> window(nFFT, 0.0);
    for (int n = 0; n < c.winLength; ++n) {
        // The shorter window sits in the middle of the FFT frame: 400 in 512 starts at 56.
        // Dividing by winLength - 1 makes it symmetric, with 0 at both ends.
        window[(nFFT - c.winLength) / 2 + n] = 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (c.winLength - 1)));
    }
    const auto filters = slaneyReference(c.sampleRate, nFFT, c.nMels, c.fMin, c.fMax);
    // There is one frame more than the valid ones: 8000 samples at a hop of 160 give 51 frames, of
    // which 50 are valid.
    const std::size_t frames = audio.size() / c.hopLength + 1;
    const std::size_t valid = audio.size() / c.hopLength;
    std::vector<std::complex<double>> twiddles(nFFT);
    for (int i = 0; i < nFFT; ++i) twiddles[i] = std::polar(1.0, -2 * std::numbers::pi * i / nFFT);
    Matrix mel(c.nMels, std::vector<double>(frames, 0.0));
    for (std::size_t t = 0; t < frames; ++t) {
        std::vector<double> spectrum(half + 1);
        for (int k = 0; k <= half; ++k) {
            std::complex<double> sum = 0;
            for (int n = 0; n < nFFT; ++n) {
                // The twiddle factors repeat every nFFT steps, so the remainder finds the right
                // one in a table of nFFT entries.
                sum += padded[t * c.hopLength + n] * window[n] * twiddles[(k * n) % nFFT];
            }
            spectrum[k] = std::pow(std::abs(sum), c.magPower);
        }
        for (int b = 0; b < c.nMels; ++b) {
            double value = 0;
            for (int k = 0; k <= half; ++k) value += filters[b][k] * spectrum[k];
            // The guard keeps the logarithm finite when a band has no energy.
            mel[b][t] = std::log(c.logZeroGuard + value);
        }
    }
    for (auto& band : mel) {
        // The sample deviation divides by valid - 1, so a single valid frame cannot be
        // standardised and keeps its plain log value.
        if (valid > 1) {
            double mean = 0;
            for (std::size_t t = 0; t < valid; ++t) mean += band[t];
            mean /= valid;
            double variance = 0;
            for (std::size_t t = 0; t < valid; ++t) variance += (band[t] - mean) * (band[t] - mean);
            const double deviation = std::sqrt(variance / (valid - 1));
            for (std::size_t t = 0; t < valid; ++t) band[t] = (band[t] - mean) / (c.cmvnEpsilon + deviation);
        }
        // The frame past the valid ones is left out of mean and deviation and set to 0.
        for (std::size_t t = valid; t < frames; ++t) band[t] = 0;
    }
    return mel;
}

std::vector<float> noiseAndTone(std::size_t samples) {
    // The fixed seed gives the same audio on every call.
    std::mt19937 generator(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        audio[i] = noise(generator) + 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
    }
    return audio;
}

TEST(CohereMelSpectrogram, WindowAndFilterBankFollowTheSlaneyScale) {
    const CohereMelSpectrogram padded(config(400));
    EXPECT_EQ(padded.nFFT(), 512);
    const auto& window = padded.paddedWindow();
    ASSERT_EQ(window.size(), 512u);
    // Index 55 is still padding, 56 the window's first sample, 455 its last, and 456 is padding
    // again.
    EXPECT_EQ(window[55], 0.0f);
    EXPECT_EQ(window[56], 0.0f);                // the symmetric window's ends are 0
    EXPECT_GT(window[57], 0.0f);
    // 399 / 2 is 199 in whole numbers, hence the 199 in the formula on the right.
    EXPECT_FLOAT_EQ(window[56 + 399 / 2], 0.5f * (1 - std::cos(2 * std::numbers::pi_v<float> * 199 / 399)));
    EXPECT_EQ(window[456], 0.0f);

    const CohereMelSpectrogram whole(config(512));
    EXPECT_EQ(whole.nFFT(), 512);
    EXPECT_EQ(whole.paddedWindow().front(), 0.0f);
    EXPECT_EQ(whole.paddedWindow().back(), 0.0f);
    EXPECT_GT(whole.paddedWindow()[1], 0.0f);

    const auto reference = slaneyReference(16000, 512, 128, 0, 8000);
    const auto& filters = padded.filterBank();
    ASSERT_EQ(filters.size(), 128u);
    for (std::size_t b = 0; b < 128; ++b) {
        ASSERT_EQ(filters[b].size(), 257u);
        for (std::size_t k = 0; k < 257; ++k) EXPECT_NEAR(filters[b][k], reference[b][k], 1e-6 + 1e-4 * reference[b][k]) << b << "/" << k;
    }
}

TEST(CohereMelSpectrogram, ComputesTheNormalisedLogMelOfTheReference) {
    struct Case {
        const char* name;
        Config settings;
        std::size_t samples;
    };
    // The last case has 200 / 160 = 1 valid frame and so takes the path without standardisation.
    const Case cases[] = {
        {"power, pre-emphasis", config(400), 8000},
        {"magnitude, no pre-emphasis", config(400, 1.0f, 0.0f), 4000},
        {"window of 512", config(512), 3200},
        {"one valid frame", config(400), 200},
    };
    for (const auto& c : cases) {
        const CohereMelSpectrogram front(c.settings);
        const auto audio = noiseAndTone(c.samples);
        const auto output = front.compute(audio);
        const auto reference = melReference(audio, c.settings);
        EXPECT_EQ(output.validFrames, static_cast<int>(c.samples / 160)) << c.name;
        ASSERT_EQ(output.mel.size(), 128u);
        for (std::size_t b = 0; b < 128; ++b) {
            ASSERT_EQ(output.mel[b].size(), reference[b].size()) << c.name;
            for (std::size_t t = 0; t < reference[b].size(); ++t) {
                ASSERT_NEAR(output.mel[b][t], reference[b][t], 2e-3 + 1e-4 * std::abs(reference[b][t]))
                    << c.name << ": band " << b << ", frame " << t;
            }
        }
    }
}

TEST(CohereMelSpectrogram, ShortSilentAndEmptyAudio) {
    const CohereMelSpectrogram front(config(400));
    // Even empty audio gives one frame per band, filled with 0 and not counted as valid.
    const auto empty = front.compute({});
    EXPECT_EQ(empty.validFrames, 0);
    EXPECT_EQ(empty.mel, std::vector<std::vector<float>>(128, std::vector<float>(1, 0.0f)));

    // 159 samples are one short of a hop, so no frame is valid, and padding to 3500 must not
    // change that.
    const auto short_ = front.compute(std::vector<float>(159, 0.1f));
    EXPECT_EQ(short_.validFrames, 0);
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate(short_.mel, short_.validFrames, 3500).second, 0);

    // A band that never changes has no deviation: its valid entries become 0.
    const auto silent = front.compute(std::vector<float>(1600, 0.0f));
    // 1600 / 160 = 10 valid frames, and the eleventh is the zeroed one.
    EXPECT_EQ(silent.validFrames, 10);
    for (const auto& band : silent.mel) EXPECT_EQ(band, std::vector<float>(11, 0.0f));
    // A negative count gives 0, and a partly filled hop is dropped: 319 / 160 = 1.
    EXPECT_EQ(front.validFrameCount(-5), 0);
    EXPECT_EQ(front.validFrameCount(319), 1);
}

TEST(CohereMelSpectrogram, PadsOrCutsToAFixedFrameCount) {
    const std::vector<std::vector<float>> long_(2, std::vector<float>(3600, 1.0f));
    // Both the frames and the valid count are cut, since 3590 valid frames cannot fit in 3500.
    const auto [cut, cutLength] = CohereMelSpectrogram::padOrTruncate(long_, 3590, 3500);
    EXPECT_EQ(cutLength, 3500);
    EXPECT_EQ(cut, std::vector<std::vector<float>>(2, std::vector<float>(3500, 1.0f)));

    const std::vector<std::vector<float>> short_(2, std::vector<float>(1200, 1.0f));
    const auto [padded, paddedLength] = CohereMelSpectrogram::padOrTruncate(short_, 1199, 3500);
    EXPECT_EQ(paddedLength, 1199);
    for (const auto& band : padded) {
        ASSERT_EQ(band.size(), 3500u);
        // Frame 1199 lies past the valid length but is still copied; zeros begin only where the
        // input ends, at 1200.
        EXPECT_EQ(band[1199], 1.0f);
        EXPECT_EQ(band[1200], 0.0f);
        EXPECT_EQ(band[3499], 0.0f);
    }
    // With no bands there is nothing valid, whatever length is passed in.
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 5, 3500).second, 0);
}

TEST(CohereMelSpectrogram, RefusesWindowsAndHopsItCannotUse) {
    struct Case {
        int winLength;
        int hopLength;
        const char* message;
    };
    // A window of 1 would make the symmetric window divide by 1 - 1 = 0, and a hop of 0 would
    // divide the sample count by 0.
    const Case cases[] = {
        {1, 160, "Invalid input: mel window of 1 samples; it takes 2 to 16777216"},
        {0, 160, "Invalid input: mel window of 0 samples; it takes 2 to 16777216"},
        {400, 0, "Invalid input: mel hop of 0 samples; it takes at least 1"},
    };
    for (const auto& c : cases) {
        auto settings = config(c.winLength);
        settings.hopLength = c.hopLength;
        try {
            // The constructor itself must throw, before any audio is passed in.
            CohereMelSpectrogram front(settings);
            ADD_FAILURE() << c.message;
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::invalidInput);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace sonavox
