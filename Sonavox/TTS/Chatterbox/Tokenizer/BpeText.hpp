#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// What the grapheme and the byte-level tokenizers share: punctuation normalisation driven by a
// table, added-token matching under canonical equivalence, and ranked pair merging.
namespace sonavox::BpeText {

// Empty text -> the fixed sentence; a lower-case first character upper-cased; whitespace runs
// folded to single spaces; the replacements in order; trailing spaces removed; "." appended
// unless the last character is one of `enders`.
std::string puncNorm(std::string_view text, std::span<const std::pair<std::string_view, std::string_view>> replacements,
                     std::span<const std::string_view> enders);

// An added token, with its content in canonical composition and its character count.
struct AddedToken {
    std::string content;
    std::int64_t id;
    std::string composed;
    std::size_t characters;
};

// The (content, id) pairs as added tokens, stably sorted by character count, longest first.
std::vector<AddedToken> sortedAddedTokens(const std::vector<std::pair<std::string, std::int64_t>>& pairs);

// Cuts the added tokens out of a text, scanning character by character: at each character (or only
// at "[" when `onlyAtBracket`) the first token in list order whose content the next characters
// equal under canonical equivalence. The text between them goes to `onText`, never empty.
void splitAddedTokens(std::string_view text, const std::vector<AddedToken>& tokens, bool onlyAtBracket,
                      const std::function<void(std::string_view)>& onText, const std::function<void(std::int64_t)>& onAdded);

// Merges adjacent symbols by rank: the pair "left right" of lowest rank, leftmost on ties, one
// pair per pass, until no pair is ranked.
void mergeByRank(std::vector<std::string>& symbols, const std::unordered_map<std::string, std::int64_t>& mergeRank);

}  // namespace sonavox::BpeText
