#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sonavox {

// The multilingual engine's embedding tables, read from "tables/tables.safetensors", with the
// Nano engine's tables and the voice kept in the same kind of file.
struct ChatterboxTables {
    // A row-major float matrix: rows x cols values.
    struct Table {
        std::int64_t rows = 0;
        std::int64_t cols = 0;
        std::vector<float> values;

        // The first value of row `index`.
        const float* row(std::int64_t index) const { return values.data() + index * cols; }
    };

    // A voice: conditioning rows, the prompt's speech tokens, its mel features and the speaker embedding.
    struct Direz {
        Table condEmb;
        std::vector<std::int32_t> promptTokens;
        Table promptFeat;
        std::vector<float> embedding;
    };

    // The Nano engine's tables; its file has no position tables.
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    Table textEmb;
    Table speechEmb;
    Table textPos;
    Table speechPos;

    // "text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb" in this order. Every defect of the
    // file is ChatterboxError (malformedAsset); read and JSON parser errors pass unchanged.
    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    // "text_emb" and "speech_emb" of a Nano tables file.
    static Nano loadNano(const std::filesystem::path& tablesURL);
    // "t3_cond_emb", "prompt_feat", "prompt_token" (I32) and "embedding" in this order.
    static Direz loadVoice(const std::filesystem::path& voiceURL);
    // The multilingual widths and row counts, tables first, then the voice.
    static void validate(const ChatterboxTables& tables, const Direz& voice);
    // The voice rules of both engines: `condEmb` `hiddenSize` wide, `promptFeat` 80 wide with at
    // most 1000 rows, two per prompt token, and 192 embedding values.
    static void validateVoice(const Direz& voice, std::int64_t hiddenSize);
};

}  // namespace sonavox
