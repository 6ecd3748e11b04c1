#pragma once

#include <string>

namespace sonavox::PocketTtsSynthesizer {

// A piece of the user's text that one synthesis pass speaks: cut from the cleaned text, not yet
// normalised.
struct TextChunk {
    std::string text;
    // True when the chunk continues a sentence that an earlier chunk began.
    bool isMidSentence = false;

    friend bool operator==(const TextChunk&, const TextChunk&) = default;
};

}  // namespace sonavox::PocketTtsSynthesizer
