#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"

namespace sonavox {

// One word with its time span in seconds.
struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;

    bool operator==(const WordTiming&) const = default;
};

void to_json(nlohmann::ordered_json& json, const WordTiming& timing);
void from_json(const nlohmann::json& json, WordTiming& timing);

// Groups token timings into words: a token starting with the word-boundary marker or a space
// opens a word, any other token joins the word before it; "<blank>", "<pad>" and empty tokens
// are skipped.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

}  // namespace sonavox
