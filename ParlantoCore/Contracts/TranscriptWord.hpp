#pragma once

#include <string>

namespace parlanto::core {

// One recognised word; times are seconds from the start of the session.
struct TranscriptWord {
    std::string text;
    double start = 0;
    double end = 0;
    // The word's first piece starts no word: it goes on from audio before the transcribed window.
    bool continued = false;

    bool operator==(const TranscriptWord&) const = default;
};

}  // namespace parlanto::core
