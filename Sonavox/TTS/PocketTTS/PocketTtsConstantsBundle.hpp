#pragma once

#include <optional>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

namespace sonavox {

// A language pack's fixed tensors and tokenizer, as `PocketTtsConstantsLoader::load` reads them.
struct PocketTtsConstantsBundle {
    // The begin-of-sequence latent: 32 values.
    std::vector<float> bosEmbedding;
    // Rows of 1024 values, row r for token id r.
    std::vector<float> textEmbedTable;
    SentencePieceTokenizer tokenizer;
    // 1024 values fed before a cloned voice's prompt; absent in older packs.
    std::optional<std::vector<float>> bosBeforeVoice;
};

}  // namespace sonavox
