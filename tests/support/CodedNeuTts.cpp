/*
 * Builds a NeuTTS repository whose three torch-source models carry arithmetic instead of speech.
 * The prefill packs the prompt length and a stop count into its key/value blocks; the decode reads
 * them from its seeded states, checks the tokens and positions it is fed and favours consecutive
 * speech codes until the stop; the codec spreads each code over 480 samples, which codesOf reads
 * back. writeRepository copies the models from a folder built once per process and adds the
 * tokenizer and speaker files.
 */
#include "tests/support/CodedNeuTts.hpp"

#include <cmath>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "tests/support/BpeTokenizerFixture.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport::codedneutts {
namespace {

namespace fs = std::filesystem;
namespace names = sonavox::ModelNames::NeuTts;
using DataType = platform::coreml::MLMultiArrayDataType;

// Taken when the process starts, before a test points TMPDIR at a sandbox that it removes.
const fs::path processTemporaryFolder = fs::temp_directory_path();

// Must stay above logitsFunction, which is built from it: such strings are initialized in order of
// definition.
const std::string vocabulary = std::to_string(vocabularySize);

// The logits of the next token: speech 0, the rest minus infinity, `favoured` 10.
const std::string logitsFunction =
    "def logits_for(self, favoured: int):\n"
    "    logits = torch.full([1, 1, " + vocabulary + "], float('-inf'), dtype=5)\n"
    "    logits[0, 0, 300:] = 0.0\n"
    "    logits[0, 0, favoured] = 10.0\n"
    "    return logits\n";  // dtype 5: float16

// The fault test comes last, so a prompt that does not start with 256, or has nonzero padding
// after `length`, gets token 70 even where the end token was due. A last id of 300 or less gives
// stop <= 0. Value 3 of layer 0's key block must stay 0, because the decode counts its steps
// there.
FixtureModel prefill() {
    return FixtureModel("LM-Prefill-T768-M2048-fp16")
        .input("input_ids", DataType::int32, {1, 768})
        .input("input_len", DataType::int32, {1})
        .output("logits_last", DataType::float32, {1, 1, vocabularySize})
        .output("kv_k", DataType::float32, {28, layerElements})
        .output("kv_v", DataType::float32, {28, layerElements})
        .source(logitsFunction +
                "def forward(self, input_ids, input_len):\n"
                "    length = int(input_len[0].item())\n"
                "    stop = int(input_ids[0, length - 1].item()) - 300\n"
                "    favoured = 300 + length % 65536\n"
                "    if stop <= 0:\n"
                "        favoured = 259\n"
                "    if int(input_ids[0, 0].item()) != 256 or bool((input_ids[0, length:] != 0).any()):\n"
                "        favoured = 70\n"
                "    layers = torch.arange(1, 29).float()\n"
                "    kv_k = torch.zeros(28, 64)\n"
                "    kv_v = torch.zeros(28, 64)\n"
                "    kv_k[:, 0] = layers\n"
                "    kv_v[:, 0] = -layers\n"
                "    kv_k[:, 1] = float(length)\n"
                "    kv_v[:, 1] = float(length)\n"
                "    kv_k[:, 2] = float(stop)\n"
                "    return self.logits_for(favoured), kv_k, kv_v\n");
}

// Length, stop and step are read from layer 0's key state, the only state changed; the other 55
// pass through. Float16 holds every whole number only up to 2048, so these values must stay within
// that to be exact.
FixtureModel decode() {
    FixtureModel model("LM-Decode-M2048-fp16-stateful");
    model.input("input_id", DataType::int32, {1, 1}).input("cur_len", DataType::int32, {1});
    std::string parameters, checks, states;
    for (const char* kind : {"k", "v"}) {
        for (int layer = 0; layer < 28; ++layer) {
            const auto name = std::string("kv_") + kind + "_" + std::to_string(layer);
            model.state(name, DataType::float16, {1, 4, 4, 4});
            parameters += ", " + name;
            states += ", " + name;
            // Adds one Python line per state, such as the test of kv_v_27 for -28.0 and the prompt
            // length. The indent puts it in the `if step == 0` body, so a block seeded into the
            // wrong layer or kind fails the first step.
            checks += "        ok = ok and float(" + name + "[0, 0, 0, 0].item()) == " + (kind[0] == 'k' ? "" : "-") +
                      std::to_string(layer + 1) + ".0 and int(" + name + "[0, 0, 0, 1].item()) == length\n";
        }
    }
    model.output("logits", DataType::float16, {1, 1, vocabularySize});
    // With L = 20 and K = 5 the prefill favours code 20, steps 0 to 3 favour 21 to 24, and step 4
    // favours the end token since 4 + 1 reaches 5: five codes in all.
    model.source(logitsFunction + "def forward(self, input_id, cur_len" + parameters + "):\n" +
                 "    length = int(kv_k_0[0, 0, 0, 1].item())\n"
                 "    stop = int(kv_k_0[0, 0, 0, 2].item())\n"
                 "    step = int(kv_k_0[0, 0, 0, 3].item())\n"
                 "    ok = int(cur_len[0].item()) == length + step\n"
                 "    ok = ok and (step >= stop or int(input_id[0, 0].item()) == 300 + (length + step) % 65536)\n"
                 "    if step == 0:\n" +
                 checks +
                 "    kv_k_0[0, 0, 0, 3] = float(step + 1)\n"
                 "    favoured = 300 + (length + step + 1) % 65536\n"
                 "    if step + 1 >= stop:\n"
                 "        favoured = 259\n"
                 "    if not ok:\n"
                 "        favoured = 70\n"
                 "    return (self.logits_for(favoured)" + states + ")\n");
    return model;
}

FixtureModel codec() {
    // Codes below 65536 divided by 65536 are exact in float32, so codesOf gets them back
    // unchanged.
    return FixtureModel("NeuCodec-Decoder-fp16")
        .rangedInput("codes", DataType::int32, {1, 1}, {{1, 1}, {1, 2000}})
        .output("audio", DataType::float32, {1, 480})
        .source("def forward(self, codes):\n"
                "    return (codes.float() / 65536.0).reshape(-1, 1).repeat(1, 480).reshape(1, -1)\n");
}

// The three compiled models, written once per process.
const fs::path& compiledModels() {
    static const TemporaryDirectory folder(processTemporaryFolder);
    static std::once_flag written;
    // If a write throws, the flag stays unset and the next caller tries again.
    std::call_once(written, [] {
        prefill().write(folder.path());
        decode().write(folder.path());
        codec().write(folder.path());
    });
    return folder.path();
}

}  // namespace

std::string speakerReference(const std::vector<std::int64_t>& codes, const std::string& text) {
    return nlohmann::json{{"codes", codes}, {"text", text}}.dump();
}

void writeRepository(const fs::path& folder, const std::map<std::string, std::string>& samples) {
    fs::create_directories(folder / "samples");
    for (const auto& model : names::requiredModels()) {
        // Overwriting lets the same folder be written twice; a required model absent from the
        // compiled folder makes the copy throw.
        fs::copy(compiledModels() / model, folder / model, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> pieces(sonavox::bytesToUnicode().begin(), sonavox::bytesToUnicode().end());
    std::vector<std::pair<std::string, std::int64_t>> specials = {
        {"<|TEXT_PROMPT_START|>", 256}, {"<|TEXT_PROMPT_END|>", 257}, {"<|SPEECH_GENERATION_START|>", 258},
        {"<|SPEECH_GENERATION_END|>", 259}, {"<|speech_0|>", speechZero}};
    std::int64_t emotionId = 260;
    for (const char* emotion : {"ANGRY", "DISGUSTED", "FEARFUL", "HAPPY", "SAD", "SURPRISED"}) {
        specials.emplace_back(std::string("<|") + emotion + "|>", emotionId++);
    }
    writeBpeTokenizer(folder, pieces, {}, specials);
    for (const char* speaker : {"emily", "paul", "sophie", "steven"}) {
        const auto found = samples.find(speaker);
        // A given sample is written as it stands, so it may even be malformed JSON; keys other
        // than these four speakers are ignored.
        std::ofstream(folder / "samples" / (std::string(speaker) + ".json"))
            << (found != samples.end() ? found->second : speakerReference({1, 2, 5}, std::string(speaker) + " says"));
    }
}

// Takes the first sample of each block, a partial last one included: 960 samples give two codes,
// 961 give three.
std::vector<std::int64_t> codesOf(const std::vector<float>& samples) {
    std::vector<std::int64_t> codes;
    for (std::size_t i = 0; i < samples.size(); i += 480) codes.push_back(std::llround(samples[i] * 65536.0));
    return codes;
}

}  // namespace testsupport::codedneutts
