/*
 * Checks the log-mel extractor against a slow transform computed directly in double precision. The
 * window and filterbank are examined first, then the frame count and the value of silence, and
 * finally whole frames of a chirp, one inside the audio and one that reaches into the reflected
 * padding. Both sides must agree on the window offset, the mel scale and the normalisation, so a
 * change to any of those in the extractor has to be matched in referenceLogMel().
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace sonavox {
namespace {

namespace c = StyleTTS2Constants;

// Builds the extractor from the shared constants, while the reference below uses literal numbers,
// so changing a constant makes the tests fail.
StyleTTS2MelExtractor engineExtractor() {
    return {c::melNFFT, c::melWinLength, c::melHopLength, c::melNMels, c::melFilterSampleRate, c::melLogMean,
            c::melLogStd, c::melLogEpsilon};
}

// The engine's mel of one 2048-sample frame, written out in double precision from its definition:
// periodic Hann of 1200 at offset 424, direct DFT, HTK triangles for 16 kHz up to 8 kHz.
std::vector<double> referenceLogMel(const std::vector<double>& frame) {
    const int n = 2048;
    const int bins = n / 2 + 1;
    std::vector<double> power(bins);
    for (int k = 0; k < bins; ++k) {
        double re = 0;
        double im = 0;
        for (int i = 424; i < 424 + 1200; ++i) {
            const double windowed = frame[i] * 0.5 * (1 - std::cos(2 * std::numbers::pi * (i - 424) / 1200.0));
            // The angle repeats every n steps, so reducing k * i modulo n leaves the result alone
            // and keeps the cosine argument small and precise.
            const double angle = -2 * std::numbers::pi * static_cast<double>((static_cast<long>(k) * i) % n) / n;
            re += windowed * std::cos(angle);
            im += windowed * std::sin(angle);
        }
        power[k] = re * re + im * im;
    }
    auto toHertz = [](double mel) { return 700 * (std::pow(10.0, mel / 2595) - 1); };
    // Eighty overlapping triangles need 82 edges, which are 81 equal steps on the mel scale from 0
    // to the mel value of 8 kHz.
    const double melMax = 2595 * std::log10(1 + 8000.0 / 700);
    std::vector<double> result(80);
    for (int m = 0; m < 80; ++m) {
        const double left = toHertz(melMax * m / 81);
        const double centre = toHertz(melMax * (m + 1) / 81);
        const double right = toHertz(melMax * (m + 2) / 81);
        double energy = 0;
        for (int k = 0; k < bins; ++k) {
            const double f = k * 16000.0 / n;
            // Rising side up to the centre, falling side after it. Outside the triangle the value
            // is negative and the bin is skipped; the peak is 1, with no scaling by band width.
            const double weight = f <= centre ? (f - left) / (centre - left) : (right - f) / (right - centre);
            if (weight > 0) energy += weight * power[k];
        }
        // 1e-5 keeps the logarithm finite for silence; the result is then normalised with mean -4
        // and deviation 4.
        result[m] = (std::log(energy + 1e-5) + 4) / 4;
    }
    return result;
}

void expectFrame(const StyleTTS2MelExtractor::Result& result, std::int64_t t, const std::vector<double>& expected,
                 const char* what) {
    for (std::int64_t m = 0; m < 80; ++m) {
        // The mel is stored band by band, so frame t of band m lies at m * frames + t.
        EXPECT_NEAR(result.mel[m * result.frames + t], expected[m], 2e-3) << what << " band " << m;
    }
}

TEST(StyleTTS2MelExtractor, WindowAndFilterbankOfTheEngine) {
    const auto extractor = engineExtractor();
    EXPECT_EQ(extractor.nFreqBins, 1025);
    ASSERT_EQ(extractor.window.size(), 2048U);
    // The 1200-sample window is centred in 2048 samples, leaving (2048 - 1200) / 2 = 424 zeros on
    // either side. A Hann window also starts at 0, so index 424 is zero too.
    EXPECT_EQ(extractor.window[423], 0.0F);
    EXPECT_EQ(extractor.window[424], 0.0F);
    EXPECT_FLOAT_EQ(extractor.window[424 + 600], 1.0F) << "periodic: the divisor is 1200";
    EXPECT_FLOAT_EQ(extractor.window[425], extractor.window[424 + 1199]);
    EXPECT_EQ(extractor.window[424 + 1200], 0.0F);
    ASSERT_EQ(extractor.melFilterbankFlat.size(), 80U * 1025U);
    float largest = 0;
    for (float weight : extractor.melFilterbankFlat) {
        EXPECT_GE(weight, 0.0F);
        largest = std::max(largest, weight);
    }
    EXPECT_LE(largest, 1.0F);
    // Bins above 8 kHz (bin 1024 is exactly 8 kHz at 7.8125 Hz a bin) carry nothing below the top edge.
    EXPECT_NEAR(extractor.melFilterbankFlat[79 * 1025 + 1024], 0.0F, 1e-3);
    // Bin 1010 is 7890.625 Hz, on the falling side of the last band.
    EXPECT_GT(extractor.melFilterbankFlat[79 * 1025 + 1010], 0.0F);
    // Bin 0 is 0 Hz, the left edge of the first band, where the weight is still 0.
    EXPECT_EQ(extractor.melFilterbankFlat[0], 0.0F);
}

TEST(StyleTTS2MelExtractor, FramesAndTheSilentFloor) {
    auto extractor = engineExtractor();
    // Empty audio still gives one frame, at the floor (ln(1e-5) + 4) / 4, about -1.878.
    const auto empty = extractor.compute({});
    ASSERT_EQ(empty.frames, 1);
    for (float value : empty.mel) EXPECT_NEAR(value, -1.878, 5e-4);
    // The count is samples / 300 rounded down, plus 1: 23999 gives 79 + 1 = 80.
    for (const auto& [samples, frames] : std::vector<std::pair<std::size_t, std::int64_t>>{{24000, 81}, {23999, 80}, {299, 1}, {300, 2}}) {
        const auto result = extractor.compute(std::vector<float>(samples, 0.01F));
        EXPECT_EQ(result.frames, frames) << samples;
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(80 * frames));
    }
}

TEST(StyleTTS2MelExtractor, FramesAgreeWithADirectTransformOfTheReflectedChirp) {
    auto extractor = engineExtractor();
    std::vector<float> chirp(4000);
    for (std::size_t i = 0; i < chirp.size(); ++i) {
        const double t = static_cast<double>(i) / 24000;
        // The frequency rises as 100 + 40000 t Hz and ends near 6.8 kHz, so the energy moves
        // through the bands from frame to frame.
        chirp[i] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * (100 * t + 20000 * t * t)));
    }
    const auto result = extractor.compute(chirp);
    ASSERT_EQ(result.frames, 14);
    // Frame 5 lies inside the audio; frame 0 starts with 1024 samples reflected about the first.
    std::vector<double> inside(chirp.begin() + 5 * 300 - 1024, chirp.begin() + 5 * 300 + 1024);
    // Frame 5 is centred on sample 5 * 300 = 1500 and spans samples 476 to 2523.
    expectFrame(result, 5, referenceLogMel(inside), "inside");
    std::vector<double> reflected;
    // Runs from sample 1024 down to 1; sample 0 is the mirror point and appears only once, from
    // the insert that follows.
    for (int i = 1024; i >= 1; --i) reflected.push_back(chirp[i]);
    reflected.insert(reflected.end(), chirp.begin(), chirp.begin() + 1024);
    expectFrame(result, 0, referenceLogMel(reflected), "reflected");

    // One sample pads to 2049 copies of itself.
    const auto single = extractor.compute(std::vector<float>{0.25F});
    ASSERT_EQ(single.frames, 1);
    expectFrame(single, 0, referenceLogMel(std::vector<double>(2048, 0.25)), "single");
}

}  // namespace
}  // namespace sonavox
