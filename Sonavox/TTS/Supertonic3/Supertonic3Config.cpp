/*
 * Converts the engine configuration between its struct and nested JSON, with the audio values
 * under "ae" and the latent values under "ttl". Reading and writing spell the same key names
 * separately, so a renamed key must change in both for a written configuration to read back equal.
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3Config.hpp"

#include <nlohmann/json.hpp>

#include "platform/Foundation/JSONDecoding.hpp"

namespace sonavox {
namespace {

namespace decoding = platform::foundation::JSONDecoding;

std::int64_t integer(const nlohmann::json& object, const char* key) {
    return decoding::decodeInteger(decoding::requiredValue(object, key));
}

const nlohmann::json& object(const nlohmann::json& parent, const char* key) {
    return decoding::decodeObject(decoding::requiredValue(parent, key));
}

}  // namespace

const Supertonic3Config Supertonic3Config::defaults{};

Supertonic3Config Supertonic3Config::fromJSON(const nlohmann::json& document) {
    // The result is not used; the call refuses a document that is not an object before keys are
    // looked up in it.
    decoding::decodeObject(document);
    const auto& ae = object(document, "ae");
    const auto& ttl = object(document, "ttl");
    return {.ae = {.sampleRate = integer(ae, "sample_rate"), .baseChunkSize = integer(ae, "base_chunk_size")},
            .ttl = {.chunkCompressFactor = integer(ttl, "chunk_compress_factor"), .latentDim = integer(ttl, "latent_dim")}};
}

nlohmann::json Supertonic3Config::toJSON() const {
    return {{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
            {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
}

}  // namespace sonavox
