/*
 * Builds a Supertonic-3 repository from small PyTorch sources whose arithmetic can be undone, and
 * turns the resulting audio back into the numbers that went in. The model set is generated once
 * per process in a temporary folder and copied into each repository, where the configuration,
 * character index and voice styles are added. A style's first dp value shifts the predicted
 * duration, the estimators raise the latent, and the vocoder lays each latent position out as one
 * block of samples. The two readers at the end depend on that layout, so the vocoder source and
 * the block constants must change together.
 */
#include "tests/support/CodedSupertonic3.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>

#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using DataType = platform::coreml::MLMultiArrayDataType;

// Taken before any test moves the temporary folder into a sandbox of its own.
const fs::path processTemporaryFolder = fs::temp_directory_path();

// The weights, shaped [1, 144, 1], broadcast over the positions, and a mask of 0 leaves a position
// as it was. Channel 2 gains 3 per step, so five steps add 15.
constexpr const char* estimatorSource =
    "def forward(self, noisy_latent, text_emb, style_ttl, latent_mask, text_mask, current_step, total_step):\n"
    "    weights = torch.arange(144).float().reshape(1, 144, 1) + 1.0\n"
    "    return noisy_latent + latent_mask * weights\n";

// A `padded` of 0 selects the flexible model, and a positive value fixes the latent and its mask
// to that length.
void writeEstimator(const fs::path& folder, const std::string& name, std::int64_t padded) {
    // Inputs in the order of the program's arguments; a fixed-length model takes `padded` positions.
    const auto latentInput = [padded](FixtureModel& model, const std::string& input, std::int64_t channels) -> FixtureModel& {
        if (padded > 0) return model.input(input, DataType::float32, {1, channels, padded});
        // Batch and channel ranges have equal bounds, so only the last dimension can vary; 1 is
        // its default size.
        return model.rangedInput(input, DataType::float32, {1, channels, 1}, {{1, 1}, {channels, channels}, {0, -1}});
    };
    FixtureModel model(name);
    latentInput(model, "noisy_latent", 144)
        .input("text_emb", DataType::float32, {1, 128})
        .input("style_ttl", DataType::float32, {1, 50, 256});
    // The text, style and step inputs are declared to satisfy the interface, but the source never
    // reads them: only the latent and its mask affect the result.
    latentInput(model, "latent_mask", 1)
        .input("text_mask", DataType::float32, {1, 1, 128})
        .input("current_step", DataType::float32, {1})
        .input("total_step", DataType::float32, {1})
        .output("denoised_latent", DataType::float32, {1, 144, padded > 0 ? padded : 1})
        .source(estimatorSource)
        .write(folder);
}

void writeModels(const fs::path& folder) {
    // With 20 real tokens and an offset of 0.5 this gives 20 x 0.05 + 0.5 = 1.5; the reshape turns
    // the scalar into the declared [1].
    FixtureModel("DurationPredictor")
        .input("text_ids", DataType::int32, {1, 128})
        .input("text_mask", DataType::float32, {1, 1, 128})
        .input("style_dp", DataType::float32, {1, 8, 16})
        .output("duration", DataType::float32, {1})
        .source("def forward(self, text_ids, text_mask, style_dp):\n"
                "    return (text_mask.sum() * 0.05 + style_dp[0, 0, 0]).reshape(1)\n")
        .write(folder);
    FixtureModel("TextEncoder")
        .input("text_ids", DataType::int32, {1, 128})
        .input("text_mask", DataType::float32, {1, 1, 128})
        .input("style_ttl", DataType::float32, {1, 50, 256})
        .output("text_emb", DataType::float32, {1, 128})
        .source("def forward(self, text_ids, text_mask, style_ttl):\n    return text_ids.float()\n")
        .write(folder);
    // Transposing latent[0] gives one row per position: 144 channel values, the length at index
    // 144, and 2927 zeros to fill 3072. Flattened, the row of position p starts at sample 3072 p.
    FixtureModel("Vocoder")
        .rangedInput("latent", DataType::float32, {1, 144, 1}, {{1, 1}, {144, 144}, {0, -1}})
        .output("wav", DataType::float32, {1, 3072})
        .source("def forward(self, latent):\n"
                "    t = latent.size(2)\n"
                "    length = torch.ones(t, 1) * float(t)\n"
                "    blocks = torch.cat([latent[0].t(), length, torch.zeros(t, 3072 - 145)], 1)\n"
                "    return blocks.reshape(1, -1)\n")
        .write(folder);
    writeEstimator(folder, "VectorEstimator", 0);
    writeEstimator(folder / "VectorEstimatorVariants", "VectorEstimator_int8", 0);
    for (const std::int64_t bucket : {128, 256, 512}) {
        writeEstimator(folder / "VectorEstimatorVariants", "VectorEstimator_L" + std::to_string(bucket) + "_int4", bucket);
    }
}

// `std::to_string` keeps six decimals, so finer differences between style values are lost. The
// vectors must hold 50 x 256 and 8 x 16 values, stored row by row.
std::string styleJSON(const sonavox::Supertonic3VoiceStyle& style) {
    const auto component = [](const std::vector<float>& values, std::int64_t rows, std::int64_t width) {
        std::string text = "{\"dims\": [1, " + std::to_string(rows) + ", " + std::to_string(width) + "], \"type\": \"float32\", \"data\": [[";
        for (std::int64_t row = 0; row < rows; ++row) {
            text += row ? ", [" : "[";
            for (std::int64_t column = 0; column < width; ++column) {
                if (column) text += ",";
                text += std::to_string(values[static_cast<std::size_t>(row * width + column)]);
            }
            text += "]";
        }
        return text + "]]}";
    };
    return "{\"style_ttl\": " + component(style.ttlValues, 50, 256) + ", \"style_dp\": " + component(style.dpValues, 8, 16) + "}";
}

// The lock covers the build as well as the flag, so concurrent callers wait for a finished set.
// The flag is set last: if writing throws, the next call tries again. The process id keeps
// parallel test processes apart, and the folder is removed when the statics are destroyed at exit.
const fs::path& builtModels() {
    static std::mutex mutex;
    static const struct Cleanup {
        fs::path root = processTemporaryFolder / ("coded-supertonic3-" + std::to_string(::getpid()));
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup;
    static bool built = false;
    const std::lock_guard lock(mutex);
    if (!built) {
        fs::create_directories(cleanup.root);
        writeModels(cleanup.root);
        built = true;
    }
    return cleanup.root;
}

}  // namespace

// These numbers must agree with the class constants: 512 x 6 = 3072 samples per latent position
// and 24 x 6 = 144 channels.
std::string CodedSupertonic3::defaultConfig() {
    return R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})";
}

void CodedSupertonic3::writeRepository(const fs::path& repositoryFolder, const std::string& config) {
    fs::create_directories(repositoryFolder);
    // Overwriting lets a test write a repository again into the same folder.
    fs::copy(builtModels(), repositoryFolder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream(repositoryFolder / "tts.json") << config;
    std::ofstream indexer(repositoryFolder / "unicode_indexer.json");
    // Entry 0 goes first so that a comma can precede each later one. The array ends up with 12544
    // entries, each equal to its index: 65 for "A".
    indexer << "[0";
    for (int scalar = 1; scalar < 0x3100; ++scalar) indexer << "," << scalar;
    indexer << "]";
    fs::create_directories(repositoryFolder / "voice_styles");
    for (const char* voice : {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}) {
        std::ofstream(repositoryFolder / "voice_styles" / (std::string(voice) + ".json")) << styleJSON(style(0.5F, voice));
    }
    std::ofstream(repositoryFolder / "voice_styles" / "README.md") << "The ten published voices.";
}

sonavox::Supertonic3VoiceStyle CodedSupertonic3::style(float durationOffset, const std::string& name) {
    sonavox::Supertonic3VoiceStyle style{name, std::vector<float>(50 * 256, 0.0F), {1, 50, 256},
                                         std::vector<float>(8 * 16, 0.0F), {1, 8, 16}};
    // The first value in row order is style_dp[0, 0, 0], the one the duration model adds.
    style.dpValues[0] = durationOffset;
    return style;
}

// Takes one sample per block: with 6144 samples and channel 2 it reads samples 2 and 3074. Empty
// audio gives an empty result.
std::vector<float> CodedSupertonic3::channelValues(const std::vector<float>& samples, std::int64_t channel) {
    std::vector<float> values;
    for (auto start = static_cast<std::size_t>(channel); start < samples.size(); start += blockSize) {
        values.push_back(samples[start]);
    }
    return values;
}

// Reads the length from the first block alone, since the vocoder repeats it in each one. Fewer
// than 145 samples give -1, which no real length can be.
float CodedSupertonic3::latentLength(const std::vector<float>& samples) {
    return samples.size() > static_cast<std::size_t>(channels) ? samples[channels] : -1.0F;
}

}  // namespace testsupport
