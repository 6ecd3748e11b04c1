#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace sonavox {

// The engine configuration of "tts.json".
struct Supertonic3Config {
    // The audio settings.
    struct AEConfig {
        std::int64_t sampleRate = 44100;
        std::int64_t baseChunkSize = 512;

        friend bool operator==(const AEConfig&, const AEConfig&) = default;
    };
    // The latent settings.
    struct TTLConfig {
        std::int64_t chunkCompressFactor = 6;
        std::int64_t latentDim = 24;

        friend bool operator==(const TTLConfig&, const TTLConfig&) = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    static const Supertonic3Config defaults;

    // Every key is required; a missing, null or mistyped value throws `DecodingError`. Other keys
    // are ignored.
    static Supertonic3Config fromJSON(const nlohmann::json& document);
    // Exactly the four keys.
    nlohmann::json toJSON() const;

    friend bool operator==(const Supertonic3Config&, const Supertonic3Config&) = default;
};

}  // namespace sonavox
