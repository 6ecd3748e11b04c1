#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"

namespace sonavox {

// What the sliding-window manager reports for one decoded window.
struct SlidingWindowTranscriptionUpdate {
    // The window's own text, rescored when boosting is configured.
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    // The ids the window newly decoded.
    std::vector<std::int64_t> tokenIds;
    // One per new token, in seconds from the start of the stream.
    std::vector<TokenTiming> tokenTimings;
    // Terms that boosting detected; none without boosting.
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    // Replacement words that boosting applied; none when it applied none.
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    std::vector<std::string> tokens() const {
        std::vector<std::string> texts;
        texts.reserve(tokenTimings.size());
        for (const auto& timing : tokenTimings) texts.push_back(timing.token);
        return texts;
    }

    bool operator==(const SlidingWindowTranscriptionUpdate&) const = default;
};

}  // namespace sonavox
