#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace sonavox {

// The JSON document of a vocabulary file, as read and written.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;

    // "terms" is required; throws the JSON decoding error.
    static CustomVocabularyConfig fromJSON(const nlohmann::json& document);
    // "terms" and the optional keys whose values are present.
    nlohmann::json toJSON() const;
};

}  // namespace sonavox
