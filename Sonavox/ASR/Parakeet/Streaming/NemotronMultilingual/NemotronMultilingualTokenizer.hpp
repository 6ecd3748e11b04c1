#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualDecoded.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace sonavox {

// The multilingual model's vocabulary: ordinary pieces and, mixed with them, language tags
// ("<de>"), whose ids the metadata lists. Decoding drops the tags from the text and reports the
// first one as the language.
class NemotronMultilingualTokenizer final {
public:
    // Throws what the piece vocabulary throws for `vocabPath`.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    // The text of the non-tag ids (runs of spaces made one) and the code of the first tag that
    // has a piece.
    NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    // The piece of `id` as the vocabulary stores it.
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }
    // The tag id whose piece is "<" + language + ">" (case-sensitive), among the tag ids.
    std::optional<std::int64_t> langTagTokenId(const std::string& language) const;

    // "<de>" gives "de"; anything not bracketed at both ends, or a lone "<", is returned as is.
    static std::string stripAngleBrackets(const std::string& text);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace sonavox
