#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Sonavox/TTS/Chatterbox/Tokenizer/BpeText.hpp"
#include "platform/Foundation/RegularExpression.hpp"

namespace sonavox {

// The multilingual engine's grapheme-level BPE tokenizer: lower-cased, compatibility-decomposed
// text merged scalar by scalar by rank, read from the hub's tokenizer JSON. Immutable after
// construction; one instance is shared by every synthesis.
class ChatterboxTokenizer {
public:
    // Reads "model"."vocab", "model"."merges" and "added_tokens". ChatterboxError (malformedAsset)
    // for a file that is no tokenizer; read and JSON parser errors pass unchanged.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // Every id, added tokens' and "[UNK]"'s included, must address a row of the text embedding table.
    void validate(std::int64_t embeddingRows) const;

    // The ids of "[" + code + "]" followed by the text; never empty.
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

    // Punctuation and spacing as the model was trained on: a capital first letter, single spaces,
    // a sentence ender at the end.
    static std::string puncNorm(std::string_view text);

    std::int64_t unkId() const { return unkId_; }
    // Longest first; equal lengths in file order.
    const std::vector<BpeText::AddedToken>& addedTokens() const { return addedTokens_; }

private:
    void bpe(std::string_view piece, std::vector<std::int64_t>& ids) const;

    // In file order, for validation; `lookup_` answers encoding.
    std::vector<std::pair<std::string, std::int64_t>> vocab_;
    std::unordered_map<std::string, std::int64_t> lookup_;
    std::vector<BpeText::AddedToken> addedTokens_;
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    std::int64_t unkId_ = 1;
    platform::foundation::RegularExpression splitRegex_;
};

}  // namespace sonavox
