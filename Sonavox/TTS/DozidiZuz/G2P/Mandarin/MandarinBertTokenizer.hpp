#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavox {

// The g2pW model's tokenizer: one token per character, ids from "vocab.txt" (a token's id is its
// zero-based line number).
class MandarinBertTokenizer {
public:
    class LoadError : public std::runtime_error {
    public:
        // "BERT vocab is missing required special token '" + token + "'".
        static LoadError missingSpecialToken(const std::string& token);

    private:
        using std::runtime_error::runtime_error;
    };

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        // The index in `inputIds` of each encoded character's token.
        std::vector<int> tokenPositionForChar;
        bool operator==(const Encoded&) const = default;
    };

    static constexpr int defaultMaxLength = 512;

    // Throws LoadError for the first of "[CLS]", "[SEP]", "[PAD]", "[UNK]" that is missing.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);
    // Lines end at LF, CR LF, CR and the other line breaks; an empty last line is no token, other
    // empty lines are the empty token; a repeated token keeps its last line. Read errors (missing,
    // not UTF-8) pass unchanged.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);
    static MandarinBertTokenizer parse(std::string_view text);

    // Keeps the first maxLength - 2 characters between [CLS] and [SEP], padded to maxLength.
    // maxLength must be at least 2.
    Encoded encode(const std::vector<std::string>& chars, int maxLength) const;

    const std::unordered_map<std::string, std::int32_t>& vocab() const { return vocab_; }
    std::int32_t clsId() const { return clsId_; }
    std::int32_t sepId() const { return sepId_; }
    std::int32_t padId() const { return padId_; }
    std::int32_t unkId() const { return unkId_; }

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

}  // namespace sonavox
