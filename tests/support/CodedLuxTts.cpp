/*
 * Writes a small text-to-speech repository whose models carry token ids and noise through to the
 * audio, and reads them back from the samples. The models are built once per process in a
 * temporary folder, and each repository is a copy of that set. An id is scaled down by the
 * encoder, reached as the target by the decoder and written by the vocoder as a constant level,
 * which frameTokens scales up again. These factors belong together: changing one breaks the
 * decoding.
 */
#include "tests/support/CodedLuxTts.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>

#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using DataType = platform::coreml::MLMultiArrayDataType;

// Taken at start-up: tests may point the temporary folder into a sandbox of their own.
const fs::path processTemporaryFolder = fs::temp_directory_path();

// Both vocoder kinds use the same bundle names in separate folders, so either can be copied to the
// same place in a repository.
void writeModels(const fs::path& folder) {
    FixtureModel("TextEncoder")
        .input("tokens", DataType::int32, {1, 256})
        .input("padding_mask", DataType::float32, {1, 256})
        .output("token_embeds", DataType::float32, {1, 256, 100})
        .source("def forward(self, tokens, padding_mask):\n"
                "    return (tokens.float() * 0.0001).reshape(1, 256, 1).expand(1, 256, 100).contiguous()\n")
        .write(folder / "model");
    // The velocity points straight at the text condition, so a step from t to 1 lands on it
    // whatever came before: at t = 0.75 with x = 0.2 and target 0.6, v is 1.6 and 0.25 x 1.6
    // closes the gap. t must stay below 1, as it is divided by 1 - t.
    FixtureModel("FmDecoder")
        .input("t", DataType::float32, {1})
        .input("x", DataType::float32, {1, 1024, 100})
        .input("text_condition", DataType::float32, {1, 1024, 100})
        .input("speech_condition", DataType::float32, {1, 1024, 100})
        .input("guidance_scale", DataType::float32, {1})
        .input("padding_mask", DataType::float32, {1, 1024})
        .output("v", DataType::float32, {1, 1024, 100})
        .source("def forward(self, t, x, text_condition, speech_condition, guidance_scale, padding_mask):\n"
                "    v = (text_condition - x) / (1.0 - t)\n"
                "    keep = torch.ones(100)\n"
                "    keep[99] = 0.0\n"
                "    return v * keep\n")
        .write(folder / "model");
    for (const int bucket : {282, 555}) {
        const auto b = std::to_string(bucket);
        // Joining the two 256-sample halves along the second axis before flattening keeps each
        // frame's token and noise side by side. For 282 frames that gives 144384 samples plus the
        // tail of 64.
        FixtureModel("Vocoder" + b)
            .input("mel", DataType::float32, {1, 100, bucket})
            .output("audio", DataType::float32, {1, bucket * 512 + 64})
            .source("def forward(self, mel):\n"
                    "    token = mel[0, 0].reshape(" + b + ", 1).expand(" + b + ", 256)\n"
                    "    noise = (mel[0, 99] * 0.01).reshape(" + b + ", 1).expand(" + b + ", 256)\n"
                    "    frames = torch.cat([token, noise], 1).reshape(-1)\n"
                    "    return torch.cat([frames, torch.ones(64) * 0.5]).unsqueeze(0)\n")
            .write(folder / "vocoder");
        // The generated frames are those above the log floor.
        FixtureModel("Vocoder" + b)
            .input("mel", DataType::float32, {1, 100, bucket})
            .output("audio", DataType::float32, {1, bucket * 512 + 64})
            .source("def forward(self, mel):\n"
                    "    n = " + b + " * 512 + 64\n"
                    "    generated = int((mel[0, 0] > -16.0).sum()) * 512\n"
                    "    index = torch.arange(n)\n"
                    "    audio = torch.sin(index.float() * 0.1308997) * 0.5 * (index < generated).float()\n"
                    "    if float(mel[0, 99, 0]) > 0.0:\n"
                    "        middle = generated // 2\n"
                    "        audio = audio * ((index < middle - 2400) | (index >= middle + 2400)).float()\n"
                    "    return audio.unsqueeze(0)\n")
            .write(folder / "pausing");
    }
    std::ofstream tokens(folder / "tokens.txt");
    tokens << "_\t0\n";
    for (char letter = 'a'; letter <= 'z'; ++letter) tokens << letter << '\t' << (letter - 'a' + 1) << '\n';
    int id = 27;
    for (const char* mark : {" ", ",", ".", ";", ":", "!", "?", "-"}) tokens << mark << '\t' << id++ << '\n';
    std::ofstream(folder / "config.json") << "{}";
}

// The local static builds the set on first use, once even when several threads ask, and removes it
// at process exit. The process id in the name keeps test processes running side by side apart.
// Removal takes an error code so that the destructor does not throw.
const fs::path& builtSet() {
    static const struct Set {
        fs::path root = processTemporaryFolder / ("coded-luxtts-" + std::to_string(::getpid()));
        Set() {
            fs::create_directories(root);
            writeModels(root);
        }
        ~Set() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } set;
    return set.root;
}

}  // namespace

// Existing files are overwritten, so a second call on the same folder can switch the vocoders.
// Files that are not in the set stay where they are.
void CodedLuxTts::writeRepository(const fs::path& folder, const std::string& variant, Vocoders vocoders) {
    const auto& built = builtSet();
    fs::create_directories(folder / variant);
    fs::copy(built / "model", folder / variant, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::create_directories(folder / "vocoder");
    fs::copy(built / (vocoders == Vocoders::coded ? "vocoder" : "pausing"), folder / "vocoder",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char* file : {"tokens.txt", "config.json"}) {
        fs::copy_file(built / file, folder / file, fs::copy_options::overwrite_existing);
    }
}

// Reads the first sample of each whole frame; the 64-sample tail is too short to count as one. Id
// 7 is embedded as 0.0007, reaches the vocoder as 0.007 and comes back as about 7, so compare with
// a tolerance.
std::vector<double> CodedLuxTts::frameTokens(const std::vector<float>& samples) {
    std::vector<double> tokens;
    for (std::size_t at = 0; at + 512 <= samples.size(); at += 512) tokens.push_back(samples[at] * 1000.0);
    return tokens;
}

// Starts in the second half of the frame, where the noise lies, and yields as many entries as
// frameTokens for the same samples.
std::vector<double> CodedLuxTts::frameNoise(const std::vector<float>& samples) {
    std::vector<double> noise;
    for (std::size_t at = 256; at + 256 <= samples.size(); at += 512) noise.push_back(samples[at] * 10.0);
    return noise;
}

}  // namespace testsupport
