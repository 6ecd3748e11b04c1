#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Writes folder/"tokenizer.json": a BPE model whose vocabulary gives each piece its position as
// id, with the merge rules as "left right" strings and the added tokens as content and id.
void writeBpeTokenizer(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                       const std::vector<std::pair<std::string, std::string>>& merges,
                       const std::vector<std::pair<std::string, std::int64_t>>& addedTokens = {});

}  // namespace testsupport
