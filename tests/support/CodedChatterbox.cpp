#include "tests/support/CodedChatterbox.hpp"

#include <map>
#include <mutex>
#include <string>

#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "tests/support/ChatterboxFiles.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport::codedchatterbox {
namespace {

// Taken when the process starts, before a test points TMPDIR at a sandbox that it removes.
const std::filesystem::path processTemporaryFolder = std::filesystem::temp_directory_path();

using DataType = platform::coreml::MLMultiArrayDataType;

const TemporaryDirectory& loadedModels() {
    static const TemporaryDirectory folder(processTemporaryFolder);
    return folder;
}

}  // namespace

std::filesystem::path writeFlow(const std::filesystem::path& folder, const std::string& fileName, std::int64_t tokenBucket) {
    const auto frames = 2 * tokenBucket;
    auto path = FixtureModel(fileName.substr(0, fileName.find(".mlmodelc")))
                    .input("tokens", DataType::int32, {1, tokenBucket})
                    .input("token_len", DataType::int32, {1})
                    .input("prompt_len", DataType::int32, {1})
                    .input("prompt_feat", DataType::float32, {1, frames, 80})
                    .input("embedding", DataType::float32, {1, 192})
                    .input("z", DataType::float32, {1, 80, frames})
                    .output("mel", DataType::float32, {1, 80, frames})
                    .source("def forward(self, tokens, token_len, prompt_len, prompt_feat, embedding, z):\n"
                            "    mel = torch.zeros(1, 80, " + std::to_string(frames) + ")\n"
                            "    mel[0, 0, :] = tokens[0].float().repeat_interleave(2)\n"
                            "    return mel\n")
                    .write(folder);
    return path;
}

std::filesystem::path writeVocoder(const std::filesystem::path& folder, const std::string& fileName, std::int64_t melFrames) {
    return FixtureModel(fileName.substr(0, fileName.find(".mlmodelc")))
        .input("mel", DataType::float32, {1, 80, melFrames})
        .input("phase_vec", DataType::float32, {1, 9, 1})
        .input("noise", DataType::float32, {1, 9, melFrames * 480})
        .output("audio", DataType::float32, {1, melFrames * 480})
        .source("def forward(self, mel, phase_vec, noise):\n"
                "    return mel[0, 0, :].repeat_interleave(480).unsqueeze(0)\n")
        .write(folder);
}

std::shared_ptr<platform::coreml::MLModel> flow(std::int64_t tokenBucket) {
    static std::mutex mutex;
    static std::map<std::int64_t, std::shared_ptr<platform::coreml::MLModel>> models;
    std::lock_guard lock(mutex);
    auto& model = models[tokenBucket];
    if (!model) model = platform::coreml::MLModel::load(writeFlow(loadedModels().path(), "Flow" + std::to_string(tokenBucket) + ".mlmodelc", tokenBucket));
    return model;
}

std::shared_ptr<platform::coreml::MLModel> vocoder(std::int64_t melFrames) {
    static std::mutex mutex;
    static std::map<std::int64_t, std::shared_ptr<platform::coreml::MLModel>> models;
    std::lock_guard lock(mutex);
    auto& model = models[melFrames];
    if (!model) model = platform::coreml::MLModel::load(writeVocoder(loadedModels().path(), "Vocoder" + std::to_string(melFrames) + ".mlmodelc", melFrames));
    return model;
}

std::shared_ptr<platform::coreml::MLModel> multilingualPrefill() {
    static const auto model = platform::coreml::MLModel::load(
        FixtureModel("CodedPrefill")
            .input("inputs_embeds", DataType::float32, {2, 256, 1024})
            .input("input_len", DataType::int32, {1})
            .output("logits", DataType::float32, {2, 1, 8194})
            .output("align_attn", DataType::float32, {3, 2, 1024})
            .output("kv_k", DataType::float16, {30, 2097152})
            .output("kv_v", DataType::float16, {30, 2097152})
            .source("def forward(self, inputs_embeds, input_len):\n"
                    "    first = int(inputs_embeds[0, 0, 0].item())\n"
                    "    logits = torch.zeros(2, 1, 8194)\n"
                    "    logits[0, 0, first] = 10.0\n"
                    "    codes = torch.arange(1, 31).float().unsqueeze(1)\n"
                    "    kv_k = torch.zeros(30, 2097152, dtype=5)\n"  // 5: float16
                    "    kv_v = torch.zeros(30, 2097152, dtype=5)\n"
                    "    kv_k[:, 0:1] = codes.half()\n"
                    "    kv_v[:, 0:1] = (-codes).half()\n"
                    "    kv_k[:, 1] = float(input_len[0].item())\n"
                    "    return logits, torch.zeros(3, 2, 1024), kv_k, kv_v\n")
            .write(loadedModels().path()));
    return model;
}

std::shared_ptr<platform::coreml::MLModel> multilingualDecode() {
    static const auto model = [] {
        FixtureModel decode("CodedDecode");
        decode.input("inputs_embeds", DataType::float32, {2, 1, 1024}).input("cur_len", DataType::int32, {1});
        std::string parameters, checks, states;
        for (const char* kind : {"k", "v"}) {
            for (int l = 0; l < 30; ++l) {
                const auto name = std::string("kv_") + kind + "_" + std::to_string(l);
                decode.state(name, DataType::float16, {2, 16, 1024, 64});
                parameters += ", " + name;
                states += ", " + name;
                checks += "    ok = ok and float(" + name + "[0, 0, 0, 0].item()) == " + (kind[0] == 'k' ? "" : "-") + std::to_string(l + 1) + ".0\n";
            }
        }
        decode.output("logits", DataType::float32, {2, 1, 8194}).output("align_attn", DataType::float32, {3, 1024});
        decode.source("def forward(self, inputs_embeds, cur_len" + parameters + "):\n"
                      "    token = int(inputs_embeds[0, 0, 0].item())\n"
                      "    p = int(inputs_embeds[0, 0, 1].item())\n"
                      "    stop = int(inputs_embeds[0, 0, 2].item())\n"
                      "    ok = bool(torch.equal(inputs_embeds[0], inputs_embeds[1]))\n"
                      "    ok = ok and int(cur_len[0].item()) == int(kv_k_0[0, 0, 0, 1].item()) + p - 1\n" +
                      checks +
                      "    following = token + 1 if ok else 5000\n"
                      "    if p >= stop:\n"
                      "        following = 6562\n"
                      "    logits = torch.zeros(2, 1, 8194)\n"
                      "    logits[0, 0, following] = 10.0\n"
                      "    return (logits, torch.zeros(3, 1024)" + states + ")\n");
        return platform::coreml::MLModel::load(decode.write(loadedModels().path()));
    }();
    return model;
}

namespace {

using Table = sonavox::ChatterboxTables::Table;

sonavox::ChatterboxTables codedTables(std::int64_t stopStep) {
    const auto table = [](std::int64_t rows, auto value) {
        Table t{rows, 1024, std::vector<float>(static_cast<std::size_t>(rows * 1024), 0.0f)};
        for (std::int64_t r = 0; r < rows; ++r) value(t.values.data() + r * 1024, r);
        return t;
    };
    return {table(2454, [](float* row, std::int64_t r) { row[3] = static_cast<float>(r); }),
            table(8194, [&](float* row, std::int64_t r) { row[0] = static_cast<float>(r); row[2] = static_cast<float>(stopStep); }),
            table(256, [](float* row, std::int64_t r) { row[4] = static_cast<float>(r); }),
            table(1024, [](float* row, std::int64_t p) { row[1] = static_cast<float>(p); })};
}

sonavox::ChatterboxTables::Direz codedVoice(std::int64_t firstToken, std::int64_t promptTokens) {
    Table cond{34, 1024, std::vector<float>(34 * 1024, 0.25f)};
    cond.values[0] = static_cast<float>(firstToken);
    return {std::move(cond), std::vector<std::int32_t>(static_cast<std::size_t>(promptTokens), 9),
            {2 * promptTokens, 80, std::vector<float>(static_cast<std::size_t>(2 * promptTokens * 80), 0.5f)}, std::vector<float>(192, 1.0f)};
}

std::shared_ptr<const sonavox::ChatterboxTokenizer> graphemeTokenizer() {
    static const auto shared = [] {
        const auto path = loadedModels() / "tokenizer.json";
        safetensors::writeFile(path, chatterbox::graphemeTokenizer());
        return std::make_shared<const sonavox::ChatterboxTokenizer>(path);
    }();
    return shared;
}

}  // namespace

std::shared_ptr<const sonavox::ChatterboxModels> multilingualModels(std::int64_t firstToken, std::int64_t stopStep, std::int64_t promptTokens) {
    return std::make_shared<const sonavox::ChatterboxModels>(sonavox::ChatterboxModels{
        multilingualPrefill(), multilingualDecode(), flow(500), vocoder(1000), graphemeTokenizer(), codedTables(stopStep),
        codedVoice(firstToken, promptTokens), {}});
}

std::vector<std::int64_t> tokensAfterTheFirst(const std::vector<float>& samples) {
    std::vector<std::int64_t> tokens;
    for (std::size_t start = 960; start + 960 <= samples.size(); start += 960) tokens.push_back(static_cast<std::int64_t>(samples[start]));
    return tokens;
}

}  // namespace testsupport::codedchatterbox
