#pragma once

namespace sonavox {
class AudioMelSpectrogram;
}

namespace testsupport {

// The mel band that holds a pure tone: the band with the most energy, on average over the steady
// frames of one second of the tone at `sampleRate` run through `frontEnd` (centred frames). Coded
// fixtures that plant tones in audio find with it where a model reading the library's own mel
// features sees them.
int toneMelBand(sonavox::AudioMelSpectrogram& frontEnd, double frequency, double sampleRate = 16000);

}  // namespace testsupport
