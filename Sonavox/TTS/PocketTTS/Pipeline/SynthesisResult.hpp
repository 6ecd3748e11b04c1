#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sonavox::PocketTtsSynthesizer {

// A whole text spoken at once.
struct SynthesisResult {
    // A WAV file of `samples` at 24 kHz: 16-bit, peak-normalised.
    std::vector<std::uint8_t> audio;
    // 24 kHz mono, post-processed when asked for.
    std::vector<float> samples;
    std::int64_t frameCount = 0;
    std::optional<std::int64_t> eosStep;
};

}  // namespace sonavox::PocketTtsSynthesizer
