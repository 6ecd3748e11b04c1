#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sonavox {

// One SenseVoice transcription: the text without tags, the detected language and every tag.
struct SenseVoiceTranscription {
    // Tags removed, spaces and tabs trimmed at both ends.
    std::string text;
    // The first tag naming a language ("zh", "en", "yue", "ja", "ko", "nospeech"); else the first
    // tag; absent without tags.
    std::optional<std::string> language;
    // The name inside every tag ("<|name|>"), in order of appearance.
    std::vector<std::string> tags;

    bool operator==(const SenseVoiceTranscription&) const = default;
};

}  // namespace sonavox
