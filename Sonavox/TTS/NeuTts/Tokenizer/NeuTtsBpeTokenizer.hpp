#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Foundation/RegularExpression.hpp"

namespace sonavox {

// The NeuTTS language model's byte-level BPE tokenizer, read from its "tokenizer.json": text split
// by the file's pattern (or the GPT-2 one), each piece's UTF-8 bytes mapped to the GPT-2 byte
// alphabet and merged by rank. Text only goes in: special tokens are looked up in the tables, never
// recognised in the text. Immutable after construction; one instance may be shared by any threads.
class NeuTtsBpeTokenizer {
public:
    class TokenizerError : public std::runtime_error {
    public:
        enum class Case { malformedTokenizerJson };

        static TokenizerError malformedTokenizerJson(const std::string& message);

        Case errorCase() const { return Case::malformedTokenizerJson; }
        const std::string& message() const { return message_; }

    private:
        explicit TokenizerError(const std::string& message);
        std::string message_;
    };

    // Reads "model"."vocab", "model"."merges", "added_tokens" and the "Split" pattern of
    // "pre_tokenizer". TokenizerError for a file of the wrong shape; the read error, the JSON
    // parser's error and the regular expression's error of a bad pattern pass unchanged.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // The ids of the text's symbols; symbols missing from the vocabulary are dropped.
    std::vector<std::int64_t> encode(std::string_view text) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }

private:
    // What the file gives, read in the order in which its faults are reported.
    struct Contents;
    explicit NeuTtsBpeTokenizer(Contents contents);

    // One GPT-2 alphabet character per UTF-8 byte.
    static std::vector<std::string> mapBytes(std::string_view piece);

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // "left right" to the merge's position in the file's list.
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    platform::foundation::RegularExpression splitRegex_;
};

}  // namespace sonavox
