#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavox {

// Encodes float samples as a complete WAV file: 16-bit PCM, one channel, 44-byte header.
namespace AudioWAV {

// Samples are clipped to [-1, 1] and scaled by 32767 (NaN encodes as 0); with `normalize`, they are
// first divided by the peak magnitude when it is above 0. Throws std::length_error when the rate or
// the data size do not fit the format's 32-bit fields.
std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize);

}  // namespace AudioWAV
}  // namespace sonavox
