#pragma once

#include <span>

namespace sonavox {

// Cleans up synthesised speech in place, in single precision: rumble removal, de-essing and
// smoothing of the highest frequencies.
namespace AudioPostProcessor {

// The 80 Hz high-pass; a 6 kHz shelf of `deEssAmount` dB when that is negative; the 10 kHz
// low-pass when `smoothing`.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);
// First-order high-pass; the first sample is kept.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
// Second-order high shelf (slope 1); a negative `reductionDb` lowers everything above the cutoff.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
// First-order low-pass; the first sample is kept.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

}  // namespace AudioPostProcessor

}  // namespace sonavox
