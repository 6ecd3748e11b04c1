#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonavox {

// Maps the ids of a SentencePiece-style vocabulary back to text. The vocabulary file is a JSON
// object from id (as text) to piece; keys that are not decimal integers play no part in lookup.
class Tokenizer final {
public:
    // Throws the file's read error, the JSON parser's error, or
    // `platform::foundation::DecodingError` when the top level is not an object of strings.
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // The pieces of the known ids concatenated, word-start markers turned into spaces, and
    // whitespace trimmed at both ends.
    std::string decode(const std::vector<std::int64_t>& ids) const;
    // `piece` with its word-start markers turned into spaces, untrimmed.
    static std::string spaced(std::string piece);
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

    const std::unordered_map<std::string, std::string>& vocab() const { return vocab_; }
    const std::unordered_map<std::int64_t, std::string>& vocabulary() const { return idToToken_; }

private:
    std::unordered_map<std::string, std::string> vocab_;
    std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace sonavox
