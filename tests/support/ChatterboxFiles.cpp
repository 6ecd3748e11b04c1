/*
 * Generates small or synthetic versions of the model set's files. Tables hold values that reveal
 * their row, so a test can tell which row was read. Costly results, namely the multilingual
 * tables, the Nano file and the model template, are built on first use and kept until the process
 * ends.
 */
#include "tests/support/ChatterboxFiles.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "tests/support/FixtureModel.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport::chatterbox {
namespace {

// Taken when the process starts, before a test points TMPDIR at a sandbox that it removes.
const std::filesystem::path processTemporaryFolder = std::filesystem::temp_directory_path();

namespace st = safetensors;

// `rows` x `cols` F16 values, each row holding its index.
std::string rowCoded(std::int64_t rows, std::int64_t cols) {
    // Two bytes per value, each row encoded once and repeated across its columns. Above 2048 F16
    // holds only even integers, so neighbouring rows there can share a value.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(2 * rows * cols));
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::string value = st::float16Bytes({static_cast<float>(r)});
        for (std::int64_t c = 0; c < cols; ++c) bytes += value;
    }
    return bytes;
}

const std::filesystem::path& modelTemplate() {
    // Static, so the folder outlives every copy made from the template, and declared before the
    // model that is written into it.
    static const TemporaryDirectory folder(processTemporaryFolder);
    static const std::filesystem::path model = FixtureModel("Stand-in")
                                                   .input("x", FixtureModel::DataType::float32, {1})
                                                   .output("y", FixtureModel::DataType::float32, {1})
                                                   .source("def forward(self, x):\n    return x\n")
                                                   .write(folder.path());
    return model;
}

}  // namespace

const std::string& multilingualTables(std::int64_t textRows) {
    static std::map<std::int64_t, std::string> files;
    // An empty string marks a table not built yet. Map elements stay in place when others are
    // added, so references returned earlier remain valid.
    auto& file = files[textRows];
    if (file.empty()) {
        file = st::file({{"text_emb", "F16", {textRows, 1024}, rowCoded(textRows, 1024)},
                         {"speech_emb", "F16", {8194, 1024}, rowCoded(8194, 1024)},
                         {"text_pos_emb", "F16", {256, 1024}, rowCoded(256, 1024)},
                         {"speech_pos_emb", "F16", {1024, 1024}, rowCoded(1024, 1024)}});
    }
    return file;
}

std::string voice(std::int64_t condWidth, const std::vector<std::int32_t>& promptTokens, std::int64_t featureRows, std::int64_t condRows) {
    // Any negative count means two feature rows per prompt token: 3 tokens give 6 rows, thus 480
    // floats.
    if (featureRows < 0) featureRows = 2 * static_cast<std::int64_t>(promptTokens.size());
    return st::file({{"t3_cond_emb", "F16", {1, condRows, condWidth}, rowCoded(condRows, condWidth)},
                     {"prompt_token", "I32", {static_cast<std::int64_t>(promptTokens.size())}, st::int32Bytes(promptTokens)},
                     {"prompt_feat", "F32", {1, featureRows, 80}, st::floatBytes(std::vector<float>(static_cast<std::size_t>(featureRows * 80), 0.25f))},
                     {"embedding", "F32", {1, 192}, st::floatBytes(std::vector<float>(192, 0.5f))}});
}

std::string graphemeTokenizer() {
    nlohmann::json vocab = {{"[UNK]", 1}, {"[SPACE]", 2}, {"[en]", 3}, {"[fr]", 4}};
    // Letters take the ids 10 for a to 35 for z, clear of the special tokens at 1 to 4.
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 10 + (c - 'a');
    // The added tokens repeat the ids that the vocabulary gives them; the two lists must agree.
    const nlohmann::json document = {
        {"model", {{"vocab", vocab}, {"merges", nlohmann::json::array()}}},
        {"added_tokens", {{{"id", 2}, {"content", "[SPACE]"}}, {{"id", 3}, {"content", "[en]"}}, {{"id", 4}, {"content", "[fr]"}}}}};
    return document.dump();
}

const std::filesystem::path& nanoTablesFile() {
    static const TemporaryDirectory folder(processTemporaryFolder);
    static const std::filesystem::path path = [] {
        const auto file = folder / "tables.safetensors";
        // The text table is all zeros, about 77 MB, so only speech rows can be told apart by
        // value.
        st::writeFile(file, st::file({{"text_emb", "F16", {50276, 768}, std::string(50276 * 768 * 2, '\0')},
                                      {"speech_emb", "F16", {6563, 768}, rowCoded(6563, 768)}}));
        return file;
    }();
    return path;
}

std::string nanoVocab() { return R"({"h": 0, "i": 1, "\u0120": 2, "hi": 3})"; }
// The single merge joins h and i into hi, id 3 in the vocabulary.
std::string nanoMerges() { return "#version: 0.2\nh i\n"; }
// Takes the first id after the vocabulary's 0 to 3.
std::string nanoAddedTokens() { return R"({"<|endoftext|>": 4})"; }

void writeModel(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    // A compiled model is a folder, hence the recursive copy. Overwriting lets a test write the
    // same model twice.
    std::filesystem::copy(modelTemplate(), folder / name, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

std::vector<RepositoryFile> modelFiles(const std::string& name) { return folderFiles(modelTemplate(), name); }

}  // namespace testsupport::chatterbox
