#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sonavox {

// One custom term: its canonical spelling, with optional aliases, token sequences and settings.
class CustomVocabularyTerm {
public:
    // A present `minSimilarity` is clamped to 0...1 (not a number becomes 0).
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    // Reads a term object ("text" required; "weight", "aliases", "tokenIds", "ctcTokenIds",
    // "minSimilarity" optional, null counting as absent); throws the JSON decoding error.
    static CustomVocabularyTerm fromJSON(const nlohmann::json& object);
    // Writes "text" and the optional keys whose values are present.
    nlohmann::json toJSON() const;

    const std::string& text() const { return text_; }
    const std::optional<float>& weight() const { return weight_; }
    const std::optional<std::vector<std::string>>& aliases() const { return aliases_; }
    const std::optional<std::vector<std::int64_t>>& tokenIds() const { return tokenIds_; }
    const std::optional<std::vector<std::int64_t>>& ctcTokenIds() const { return ctcTokenIds_; }
    const std::optional<float>& minSimilarity() const { return minSimilarity_; }
    // `text` under full Unicode lower-casing.
    const std::string& textLowercased() const { return textLowercased_; }

    bool operator==(const CustomVocabularyTerm&) const = default;

private:
    std::string text_;
    std::optional<float> weight_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<std::int64_t>> tokenIds_;
    std::optional<std::vector<std::int64_t>> ctcTokenIds_;
    std::optional<float> minSimilarity_;
    std::string textLowercased_;
};

}  // namespace sonavox
