#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonavox {

// The constants of one multilingual cache-aware streaming model set: audio and mel geometry,
// chunk length, vocabulary and blank, decoder sizes, the encoder's cache shapes, the encoder
// prompts per language and the ids of the language-tag tokens. The built-in values describe the
// 1120 ms model; a directory's "metadata.json" replaces them.
struct NemotronMultilingualStreamingConfig {
    std::int64_t sampleRate = 16000;
    std::int64_t melFeatures = 128;
    std::int64_t chunkMelFrames = 112;
    std::int64_t chunkMs = 1120;
    // Mel frames carried from the end of one chunk to the front of the next.
    std::int64_t preEncodeCache = 9;
    // Mel frames the encoder takes per call.
    std::int64_t totalMelFrames = 121;
    std::int64_t vocabSize = 13087;
    std::int64_t blankIdx = 13087;
    std::int64_t encoderDim = 1024;
    std::int64_t decoderHidden = 640;
    std::int64_t decoderLayers = 2;
    std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
    std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    NemotronMultilingualStreamingConfig() = default;
    // Reads "metadata.json". A key is taken only when its value has exactly the field's type
    // (integral numbers; arrays of them; an object of them); anything else keeps the default.
    // Absent "chunk_ms" is ten times the file's chunk frames, absent "total_mel_frames" the chunk
    // frames plus 9, absent "blank_idx" the file's "vocab_size". Throws the file's read error,
    // the parser's error, or `ASRError::processingFailed("Invalid multilingual metadata.json
    // format")` when the top level is not an object.
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile);

    // The prompt of a language code: the code itself, then with "_" as "-", then as base-REGION
    // (en_us finds en-US), then its base lower-cased (EN-GB finds en); else the default.
    std::int64_t promptId(const std::optional<std::string_view>& language) const;

    // 16 kHz samples in one chunk.
    std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace sonavox
