/*
 * Writes one encoder and a synthesizer per frame bucket as coded models, such that the audio
 * spells out the latent values that went in. builtSet keeps one finished set per channel count and
 * noise setting in a temporary folder, and writeModels copies from it, so a test may alter its own
 * copy. frameValues reads one value per frame back from the audio.
 */
#include "tests/support/CodedInflect.hpp"

#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/Inflect/InflectConstants.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using DataType = platform::coreml::MLMultiArrayDataType;

const fs::path processTemporaryFolder = fs::temp_directory_path();

void writeSet(const fs::path& folder, std::int64_t channels, bool noisy) {
    const auto ch = std::to_string(channels);
    // Id 5 gives a mean of 0.005 and a logw of ln 3 - 0.0001, whose exponential is about 2.9997:
    // rounded up it makes 3 frames, the value of duration(5), where a float error above 3 would
    // make 4.
    FixtureModel("encoder")
        .input("tokens", DataType::int32, {1, 512})
        .input("x_mask", DataType::float32, {1, 1, 512})
        .output("m_p", DataType::float32, {1, channels, 512})
        .output("logs_p", DataType::float32, {1, channels, 512})
        .output("logw", DataType::float32, {1, 1, 512})
        .source("def forward(self, tokens, x_mask):\n"
                "    ids = tokens.float()[0]\n"
                "    m_p = (ids * 0.001).reshape(1, 1, 512).expand(1, " + ch + ", 512).contiguous()\n"
                "    logs_p = torch.ones(1, " + ch + ", 512) * " + (noisy ? "0.0" : "-30.0") + "\n"
                "    logw = torch.log(torch.remainder(ids, 3.0) + 1.0) - 0.0001\n"
                "    return m_p, logs_p, logw.reshape(1, 1, 512)\n")
        .write(folder);
    for (const std::int64_t frames : sonavox::InflectConstants::frameBuckets) {
        const auto name = sonavox::ModelNames::Inflect::synthesizerFile(frames);
        // Transposing puts the frames first, so sample s of frame t lies at t x 256 + s. With 192
        // channels, sample 200 repeats channel 8.
        FixtureModel(name.substr(0, name.size() - std::string(".mlmodelc").size()))
            .input("z_p", DataType::float32, {1, channels, frames})
            .input("y_mask", DataType::float32, {1, 1, frames})
            .output("audio", DataType::float32, {1, frames * 256 + 64})
            .source("def forward(self, z_p, y_mask):\n"
                    "    rows = torch.remainder(torch.arange(256), " + ch + ")\n"
                    "    blocks = z_p[0].index_select(0, rows).t().reshape(-1)\n"
                    "    return torch.cat([blocks, torch.ones(64) * 0.5]).unsqueeze(0)\n")
            .write(folder);
    }
}

const fs::path& builtSet(std::int64_t channels, bool noisy) {
    static std::mutex mutex;
    static std::map<std::pair<std::int64_t, bool>, fs::path> sets;
    static const struct Cleanup {
        fs::path root = processTemporaryFolder / ("coded-inflect-" + std::to_string(::getpid()));
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup;
    const std::lock_guard lock(mutex);
    auto& folder = sets[{channels, noisy}];
    if (folder.empty()) {
        const auto path = cleanup.root / (std::to_string(channels) + (noisy ? "-noisy" : "-quiet"));
        fs::create_directories(path);
        writeSet(path, channels, noisy);
        // Set after the build has succeeded: if writeSet throws, the entry stays empty and the
        // next call builds again.
        folder = path;
    }
    return folder;
}

}  // namespace

CodedInflect::CodedInflect(std::int64_t channels, bool noisy) : channels_(channels), noisy_(noisy) {}

void CodedInflect::writeModels(const fs::path& repositoryFolder) const {
    fs::create_directories(repositoryFolder);
    fs::copy(builtSet(channels_, noisy_), repositoryFolder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<float> CodedInflect::frameValues(const std::vector<float>& samples) {
    std::vector<float> values;
    // The strict bound drops the 64 extra samples: 2 frames make 576 samples, read at 128 and 384,
    // while 640 lies past the end.
    for (std::size_t start = 0; start + 128 < samples.size(); start += 256) values.push_back(samples[start + 128]);
    return values;
}

}  // namespace testsupport
