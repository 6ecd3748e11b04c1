/*
 * Finds mel bands by measurement: a synthetic tone goes through the real front end and the
 * strongest band in one frame wins, so the result follows the front end's settings.
 */
#include "tests/support/ToneMelBands.hpp"

#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace testsupport {

int melBandOfTone(double frequency, int nMels) {
    sonavox::AudioMelSpectrogram mel(16000, nMels, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                                     sonavox::AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto result = mel.computeFlat(sineWave(frequency, 16000, 3200, 0.04f), 0);
    // A frame well inside the tone.
    const int frame = result.melLength / 2;
    int best = 0;
    for (int band = 1; band < nMels; ++band) {
        // Values lie band by band, each with `numFrames` entries; on a tie the lower band stays.
        if (result.mel[band * result.numFrames + frame] > result.mel[best * result.numFrames + frame]) best = band;
    }
    return best;
}

const std::array<int, 18>& codedToneBands() {
    static const std::array<int, 18> bands = [] {
        std::array<int, 18> found{};
        // The tones run from 400 Hz to 400 + 200 * 17 = 3800 Hz.
        for (int tone = 0; tone < 18; ++tone) found[tone] = melBandOfTone(400.0 + 200.0 * tone);
        return found;
    }();
    return bands;
}

}  // namespace testsupport
