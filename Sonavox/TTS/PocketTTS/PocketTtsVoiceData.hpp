#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceCacheSnapshot.hpp"

namespace sonavox {

// A voice to speak with: a built-in voice has an empty prompt and a cache snapshot; a cloned voice
// has `promptLength` conditioning frames of 1024 values and no snapshot.
struct PocketTtsVoiceData {
    std::vector<float> audioPrompt;
    std::int64_t promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;

    friend bool operator==(const PocketTtsVoiceData&, const PocketTtsVoiceData&) = default;
};

}  // namespace sonavox
