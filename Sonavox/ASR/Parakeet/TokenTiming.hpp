#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sonavox {

// One emitted token with its time span in seconds.
struct TokenTiming {
    // The token's text; this engine writes the vocabulary piece with every word-boundary marker
    // replaced by a space, so a leading space starts a word.
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;

    bool operator==(const TokenTiming&) const = default;
};

void to_json(nlohmann::ordered_json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);

}  // namespace sonavox
