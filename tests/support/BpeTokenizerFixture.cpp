#include "tests/support/BpeTokenizerFixture.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

namespace testsupport {

void writeBpeTokenizer(const std::filesystem::path& folder, const std::vector<std::string>& pieces,
                       const std::vector<std::pair<std::string, std::string>>& merges,
                       const std::vector<std::pair<std::string, std::int64_t>>& addedTokens) {
    nlohmann::json vocab = nlohmann::json::object();
    for (size_t id = 0; id < pieces.size(); ++id) vocab[pieces[id]] = id;
    nlohmann::json mergeRules = nlohmann::json::array();
    for (const auto& [left, right] : merges) mergeRules.push_back(left + " " + right);
    nlohmann::json added = nlohmann::json::array();
    for (const auto& [content, id] : addedTokens) added.push_back({{"content", content}, {"id", id}, {"special", true}});
    const nlohmann::json document = {
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", nullptr},
        {"model", {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", "<unk>"}, {"vocab", vocab}, {"merges", mergeRules}}},
    };
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tokenizer.json") << document.dump(1);
}

}  // namespace testsupport
