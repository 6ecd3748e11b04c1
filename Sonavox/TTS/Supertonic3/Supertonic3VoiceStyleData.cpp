/*
 * Converts a voice-style document between JSON and nested vectors. Reading goes down through
 * `array`, used once per nesting level, with `matrix` and `row` as the readers of the inner two;
 * writing walks the same levels with plain loops. Nothing here compares the nesting with `dims`,
 * so rows of unequal length are accepted and kept.
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace decoding = platform::foundation::JSONDecoding;

template <typename Element, typename Read>
std::vector<Element> array(const nlohmann::json& value, Read read) {
    std::vector<Element> result;
    const auto& elements = decoding::decodeArray(value);
    result.reserve(elements.size());
    for (const auto& element : elements) result.push_back(read(element));
    return result;
}

std::vector<float> row(const nlohmann::json& value) { return array<float>(value, decoding::decodeFloat); }

std::vector<std::vector<float>> matrix(const nlohmann::json& value) {
    return array<std::vector<float>>(value, row);
}

}  // namespace

// The members are read in the order data, dims, type, so when several keys are bad the first of
// them decides the error.
Supertonic3VoiceStyleData::Component Supertonic3VoiceStyleData::Component::fromJSON(const nlohmann::json& document) {
    decoding::decodeObject(document);
    return {.data = array<std::vector<std::vector<float>>>(decoding::requiredValue(document, "data"), matrix),
            .dims = array<std::int64_t>(decoding::requiredValue(document, "dims"), decoding::decodeInteger),
            .type = decoding::decodeString(decoding::requiredValue(document, "type"))};
}

nlohmann::json Supertonic3VoiceStyleData::Component::toJSON() const {
    // Made an array explicitly, so that an empty tensor is written as [] and not as null.
    auto values = nlohmann::json::array();
    for (const auto& outer : data) {
        auto rows = nlohmann::json::array();
        for (const auto& inner : outer) {
            auto numbers = nlohmann::json::array();
            // A JSON number is held as a double, and plain widening would write 0.1f as
            // 0.10000000149011612.
            for (const float value : inner) numbers.push_back(platform::foundation::shortestDecimalDouble(value));
            rows.push_back(std::move(numbers));
        }
        values.push_back(std::move(rows));
    }
    return {{"data", std::move(values)}, {"dims", dims}, {"type", type}};
}

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::fromJSON(const nlohmann::json& document) {
    decoding::decodeObject(document);
    return {.styleTtl = Component::fromJSON(decoding::requiredValue(document, "style_ttl")),
            .styleDp = Component::fromJSON(decoding::requiredValue(document, "style_dp"))};
}

nlohmann::json Supertonic3VoiceStyleData::toJSON() const {
    return {{"style_ttl", styleTtl.toJSON()}, {"style_dp", styleDp.toJSON()}};
}

}  // namespace sonavox
