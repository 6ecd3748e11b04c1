/*
 * Reads the model's metadata into the config, key by key, through two helpers that return a
 * fallback instead of throwing on an absent or unusable value. Only an unreadable file, invalid
 * JSON or a top level that is not an object stops construction.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace sonavox {
namespace {

using platform::foundation::JSONDecoding::exactInteger;

std::int64_t integer(const nlohmann::json& object, const char* key, std::int64_t fallback) {
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    return exactInteger(*found).value_or(fallback);
}

// One element that is not an exact integer discards the whole array, so file and fallback
// dimensions are never mixed. An empty array is valid and gives an empty shape.
std::vector<std::int64_t> shape(const nlohmann::json& object, const char* key, std::vector<std::int64_t> fallback) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return fallback;
    std::vector<std::int64_t> dimensions;
    for (const auto& element : *found) {
        const auto dimension = exactInteger(element);
        if (!dimension) return fallback;
        dimensions.push_back(*dimension);
    }
    return dimensions;
}

}  // namespace

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& metadataFile) {
    const auto document = nlohmann::json::parse(platform::foundation::readData(metadataFile));
    if (!document.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");
    sampleRate = integer(document, "sample_rate", 16000);
    melFeatures = integer(document, "mel_features", 128);
    // Keys are read independently and nothing is derived. The fallbacks agree with each other, 112
    // + 9 = 121 total frames, but a file that changes one of these must give the others too.
    chunkMelFrames = integer(document, "chunk_mel_frames", 112);
    chunkMs = integer(document, "chunk_ms", 1120);
    preEncodeCache = integer(document, "pre_encode_cache", 9);
    totalMelFrames = integer(document, "total_mel_frames", 121);
    vocabSize = integer(document, "vocab_size", 1024);
    // The fallback equals vocab_size, the first index after tokens 0 to 1023.
    blankIdx = integer(document, "blank_idx", 1024);
    encoderDim = integer(document, "encoder_dim", 1024);
    decoderHidden = integer(document, "decoder_hidden", 640);
    decoderLayers = integer(document, "decoder_layers", 2);
    cacheChannelShape = shape(document, "cache_channel_shape", {1, 24, 70, 1024});
    cacheTimeShape = shape(document, "cache_time_shape", {1, 24, 1024, 8});
}

}  // namespace sonavox
