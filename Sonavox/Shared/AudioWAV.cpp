/*
 * Builds a whole WAV file in one byte vector: the limits are checked first, then header and
 * samples are appended in file order. Integers are split by shifts, low byte first, so the host's
 * byte order does not matter.
 */
#include "Sonavox/Shared/AudioWAV.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sonavox::AudioWAV {
namespace {

// The array length of 5 admits only four-character tags; the terminating null is left out.
void appendText(std::vector<std::uint8_t>& bytes, const char (&text)[5]) { bytes.insert(bytes.end(), text, text + 4); }

void appendUInt16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendUInt32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// NaN goes first, since converting it to an integer is undefined. The cast truncates toward zero:
// 0.5 gives 16383, and -1 or less gives -32767.
std::int16_t pcm16(float sample) {
    if (std::isnan(sample)) return 0;
    if (sample >= 1.0f) return 32767;
    return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

}  // namespace

std::vector<std::uint8_t> data(std::span<const float> samples, double sampleRate, bool normalize) {
    constexpr double uint32Limit = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t dataSize = std::uint64_t{samples.size()} * 2;
    // 36 is the 44-byte header less the 8 bytes of the RIFF tag and its size field.
    if (dataSize + 36 > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("WAV data of " + std::to_string(samples.size()) + " samples exceeds 4 GiB");
    }
    // The negated comparisons also reject NaN. The doubled rate is tested because the
    // bytes-per-second field holds it.
    if (!(sampleRate >= 0) || !(sampleRate * 2 < uint32Limit + 1)) {
        throw std::length_error("WAV sample rate " + std::to_string(sampleRate) + " does not fit the header");
    }

    float peak = 0;
    for (const float sample : samples) peak = std::max(peak, std::fabs(sample));  // NaN never wins
    if (samples.empty()) peak = 1;
    // Silence has a peak of 0 and keeps scale 1, which avoids 0/0.
    const float scale = normalize && peak > 0 ? peak : 1;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(44 + dataSize);
    appendText(bytes, "RIFF");
    appendUInt32(bytes, static_cast<std::uint32_t>(dataSize + 36));
    appendText(bytes, "WAVE");
    appendText(bytes, "fmt ");
    appendUInt32(bytes, 16);
    appendUInt16(bytes, 1);
    appendUInt16(bytes, 1);
    appendUInt32(bytes, static_cast<std::uint32_t>(sampleRate));
    appendUInt32(bytes, static_cast<std::uint32_t>(sampleRate * 2));
    appendUInt16(bytes, 2);
    appendUInt16(bytes, 16);
    appendText(bytes, "data");
    appendUInt32(bytes, static_cast<std::uint32_t>(dataSize));
    for (const float sample : samples) {
        appendUInt16(bytes, static_cast<std::uint16_t>(pcm16(sample / scale)));
    }
    return bytes;
}

}  // namespace sonavox::AudioWAV
