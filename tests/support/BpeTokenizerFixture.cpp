/*
 * Builds a tokenizer.json document in memory from pieces, merges and added tokens, with the layout
 * choosing between equivalent spellings, and writes it in one go at the end.
 */
#include "tests/support/BpeTokenizerFixture.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace testsupport {

void writeBpeTokenizer(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                       const std::vector<std::pair<std::string, std::string>>& merges,
                       const std::vector<std::pair<std::string, std::int64_t>>& addedTokens, const BpeTokenizerLayout& layout) {
    nlohmann::json vocab = nlohmann::json::object();
    // A piece given twice keeps its later position as id. The unknown token named below is in the
    // vocabulary only if the pieces include it.
    for (size_t id = 0; id < pieces.size(); ++id) vocab[pieces[id]] = id;
    nlohmann::json mergeRules = nlohmann::json::array();
    for (const auto& [left, right] : merges) {
        // Left "h" and right "i" become ["h", "i"] or "h i".
        mergeRules.push_back(layout.mergesAsPairs ? nlohmann::json::array({left, right}) : nlohmann::json(left + " " + right));
    }
    nlohmann::json document = {
        {"version", "1.0"},
        {"normalizer", nullptr},
        {"model", {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", "<unk>"}, {"vocab", vocab}, {"merges", mergeRules}}},
    };
    // An empty list of tokens still writes an empty "added_tokens"; only the flag leaves the key
    // out.
    if (!layout.withoutAddedTokens) {
        nlohmann::json added = nlohmann::json::array();
        for (const auto& [content, id] : addedTokens) added.push_back({{"content", content}, {"id", id}, {"special", true}});
        document["added_tokens"] = added;
    }
    if (layout.splitPattern) {
        const nlohmann::json split = {
            {"type", "Split"}, {"pattern", {{"Regex", *layout.splitPattern}}}, {"behavior", "Isolated"}, {"invert", false}};
        // Without a split pattern the key is absent, and splitInSequence has no effect.
        document["pre_tokenizer"] =
            layout.splitInSequence
                ? nlohmann::json{{"type", "Sequence"}, {"pretokenizers", {{{"type", "ByteLevel"}, {"add_prefix_space", false}}, split}}}
                : split;
    }
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tokenizer.json") << document.dump(1);
}

}  // namespace testsupport
