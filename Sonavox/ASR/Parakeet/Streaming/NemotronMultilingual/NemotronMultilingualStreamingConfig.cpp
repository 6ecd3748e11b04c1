/*
 * Loads a streaming model's constants from a JSON document and picks the encoder prompt for a
 * language. The constructor reads key by key through helpers that return nothing for an absent or
 * unusable value, whereupon a default takes over. Some defaults derive from fields assigned
 * earlier, so the order of the assignments matters. The prompt lookup then searches the loaded
 * table with ever looser spellings of the code.
 */
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace sonavox {
namespace {

using platform::foundation::JSONDecoding::exactInteger;
using platform::foundation::JSONDecoding::exactIntegers;

std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : exactInteger(*found);
}

std::optional<std::vector<std::int64_t>> integers(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? std::nullopt : exactIntegers(*found);
}

// One value that is not an exact integer rejects the whole table, so the caller keeps its current
// one rather than a partial mix. An empty object counts as a valid table and does replace it.
std::optional<std::map<std::string, std::int64_t>> prompts(const nlohmann::json& object) {
    const auto found = object.find("prompt_dictionary");
    if (found == object.end() || !found->is_object()) return std::nullopt;
    std::map<std::string, std::int64_t> table;
    for (const auto& [code, value] : found->items()) {
        const auto id = exactInteger(value);
        if (!id) return std::nullopt;
        table.emplace(code, *id);
    }
    return table;
}

}  // namespace

NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile) {
    const auto document = nlohmann::json::parse(platform::foundation::readData(metadataFile));
    if (!document.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
    chunkMelFrames = integer(document, "chunk_mel_frames").value_or(112);
    sampleRate = integer(document, "sample_rate").value_or(16000);
    melFeatures = integer(document, "mel_features").value_or(128);
    // Needs `chunkMelFrames` from above: a file giving only 56 chunk frames gets 560 ms here and
    // 56 + 9 = 65 total frames below.
    chunkMs = integer(document, "chunk_ms").value_or(chunkMelFrames * 10);
    preEncodeCache = integer(document, "pre_encode_cache").value_or(9);
    totalMelFrames = integer(document, "total_mel_frames").value_or(chunkMelFrames + 9);
    vocabSize = integer(document, "vocab_size").value_or(13087);
    // With only a "vocab_size" of 5000 in the file the blank becomes 5000, not the built-in 13087,
    // so the two stay in step.
    blankIdx = integer(document, "blank_idx").value_or(integer(document, "vocab_size").value_or(13087));
    encoderDim = integer(document, "encoder_dim").value_or(1024);
    decoderHidden = integer(document, "decoder_hidden").value_or(640);
    decoderLayers = integer(document, "decoder_layers").value_or(2);
    cacheChannelShape = integers(document, "cache_channel_shape").value_or(cacheChannelShape);
    cacheTimeShape = integers(document, "cache_time_shape").value_or(cacheTimeShape);
    numPrompts = integer(document, "num_prompts").value_or(128);
    defaultPromptId = integer(document, "default_prompt_id").value_or(101);
    promptDictionary = prompts(document).value_or(promptDictionary);
    if (const auto tags = integers(document, "lang_tag_token_ids")) langTagTokenIds = {tags->begin(), tags->end()};
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string_view>& language) const {
    if (!language || language->empty()) return defaultPromptId;
    const auto lookUp = [&](const std::string& code) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(code);
        return found == promptDictionary.end() ? std::nullopt : std::optional(found->second);
    };
    if (const auto id = lookUp(std::string(*language))) return *id;
    std::string normalised(*language);
    std::replace(normalised.begin(), normalised.end(), '_', '-');
    if (const auto id = lookUp(normalised)) return *id;
    // Split at the first "-" only, empty pieces dropped.
    std::vector<std::string> pieces;
    // "EN_us" is "EN-us" by now and splits into "EN" and "us", which finds "en-US", then "en".
    // "zh-hans-cn" splits into "zh" and "hans-cn", so it tries "zh-HANS-CN", then "zh".
    const auto dash = normalised.find('-');
    for (auto piece : {normalised.substr(0, dash), dash == std::string::npos ? std::string() : normalised.substr(dash + 1)}) {
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    using platform::foundation::lowercased;
    using platform::foundation::uppercased;
    if (pieces.size() == 2) {
        if (const auto id = lookUp(lowercased(pieces[0]) + "-" + uppercased(pieces[1]))) return *id;
    }
    // A code such as "-us" leaves one piece, which is looked up as a base; a lone "-" leaves none
    // and falls through to the default.
    if (!pieces.empty()) {
        if (const auto id = lookUp(lowercased(pieces[0]))) return *id;
    }
    return defaultPromptId;
}

}  // namespace sonavox
