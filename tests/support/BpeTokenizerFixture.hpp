#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// How `writeBpeTokenizer` lays out the parts that tokenizer files write in more than one way.
struct BpeTokenizerLayout {
    // Each merge as the array ["left", "right"] instead of the string "left right".
    bool mergesAsPairs = false;
    // A "Split" pre-tokenizer with this regular expression...
    std::optional<std::string> splitPattern;
    // ...given inside a "Sequence" pre-tokenizer's "pretokenizers", after a "ByteLevel" one.
    bool splitInSequence = false;
    // No "added_tokens" list at all.
    bool withoutAddedTokens = false;
};

// Writes folder/"tokenizer.json": a BPE model whose vocabulary gives each piece its position as
// id, with the merge rules and the added tokens as content and id.
void writeBpeTokenizer(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                       const std::vector<std::pair<std::string, std::string>>& merges,
                       const std::vector<std::pair<std::string, std::int64_t>>& addedTokens = {},
                       const BpeTokenizerLayout& layout = {});

}  // namespace testsupport
