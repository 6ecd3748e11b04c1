#pragma once

#include <string>

namespace parlanto::core {

// One recognised word; times are seconds from the start of the session.
struct TranscriptWord {
    std::string text;
    double start = 0;
    double end = 0;

    bool operator==(const TranscriptWord&) const = default;
};

}  // namespace parlanto::core
