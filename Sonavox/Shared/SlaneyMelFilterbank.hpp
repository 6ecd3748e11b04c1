#pragma once

#include <vector>

namespace sonavox {

// The Slaney mel filter bank: nMels triangular rows of nFFT / 2 + 1 weights between fMin and fMax on
// the Slaney scale (linear below 1 kHz, logarithmic above), each normalised to unit area.
std::vector<std::vector<float>> slaneyMelFilterbank(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

}  // namespace sonavox
