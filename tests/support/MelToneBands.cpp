/*
 * Finds the mel band of a tone by running it through the front end and summing each band's energy
 * over the middle frames.
 */
#include "tests/support/MelToneBands.hpp"

#include <algorithm>
#include <vector>

#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/AudioFixtures.hpp"

namespace testsupport {

int toneMelBand(sonavox::AudioMelSpectrogram& frontEnd, double frequency, double sampleRate) {
    const auto tone = sineWave(frequency, sampleRate, static_cast<std::size_t>(sampleRate), 0.1f);
    const auto result = frontEnd.computeFlatTransposed(tone);
    // The mel values lie frame by frame, so band b of frame f is at f * bands + b.
    const std::size_t bands = result.mel.size() / result.numFrames;
    std::vector<double> energy(bands, 0.0);
    // The frames that see only the tone: away from the zero padding at both ends.
    for (int frame = result.melLength / 4; frame < 3 * result.melLength / 4; ++frame) {
        for (std::size_t band = 0; band < bands; ++band) energy[band] += result.mel[frame * bands + band];
    }
    // A sum ranks the bands as an average would; on a tie the lowest band wins.
    return static_cast<int>(std::max_element(energy.begin(), energy.end()) - energy.begin());
}

}  // namespace testsupport
