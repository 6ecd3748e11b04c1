#include "tests/support/CodedChatterbox.hpp"

#include <map>
#include <mutex>
#include <string>

#include "tests/support/FixtureModel.hpp"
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

std::vector<std::int64_t> tokensAfterTheFirst(const std::vector<float>& samples) {
    std::vector<std::int64_t> tokens;
    for (std::size_t start = 960; start + 960 <= samples.size(); start += 960) tokens.push_back(static_cast<std::int64_t>(samples[start]));
    return tokens;
}

}  // namespace testsupport::codedchatterbox
