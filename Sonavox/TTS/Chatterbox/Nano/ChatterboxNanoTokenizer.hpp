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

// The Nano engine's byte-level BPE tokenizer of the GPT-2 kind: added tokens cut out first, the
// rest split by the GPT-2 pattern, mapped byte by byte to the GPT-2 alphabet and merged by rank.
// Immutable after construction; one instance is shared by every synthesis.
class ChatterboxNanoTokenizer {
public:
    // "vocab.json" and "added_tokens.json" (objects of integer ids) and "merges.txt". ChatterboxError
    // (malformedAsset) for a file that is not an object or holds a non-integer id; read and JSON
    // parser errors pass unchanged.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);

    // Every vocabulary and added-token id must address a row of the text embedding table.
    void validate(std::int64_t embeddingRows) const;

    // The text's ids; symbols missing from the vocabulary are dropped.
    std::vector<std::int64_t> encode(std::string_view text) const;

    // Punctuation and spacing before encoding; a text that folds to nothing stays empty.
    static std::string puncNorm(std::string_view text);

    // Longest first; equal lengths in file order.
    const std::vector<BpeText::AddedToken>& addedTokens() const { return addedTokens_; }

private:

    // In file order, for validation; `lookup_` answers encoding.
    std::vector<std::pair<std::string, std::int64_t>> vocab_;
    std::unordered_map<std::string, std::int64_t> lookup_;
    std::vector<BpeText::AddedToken> addedTokens_;
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    platform::foundation::RegularExpression splitRegex_;
};

}  // namespace sonavox
