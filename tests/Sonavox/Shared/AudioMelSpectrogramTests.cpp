/*
 * Compares log-mel spectrograms with values worked out independently: frame counts by arithmetic,
 * filterbank and windows from their formulas, and whole frames from a plain Fourier sum in double
 * precision. Seeded noise serves as input, so two runs over the same samples can be required to
 * match exactly. Other tests check that the two flat layouts agree, that one object can be used
 * for several calls, how short output is padded, and that pre-emphasis carries over from one chunk
 * to the next.
 */
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

namespace sonavox {
namespace {

using Mel = AudioMelSpectrogram;

// The generator is seeded anew on each call, so equal arguments give equal samples, while a
// different seed gives content that would show if it leaked from one call into another.
std::vector<float> noise(std::size_t count, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> samples(count);
    for (auto& s : samples) s = normal(random);
    return samples;
}

// What a band without energy becomes. Adding the floor and clamping to it agree here, as log(0 +
// floor) equals log(max(0, floor)).
const float logOfFloor = std::log(5.9604645e-8f);

TEST(AudioMelSpectrogram, DefaultsAndFrameCounts) {
    Mel mel;
    EXPECT_EQ(mel.nFFT(), 512);
    EXPECT_EQ(mel.hopLength(), 160);
    EXPECT_EQ(mel.winLength(), 400);
    EXPECT_FLOAT_EQ(mel.preemph(), 0.97f);
    EXPECT_EQ(mel.getFilterbank().size(), 128u);
    // A 512-point transform of real input has 512 / 2 + 1 = 257 distinct bins.
    EXPECT_EQ(mel.getFilterbank()[0].size(), 257u);

    const auto second = noise(16000);
    const auto flat = mel.computeFlat(second, 0);
    // Centring adds 256 zeros on either side, so the count is 1 + (16512 - 512) / 160 = 101.
    EXPECT_EQ(flat.melLength, 101);
    EXPECT_EQ(flat.numFrames, 101);
    EXPECT_EQ(flat.mel.size(), 128u * 101);
    EXPECT_EQ(mel.computeFlatTransposed(second, 0).melLength, 101);
    // Pre-padded input gets no zeros: 1 + (16000 - 512) / 160 = 97, rounding down.
    EXPECT_EQ(mel.computeFlatTransposed(second, 0, Mel::PaddingMode::prePadded, std::nullopt).melLength, 97);
    const auto batched = mel.compute(second);
    // The batched layout fits whole windows, not whole transforms: 1 + (16000 - 400) / 160 = 98.
    EXPECT_EQ(batched.melLength, 98);
    ASSERT_EQ(batched.mel.size(), 1u);
    ASSERT_EQ(batched.mel[0].size(), 128u);
    EXPECT_EQ(batched.mel[0][0].size(), 98u);

    // Input shorter than the window follows the same formula in integer division, which cuts
    // toward zero: (300 - 400) / 160 is 0 and gives one frame, while (240 - 400) / 160 is -1 and
    // gives none.
    EXPECT_EQ(mel.compute(noise(300)).melLength, 1);
    EXPECT_EQ(mel.compute(noise(240)).melLength, 0);
    EXPECT_TRUE(mel.compute(noise(240)).mel.empty());
    // Likewise with 512 in place of 400: 500 samples still give one frame, 300 give none.
    EXPECT_EQ(mel.computeFlatTransposed(noise(500), 0, Mel::PaddingMode::prePadded, std::nullopt).melLength, 1);
    EXPECT_EQ(mel.computeFlatTransposed(noise(300), 0, Mel::PaddingMode::prePadded, std::nullopt).melLength, 0);

    // No input still yields storage for one zero frame of 128 bands. A caller must look at
    // melLength, which is 0, to see that nothing in it is valid.
    for (const auto& empty : {mel.computeFlat({}, 0), mel.computeFlatTransposed({}, 0)}) {
        EXPECT_EQ(empty.mel, std::vector<float>(128, 0.0f));
        EXPECT_EQ(empty.melLength, 0);
        EXPECT_EQ(empty.numFrames, 1);
    }
    // A hop of 0 would never advance, and in the next line a window of 400 does not fit a
    // transform of 256.
    EXPECT_THROW(Mel(16000, 80, 512, 0), std::invalid_argument);
    EXPECT_THROW(Mel(16000, 80, 256, 160, 400), std::invalid_argument);
}

TEST(AudioMelSpectrogram, Windows) {
    // The symmetric window divides by 399, so both ends are 0 and the peak falls between samples
    // 199 and 200.
    const auto symmetric = Mel().getHannWindow();
    ASSERT_EQ(symmetric.size(), 400u);
    EXPECT_EQ(symmetric[0], 0.0f);
    EXPECT_NEAR(symmetric[399], 0.0f, 1e-7f);
    EXPECT_NEAR(symmetric[200], 0.5f * (1 - std::cos(2 * std::numbers::pi * 200 / 399)), 1e-6);

    // The periodic window divides by 400 instead, which puts the peak exactly on sample 200 and
    // the half height on sample 100.
    const auto periodic = Mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, Mel::LogFloorMode::additive, true)
                              .getHannWindow();
    EXPECT_EQ(periodic[0], 0.0f);
    EXPECT_FLOAT_EQ(periodic[200], 1.0f);
    EXPECT_NEAR(periodic[100], 0.5f, 1e-6f);
}

TEST(AudioMelSpectrogram, SlaneyFilterbank) {
    for (const auto& [rate, nFFT, nMels] : std::vector<std::tuple<int, int, int>>{{16000, 512, 128}, {8000, 400, 23}}) {
        const auto filterbank = Mel(rate, nMels, nFFT, 160, 400).getFilterbank();
        // The Slaney scale is linear up to 1000 Hz, which is 15 mel, and logarithmic above, where
        // 27 mel multiply the frequency by 6.4. toHz is the inverse.
        auto toMel = [](double hz) { return hz >= 1000 ? 15 + std::log(hz / 1000) / (std::log(6.4) / 27) : hz * 3 / 200; };
        auto toHz = [](double mel) { return mel >= 15 ? 1000 * std::exp((mel - 15) * std::log(6.4) / 27) : mel * 200 / 3; };
        const double top = toMel(rate / 2.0);
        // nMels + 2 points spaced evenly in mel from 0 to half the sample rate bound the
        // triangles. Band m runs from point m to m + 2 and peaks at m + 1, so neighbours overlap
        // by half.
        for (int m = 0; m < nMels; ++m) {
            const double left = toHz(top * m / (nMels + 1));
            const double centre = toHz(top * (m + 1) / (nMels + 1));
            const double right = toHz(top * (m + 2) / (nMels + 1));
            for (int j = 0; j <= nFFT / 2; ++j) {
                const double f = static_cast<double>(rate) * j / nFFT;
                const double rise = (f - left) / (centre - left);
                const double fall = (right - f) / (right - centre);
                // The factor 2 / (right - left) gives each triangle an area of 1 in hertz, so wide
                // high bands do not outweigh narrow low ones.
                const double expected = std::max(0.0, std::min(rise, fall)) * 2 / (right - left);
                ASSERT_NEAR(filterbank[m][j], expected, 1e-6) << "band " << m << " bin " << j;
            }
        }
    }
}

// log-mel of one frame in double precision, straight from the definitions.
std::vector<double> referenceFrame(const std::vector<float>& frame, const std::vector<std::vector<float>>& filterbank,
                                   float floor, bool clamped) {
    const std::size_t n = frame.size();
    std::vector<double> power(n / 2 + 1);
    // Real input has a mirrored spectrum, so bins 0 to n / 2 hold all of it.
    for (std::size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum;
        for (std::size_t j = 0; j < n; ++j) sum += std::polar<double>(frame[j], -2 * std::numbers::pi * (k * j % n) / n);
        power[k] = std::norm(sum);
    }
    std::vector<double> result;
    for (const auto& row : filterbank) {
        double energy = 0;
        for (std::size_t k = 0; k < row.size(); ++k) energy += row[k] * power[k];
        // The two modes differ once there is energy: with energy and floor both 1e-5, clamping
        // gives log(1e-5) and adding gives log(2e-5).
        result.push_back(clamped ? std::log(std::max<double>(energy, floor)) : std::log(energy + floor));
    }
    return result;
}

TEST(AudioMelSpectrogram, MatchesAStraightforwardComputation) {
    struct Setting {
        int rate, nMels, nFFT, hop, win;
        float preemph;
        Mel::LogFloorMode mode;
        bool periodic;
    };
    // The first setting has a window shorter than its transform, pre-emphasis and an added floor.
    // The second reverses these: window and transform are both 200, not a power of two, with no
    // pre-emphasis and a clamped floor.
    for (const auto& s : {Setting{16000, 80, 512, 160, 400, 0.97f, Mel::LogFloorMode::additive, false},
                          Setting{8000, 23, 200, 80, 200, 0.0f, Mel::LogFloorMode::clamped, true}}) {
        Mel mel(s.rate, s.nMels, s.nFFT, s.hop, s.win, s.preemph, 1, 1e-5f, s.mode, s.periodic);
        const auto audio = noise(3000, 5);
        const float last = 0.3f;
        const auto out = mel.computeFlat(audio, last);

        const std::size_t pad = s.nFFT / 2;
        std::vector<float> padded(audio.size() + 2 * pad, 0.0f);
        for (std::size_t k = 0; k < audio.size(); ++k) {
            // The first sample has no predecessor in the audio, so last takes that place. The
            // zeros around the audio are left out of the filter, so no trace of the final sample
            // spills into the padding.
            padded[pad + k] = audio[k] - s.preemph * (k == 0 ? last : audio[k - 1]);
        }
        const auto window = mel.getHannWindow();
        const auto filterbank = mel.getFilterbank();
        // Centres the window in the transform: (512 - 400) / 2 = 56 zeros before it in the first
        // setting, 0 in the second.
        const int offset = (s.nFFT - s.win) / 2;
        // Frames 0 and 1 reach into the leading zeros and the last one into the trailing zeros,
        // while the middle one sees audio alone.
        for (const int u : {0, 1, out.melLength / 2, out.melLength - 1}) {
            std::vector<float> frame(s.nFFT, 0.0f);
            for (int k = 0; k < s.win && u * s.hop + offset + k < static_cast<int>(padded.size()); ++k) {
                frame[offset + k] = padded[u * s.hop + offset + k] * window[k];
            }
            const auto expected = referenceFrame(frame, filterbank, 1e-5f, s.mode == Mel::LogFloorMode::clamped);
            for (int m = 0; m < s.nMels; ++m) {
                ASSERT_NEAR(out.mel[m * out.numFrames + u], expected[m], 2e-3) << "frame " << u << " band " << m;
            }
        }
    }
}

TEST(AudioMelSpectrogram, TheTwoFlatLayoutsHoldTheSameValues) {
    for (const float preemph : {0.97f, 0.0f}) {
        Mel mel(16000, 64, 512, 160, 400, preemph, 8);
        const auto audio = noise(5000, 3);
        const auto melsMajor = mel.computeFlat(audio, 0.1f);
        const auto framesMajor = mel.computeFlatTransposed(audio, 0.1f);
        ASSERT_EQ(melsMajor.melLength, framesMajor.melLength);
        ASSERT_EQ(melsMajor.numFrames, framesMajor.numFrames);
        for (int u = 0; u < melsMajor.numFrames; ++u) {
            for (int m = 0; m < 64; ++m) {
                // One layout strides by frames and the other by the 64 bands. Equality is exact
                // because the layout may change where a value is stored but not how it is
                // computed.
                ASSERT_EQ(melsMajor.mel[m * melsMajor.numFrames + u], framesMajor.mel[u * 64 + m]);
            }
        }
    }
}

// One object serves windows placed at the frame's start (the batched layout) and centred in it
// (the flat ones): nothing of an earlier call's frames may stay behind in the next.
TEST(AudioMelSpectrogram, EarlierCallsLeaveNothingBehind) {
    const auto audio = noise(4000, 5);
    Mel fresh;
    const auto expected = fresh.computeFlat(audio, 0);
    Mel used;
    // A long batched call and then a single short flat frame, both on other noise, leave as
    // different a state as possible before the call that is compared.
    used.compute(noise(16000, 6));
    used.computeFlat(noise(90, 7), 0);
    EXPECT_EQ(used.computeFlat(audio, 0).mel, expected.mel);
}

TEST(AudioMelSpectrogram, PadsFrameCountsWithZerosAndExpectedFramesWithTheLogFloor) {
    Mel mel(16000, 128, 512, 160, 400, 0.97f, 16);
    const auto flat = mel.computeFlat(noise(16000), 0);
    EXPECT_EQ(flat.melLength, 101);
    // 101 frames are rounded up to the next multiple of 16, which is 112. melLength keeps the true
    // count.
    EXPECT_EQ(flat.numFrames, 112);
    for (int m = 0; m < 128; ++m) {
        EXPECT_NE(flat.mel[m * 112 + 100], 0.0f);
        for (int u = 101; u < 112; ++u) ASSERT_EQ(flat.mel[m * 112 + u], 0.0f);
    }

    Mel eight(16000, 128, 512, 160, 400, 0.97f, 8);
    // 1600 samples give 11 frames; frames from 13 on see no sample at all.
    const auto longer = eight.computeFlatTransposed(noise(1600), 0, Mel::PaddingMode::center, 20);
    // The 20 expected frames replace the 11 that the audio gives, and numFrames rounds them up to
    // 24, a multiple of 8.
    EXPECT_EQ(longer.melLength, 20);
    EXPECT_EQ(longer.numFrames, 24);
    // The window of frame 13 starts at 13 * 160 + 56 = 2136, past the 256 + 1600 + 256 = 2112
    // values of the padded signal, so its bands hold the bare floor.
    for (int u = 13; u < 20; ++u) {
        for (int m = 0; m < 128; ++m) ASSERT_FLOAT_EQ(longer.mel[u * 128 + m], logOfFloor);
    }
    EXPECT_NEAR(logOfFloor, -16.6355f, 1e-4f);
    // Frames added only for rounding hold plain 0, not the floor of about -16.6, so silence and
    // filler stay distinguishable.
    for (int u = 20; u < 24; ++u) {
        for (int m = 0; m < 128; ++m) ASSERT_EQ(longer.mel[u * 128 + m], 0.0f);
    }
    // An expected count below the natural 101 cuts the result short.
    EXPECT_EQ(eight.computeFlatTransposed(noise(16000), 0, Mel::PaddingMode::center, 5).melLength, 5);
}

TEST(AudioMelSpectrogram, PreEmphasisContinuesAcrossChunksAsInOneLongSignal) {
    const auto signal = noise(8000, 11);
    const std::size_t split = 3000;
    // Both spans look into signal without copying, so it must stay alive and unchanged while they
    // are used.
    const std::span<const float> first(signal.data(), split);
    const std::span<const float> second(signal.data() + split, signal.size() - split);

    // The long signal's pre-emphasised samples, fed to a front end without pre-emphasis.
    auto emphasised = [&](std::size_t from, std::size_t to, float previous) {
        std::vector<float> out;
        // At the start of a chunk previous takes the place of signal[k - 1]. For the second chunk
        // it is first.back(), which is signal[2999], so the result equals that part of one
        // uninterrupted pass.
        for (std::size_t k = from; k < to; ++k) out.push_back(signal[k] - 0.97f * (k == from ? previous : signal[k - 1]));
        return out;
    };
    Mel withPreemph;
    Mel plain(16000, 128, 512, 160, 400, 0.0f);

    EXPECT_EQ(withPreemph.computeFlat(second, first.back()).mel,
              plain.computeFlat(emphasised(split, signal.size(), first.back())).mel);
    EXPECT_EQ(withPreemph.computeFlatTransposed(second, first.back()).mel,
              plain.computeFlatTransposed(emphasised(split, signal.size(), first.back())).mel);
    // A last sample of 0 starts a new stream.
    EXPECT_EQ(withPreemph.computeFlat(first, 0).mel, plain.computeFlat(emphasised(0, split, 0.0f)).mel);
    // The same chunk after a different last sample must differ, which shows that the argument has
    // an effect. It enters through the chunk's first sample alone.
    EXPECT_NE(withPreemph.computeFlat(second, first.back()).mel, withPreemph.computeFlat(second, 0).mel);
}

}  // namespace
}  // namespace sonavox
