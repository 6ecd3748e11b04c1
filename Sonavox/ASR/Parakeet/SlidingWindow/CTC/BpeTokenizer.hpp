#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonavox {

// A byte-pair-encoding tokenizer read from the BPE subset of a "tokenizer.json": the model's
// vocabulary and merge rules and the top-level added tokens. Immutable once loaded.
class BpeTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Case { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

        static Error fileNotFound(const std::filesystem::path& url);
        static Error invalidJSON(const std::string& description);
        static Error missingField(const std::string& path);
        static Error unsupportedTokenizerType(const std::string& type);

        Case errorCase() const { return case_; }

    private:
        Error(Case errorCase, const std::string& message) : std::runtime_error(message), case_(errorCase) {}
        Case case_;
    };

    // Reads "tokenizer.json" in `directory`; throws `Error`, the file-reading error or the JSON
    // parse error.
    static BpeTokenizer load(const std::filesystem::path& directory);

    // Lower-cases, applies NFKC, marks spaces with U+2581 (and the start, when asked), then merges
    // the characters by rank. `addSpecialTokens` inserts nothing.
    std::vector<std::int64_t> encode(const std::string& text, bool addSpecialTokens = false,
                                     bool prependWordBoundary = false) const;

    const std::unordered_map<std::string, std::int64_t>& vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const { return addedTokens_; }

private:
    BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                 std::vector<std::pair<std::string, std::string>> merges,
                 std::unordered_map<std::string, std::int64_t> addedTokens);

    std::int64_t id(const std::string& symbol) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // The first position of each rule.
    std::map<std::pair<std::string, std::string>, size_t> ranks_;
};

}  // namespace sonavox
