#pragma once

#include <array>

namespace testsupport {

// The band of the library's 16 kHz log-mel front end (FFT 512, hop 160, Hann window of 400,
// Slaney filters from 0 to 8 kHz) in which a steady tone of `frequency` Hz is strongest, found by
// running that front end on the tone.
int melBandOfTone(double frequency, int nMels = 128);

// The bands of CodedSpeech's 18 tones (the pilot, then bits 0-16) at 128 mels, computed once.
const std::array<int, 18>& codedToneBands();

}  // namespace testsupport
