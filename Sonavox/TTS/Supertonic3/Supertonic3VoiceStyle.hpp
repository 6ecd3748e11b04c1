#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sonavox {

// A voice style as the synthesizer consumes it: both style tensors flattened in row-major order,
// with their dims as read.
struct Supertonic3VoiceStyle {
    // The file name without its extension, e.g. "M1".
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Reads and checks a voice-style file: read and JSON errors throw `voiceStyleLoadFailed`, dims
    // other than [1, 50, 256] and [1, 8, 16] `voiceStyleShapeMismatch`. The number of values is
    // not checked against the dims here; the synthesizer does that when it builds its tensors.
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);

    friend bool operator==(const Supertonic3VoiceStyle&, const Supertonic3VoiceStyle&) = default;
};

}  // namespace sonavox
