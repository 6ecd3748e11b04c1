/*
 * Builds one vocabulary term, either straight from values or from a JSON object, and writes it
 * back to JSON. Both ways in end at the same constructor, which limits the similarity minimum and
 * stores the lower-cased text, so terms read from a file obey the same rules as terms made in
 * code. An optional value that was not given stays absent throughout, which keeps it distinct from
 * an empty list.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace decoding = platform::foundation::JSONDecoding;

// NaN needs its own test: std::clamp would hand it back unchanged, and a NaN minimum makes every
// "similarity >= minimum" comparison false. 1.7 becomes 1.0 and -0.2 becomes 0.0.
std::optional<float> clamped(std::optional<float> similarity) {
    if (!similarity) return std::nullopt;
    if (std::isnan(*similarity)) return 0.0f;
    return std::clamp(*similarity, 0.0f, 1.0f);
}

std::optional<std::vector<std::int64_t>> optionalIntegers(const nlohmann::json& object, const std::string& key) {
    const auto value = decoding::optionalValue(object, key);
    if (!value) return std::nullopt;
    std::vector<std::int64_t> ids;
    for (const auto& element : decoding::decodeArray(value->get())) ids.push_back(decoding::decodeInteger(element));
    return ids;
}

std::optional<std::vector<std::string>> optionalStrings(const nlohmann::json& object, const std::string& key) {
    const auto value = decoding::optionalValue(object, key);
    if (!value) return std::nullopt;
    std::vector<std::string> strings;
    for (const auto& element : decoding::decodeArray(value->get())) strings.push_back(decoding::decodeString(element));
    return strings;
}

}  // namespace

// The lower-casing reads the member text_, not the parameter, which has been moved from by then.
// This relies on text_ being declared before textLowercased_.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text_(std::move(text)),
      weight_(weight),
      aliases_(std::move(aliases)),
      tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)),
      minSimilarity_(clamped(minSimilarity)),
      textLowercased_(platform::foundation::lowercased(text_)) {}

CustomVocabularyTerm CustomVocabularyTerm::fromJSON(const nlohmann::json& object) {
    decoding::decodeObject(object);
    // The arguments are evaluated in no fixed order, so which error an object with several bad
    // keys reports is not determined.
    return CustomVocabularyTerm(decoding::decodeString(decoding::requiredValue(object, "text")),
                                decoding::optionalFloat(object, "weight"), optionalStrings(object, "aliases"),
                                optionalIntegers(object, "tokenIds"), optionalIntegers(object, "ctcTokenIds"),
                                decoding::optionalFloat(object, "minSimilarity"));
}

nlohmann::json CustomVocabularyTerm::toJSON() const {
    nlohmann::json object = {{"text", text_}};
    // Assigning the float directly would widen it to double, and 0.1f would be written as
    // 0.10000000149011612.
    if (weight_) object["weight"] = platform::foundation::shortestDecimalDouble(*weight_);
    if (aliases_) object["aliases"] = *aliases_;
    if (tokenIds_) object["tokenIds"] = *tokenIds_;
    if (ctcTokenIds_) object["ctcTokenIds"] = *ctcTokenIds_;
    if (minSimilarity_) object["minSimilarity"] = platform::foundation::shortestDecimalDouble(*minSimilarity_);
    return object;
}

}  // namespace sonavox
