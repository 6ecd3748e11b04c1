/*
 * Converts a vocabulary document between JSON and its struct, key by key. Reading and writing must
 * use the same key names, and absent optional values stay absent both ways, so that defaults are
 * left to whoever uses the struct.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace decoding = platform::foundation::JSONDecoding;

}  // namespace

CustomVocabularyConfig CustomVocabularyConfig::fromJSON(const nlohmann::json& document) {
    decoding::decodeObject(document);
    CustomVocabularyConfig config;
    config.alpha = decoding::optionalFloat(document, "alpha");
    // One term that fails to decode fails the whole document; no partial list is returned.
    for (const auto& term : decoding::decodeArray(decoding::requiredValue(document, "terms"))) {
        config.terms.push_back(CustomVocabularyTerm::fromJSON(term));
    }
    config.minCtcScore = decoding::optionalFloat(document, "minCtcScore");
    config.minSimilarity = decoding::optionalFloat(document, "minSimilarity");
    config.minCombinedConfidence = decoding::optionalFloat(document, "minCombinedConfidence");
    if (const auto length = decoding::optionalValue(document, "minTermLength")) {
        config.minTermLength = decoding::decodeInteger(length->get());
    }
    return config;
}

nlohmann::json CustomVocabularyConfig::toJSON() const {
    using platform::foundation::shortestDecimalDouble;
    // Written even when there are no terms, because `fromJSON` requires the key.
    nlohmann::json document = {{"terms", nlohmann::json::array()}};
    for (const auto& term : terms) document["terms"].push_back(term.toJSON());
    // A float widened directly would show its binary rounding in the file: 0.1f would appear as
    // 0.10000000149011612.
    if (alpha) document["alpha"] = shortestDecimalDouble(*alpha);
    if (minCtcScore) document["minCtcScore"] = shortestDecimalDouble(*minCtcScore);
    if (minSimilarity) document["minSimilarity"] = shortestDecimalDouble(*minSimilarity);
    if (minCombinedConfidence) document["minCombinedConfidence"] = shortestDecimalDouble(*minCombinedConfidence);
    if (minTermLength) document["minTermLength"] = *minTermLength;
    return document;
}

}  // namespace sonavox
