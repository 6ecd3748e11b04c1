#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sonavox {

// The content of a voice-style file: the text encoder's and the duration predictor's style.
struct Supertonic3VoiceStyleData {
    // One style tensor: its values nested by three dims, its shape and a type label.
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        std::string type;

        // Every key is required; throws `DecodingError`.
        static Component fromJSON(const nlohmann::json& document);
        nlohmann::json toJSON() const;

        friend bool operator==(const Component&, const Component&) = default;
    };

    Component styleTtl;
    Component styleDp;

    // Both keys are required; throws `DecodingError`.
    static Supertonic3VoiceStyleData fromJSON(const nlohmann::json& document);
    nlohmann::json toJSON() const;

    friend bool operator==(const Supertonic3VoiceStyleData&, const Supertonic3VoiceStyleData&) = default;
};

}  // namespace sonavox
