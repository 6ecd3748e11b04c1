/*
 * Builds model sets for the multilingual and Nano pipelines in which token ids travel as plain
 * numbers from the embedding tables to the audio samples. The tables put token, stop step and
 * position or successor in separate channels; the prefill model answers the first token and marks
 * the caches, and the decode model checks those marks before it answers the next one. The flow
 * model then copies each token to two mel frames and the vocoder copies each frame to 480 samples,
 * so the samples spell out the tokens again. A failed check shows up as token 5000, unless the
 * stop step has been reached. Models and tokenizers are built once and shared by later calls,
 * while tables and voices are made anew for each set.
 */
#include "tests/support/CodedChatterbox.hpp"

#include <limits>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "tests/support/ChatterboxFiles.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport::codedchatterbox {
namespace {

// Taken when the process starts, before a test points TMPDIR at a sandbox that it removes.
const std::filesystem::path processTemporaryFolder = std::filesystem::temp_directory_path();

using DataType = platform::coreml::MLMultiArrayDataType;

// The static local gives all loaders here one folder, made on first use and kept until the process
// ends, so a model loaded by one test stays usable in the next.
const TemporaryDirectory& loadedModels() {
    static const TemporaryDirectory folder(processTemporaryFolder);
    return folder;
}

}  // namespace

// Keeps one model per bucket size. The lock is held while building, so two threads asking for the
// same size cannot build it twice, and if building throws, the entry stays null and the next call
// tries again.
std::shared_ptr<platform::coreml::MLModel> flow(std::int64_t tokenBucket) {
    static std::mutex mutex;
    static std::map<std::int64_t, std::shared_ptr<platform::coreml::MLModel>> models;
    std::lock_guard lock(mutex);
    auto& model = models[tokenBucket];
    if (model) return model;
    const auto frames = 2 * tokenBucket;
    model = FixtureModel("Flow" + std::to_string(tokenBucket))
                .input("tokens", DataType::int32, {1, tokenBucket})
                .input("token_len", DataType::int32, {1})
                .input("prompt_len", DataType::int32, {1})
                .input("prompt_feat", DataType::float32, {1, frames, 80})
                .input("embedding", DataType::float32, {1, 192})
                .input("z", DataType::float32, {1, 80, frames})
                .output("mel", DataType::float32, {1, 80, frames})
                .scripted([tokenBucket, frames](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                    const auto tokens = inputs.at("tokens").multiArrayValue();
                    auto mel = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, 80, frames}, DataType::float32);
                    float* channel = mel->data<float>();
                    // The first `frames` elements of the array are mel channel 0. Token i fills
                    // frames 2i and 2i + 1, so a 42 at index 3 lands in frames 6 and 7; the other
                    // inputs have no influence on the result.
                    for (std::int64_t i = 0; i < tokenBucket; ++i) channel[2 * i] = channel[2 * i + 1] = static_cast<float>(tokens->get(i));
                    return FixtureModel::Features{{"mel", mel}};
                });
    return model;
}

// Cached per frame count in the same way as flow(). Only mel channel 0 is read; "phase_vec" and
// "noise" must merely be supplied in the declared shapes.
std::shared_ptr<platform::coreml::MLModel> vocoder(std::int64_t melFrames) {
    static std::mutex mutex;
    static std::map<std::int64_t, std::shared_ptr<platform::coreml::MLModel>> models;
    std::lock_guard lock(mutex);
    auto& model = models[melFrames];
    if (model) return model;
    model = FixtureModel("Vocoder" + std::to_string(melFrames))
                .input("mel", DataType::float32, {1, 80, melFrames})
                .input("phase_vec", DataType::float32, {1, 9, 1})
                .input("noise", DataType::float32, {1, 9, melFrames * 480})
                .output("audio", DataType::float32, {1, melFrames * 480})
                .scripted([melFrames](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                    const auto mel = inputs.at("mel").multiArrayValue();
                    auto audio = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, melFrames * 480}, DataType::float32);
                    float* samples = audio->data<float>();
                    for (std::int64_t frame = 0; frame < melFrames; ++frame) {
                        // Frame 6 fills samples 2880 to 3359, and with frame 7 holding the same
                        // token, one token covers 960 samples.
                        std::fill_n(samples + frame * 480, 480, static_cast<float>(mel->get({0, 0, frame})));
                    }
                    return FixtureModel::Features{{"audio", audio}};
                });
    return model;
}

// Reads the first token from channel 0 of the very first row, so the conditioning has to lead the
// sequence. Only batch row 0 gets a peak in the logits; row 1 stays flat. Layer l gets l + 1 at
// the start of its key cache and the negative at the start of its value cache, and the second key
// element keeps the input length, for the decode model to verify. Each cache row has 2097152
// elements, which is 2 * 16 * 1024 * 64, one decode state laid flat.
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
                    "    attn = torch.zeros(3, 2, 1024)\n"
                    "    attn[0:2, :, 34] = 1.5\n"
                    "    attn[2, :, 0] = 3.0\n"
                    "    return logits, attn, kv_k, kv_v\n")
            .write(loadedModels().path()));
    return model;
}

// Takes token, position p and stop step from channels 0, 1 and 2 of one embedding, which works
// only if the caller has added the speech row and the position row. It answers the token plus one
// when all checks hold, 5000 when one fails, and 6562 from the stop step on, even if a check
// failed. Both batch rows must be equal. After a prefill of length 60, "cur_len" must be 60 at p =
// 1 and 62 at p = 3.
std::shared_ptr<platform::coreml::MLModel> multilingualDecode() {
    static const auto model = [] {
        FixtureModel decode("CodedDecode");
        decode.input("inputs_embeds", DataType::float32, {2, 1, 1024}).input("cur_len", DataType::int32, {1});
        std::string parameters, checks, states;
        // Declares the 60 states and builds three pieces of source alongside: parameters, returned
        // values and checks. All key states come before all value states, and parameters and
        // returned values keep that same order. The checks expect 1.0 in kv_k_0 and -30.0 in
        // kv_v_29, so a swapped layer, or keys mixed up with values, is noticed.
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
        // The attention peak of the first two rows moves one column per step and then stands
        // still. With a prefill length of 60, "cur_len" - p - 2 is 57 at every step, so the column
        // is 35 at p = 1, reaches 57 at p = 23 and stays there. The third row keeps its larger
        // peak at column 0.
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
                      "    column = min(34 + p, int(cur_len[0].item()) - p - 2)\n"
                      "    attn = torch.zeros(3, 1024)\n"
                      "    attn[0:2, column] = 1.5\n"
                      "    attn[2, 0] = 3.0\n"
                      "    return (logits, attn" + states + ")\n");
        return platform::coreml::MLModel::load(decode.write(loadedModels().path()));
    }();
    return model;
}

namespace {

using Table = sonavox::ChatterboxTables::Table;

// Each table writes to channels of its own, so adding rows from different tables loses nothing.
// Token 40 at position 2 with stop step 5 gives 40, 2 and 5 in channels 0 to 2, just what the
// decode model reads.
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

// Puts the first token where the prefill model looks for it, in channel 0 of the first of 34
// conditioning rows. The 34 matches the attention column the prefill model marks, the first one
// after these rows. The prompt mel has two frames per prompt token, the same ratio as in flow().
sonavox::ChatterboxTables::Direz codedVoice(std::int64_t firstToken, std::int64_t promptTokens) {
    Table cond{34, 1024, std::vector<float>(34 * 1024, 0.25f)};
    cond.values[0] = static_cast<float>(firstToken);
    return {std::move(cond), std::vector<std::int32_t>(static_cast<std::size_t>(promptTokens), 9),
            {2 * promptTokens, 80, std::vector<float>(static_cast<std::size_t>(2 * promptTokens * 80), 0.5f)}, std::vector<float>(192, 1.0f)};
}

// The file must be written before the tokenizer is constructed from its path; the static
// initializer does both once, even when several threads call.
std::shared_ptr<const sonavox::ChatterboxTokenizer> graphemeTokenizer() {
    static const auto shared = [] {
        const auto path = loadedModels() / "tokenizer.json";
        safetensors::writeFile(path, chatterbox::graphemeTokenizer());
        return std::make_shared<const sonavox::ChatterboxTokenizer>(path);
    }();
    return shared;
}

}  // namespace

// The vocoder takes 1000 frames because flow() makes two for each of its 500 tokens; changing one
// size requires changing the other.
std::shared_ptr<const sonavox::ChatterboxModels> multilingualModels(std::int64_t firstToken, std::int64_t stopStep, std::int64_t promptTokens) {
    return std::make_shared<const sonavox::ChatterboxModels>(sonavox::ChatterboxModels{
        multilingualPrefill(), multilingualDecode(), flow(500), vocoder(1000), graphemeTokenizer(), codedTables(stopStep),
        codedVoice(firstToken, promptTokens), {}});
}

namespace {

// One layer's cache laid flat, equal in size to the {1, 12, 1536, 64} state of the Nano decode
// model, so that elements 0, 1 and 2 are the same in both.
constexpr std::int64_t nanoLayerElements = 12 * 1536 * 64;
// Covers ids 0 to 6562, so the stop answer 6562 is the last valid index for answering().
constexpr std::int64_t nanoVocabulary = 6563;

// Logits of minus infinity but for `token`.
std::shared_ptr<platform::coreml::MLMultiArray> answering(std::int64_t token) {
    auto logits = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, 1, nanoVocabulary}, DataType::float32);
    // A softmax over these logits gives the chosen token probability one at any positive
    // temperature, so sampling cannot pick another.
    std::fill_n(logits->data<float>(), nanoVocabulary, -std::numeric_limits<float>::infinity());
    logits->data<float>()[token] = 0.0f;
    return logits;
}

}  // namespace

// Answers with channel 0 of the first row, the voice's first token, but only if the sequence is
// framed as expected; otherwise with 5000. It marks the caches by layer as the multilingual
// prefill does, with the length in the second element of each key cache.
std::shared_ptr<platform::coreml::MLModel> nanoPrefill() {
    static const auto model =
        FixtureModel("CodedNanoPrefill")
            .input("inputs_embeds", DataType::float32, {1, 512, 768})
            .input("input_len", DataType::int32, {1})
            .output("logits", DataType::float32, {1, 1, nanoVocabulary})
            .output("kv_k", DataType::float16, {12, nanoLayerElements})
            .output("kv_v", DataType::float16, {12, nanoLayerElements})
            .scripted([](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
                const auto embeds = inputs.at("inputs_embeds").multiArrayValue();
                const auto l = static_cast<std::int64_t>(inputs.at("input_len").multiArrayValue()->get(0));
                // The last counted row must be that of speech token 6561, whose channel 0 holds
                // its own id, and the row after it must be padding. A length of 512 leaves no row
                // after it, so the first test of the alternative keeps the read within bounds.
                const bool framed = embeds->get({0, l - 1, 0}) == 6561.0 && (l == 512 || embeds->get({0, l, 0}) == 0.0);
                auto kvK = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{12, nanoLayerElements}, DataType::float16);
                auto kvV = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{12, nanoLayerElements}, DataType::float16);
                for (std::int64_t layer = 0; layer < 12; ++layer) {
                    kvK->set({layer, 0}, static_cast<double>(layer + 1));
                    kvV->set({layer, 0}, -static_cast<double>(layer + 1));
                    kvK->set({layer, 1}, static_cast<double>(l));
                }
                return FixtureModel::Features{{"logits", answering(framed ? static_cast<std::int64_t>(embeds->get(0)) : 5000)},
                                              {"kv_k", kvK},
                                              {"kv_v", kvV}};
            });
    return model;
}

// No Nano table codes a position, so the model counts its steps in element 2 of the state kv_k_0.
// The count thus belongs to the MLState and not to the shared model, and separate generations do
// not disturb each other. It gives the right step only if that element starts at zero.
std::shared_ptr<platform::coreml::MLModel> nanoDecode() {
    static const auto model = [] {
        FixtureModel decode("CodedNanoDecode");
        decode.input("inputs_embeds", DataType::float32, {1, 1, 768}).input("cur_len", DataType::int32, {1});
        for (const char* kind : {"k", "v"}) {
            for (int layer = 0; layer < 12; ++layer) {
                decode.state(std::string("kv_") + kind + "_" + std::to_string(layer), DataType::float16, {1, 12, 1536, 64});
            }
        }
        decode.output("logits", DataType::float32, {1, 1, nanoVocabulary});
        return decode.scripted([](const FixtureModel::Features& inputs, platform::coreml::MLState* state) {
            const auto first = state->tensor("kv_k_0");
            const auto step = static_cast<std::int64_t>(first->get(2)) + 1;
            first->set(2, static_cast<double>(step));
            const auto embeds = inputs.at("inputs_embeds").multiArrayValue();
            const auto l = static_cast<std::int64_t>(first->get(1));
            // `step` already includes the current call, hence the minus one: after a prefill of
            // length 60 the first call must pass 60 and the second 61.
            bool ok = static_cast<std::int64_t>(inputs.at("cur_len").multiArrayValue()->get(0)) == l + step - 1;
            for (int layer = 0; layer < 12; ++layer) {
                ok = ok && state->tensor("kv_k_" + std::to_string(layer))->get(0) == layer + 1 &&
                     state->tensor("kv_v_" + std::to_string(layer))->get(0) == -(layer + 1);
            }
            const auto next = ok ? static_cast<std::int64_t>(embeds->get(1)) : 5000;
            // Reaching the stop step wins over a failed check, so a test that wants to see 5000
            // needs a step before it.
            return FixtureModel::Features{{"logits", answering(step >= static_cast<std::int64_t>(embeds->get(2)) ? 6562 : next)}};
        });
    }();
    return model;
}

namespace {

// The vocabulary has one entry per byte, with the byte's value as its id, and the merges file has
// no merge rule, so text splits into its UTF-8 bytes: "A" becomes 65. The ids therefore fit the
// 256 rows of the text table in nanoModels().
std::shared_ptr<const sonavox::ChatterboxNanoTokenizer> byteTokenizer() {
    static const auto shared = [] {
        const auto& symbols = sonavox::bytesToUnicode();
        nlohmann::json vocab = nlohmann::json::object();
        for (std::size_t byte = 0; byte < symbols.size(); ++byte) vocab[symbols[byte]] = byte;
        const auto folder = loadedModels().path() / "nano-tokenizer";
        std::filesystem::create_directories(folder);
        safetensors::writeFile(folder / "vocab.json", vocab.dump());
        safetensors::writeFile(folder / "merges.txt", "#version: 0.2\n");
        safetensors::writeFile(folder / "added_tokens.json", "{}");
        return std::make_shared<const sonavox::ChatterboxNanoTokenizer>(folder / "vocab.json", folder / "merges.txt",
                                                                        folder / "added_tokens.json");
    }();
    return shared;
}

}  // namespace

// Combines the shared Nano models with tables and a voice coded from `script`. The script needs at
// least one conditioning row, because the first token is stored in row 0.
std::shared_ptr<const sonavox::ChatterboxNanoModels> nanoModels(sonavox::ChatterboxNanoOutputCapacity capacity, const NanoScript& script) {
    using Table = sonavox::ChatterboxTables::Table;
    Table text{256, 768, std::vector<float>(256 * 768, 0.0f)};
    for (std::int64_t r = 0; r < 256; ++r) text.values[static_cast<std::size_t>(r * 768 + 3)] = static_cast<float>(r);
    Table speech{nanoVocabulary, 768, std::vector<float>(static_cast<std::size_t>(nanoVocabulary * 768), 0.0f)};
    for (std::int64_t r = 0; r < nanoVocabulary; ++r) {
        float* row = speech.values.data() + r * 768;
        const auto next = script.next.find(r);
        row[0] = static_cast<float>(r);
        // The successor is the next id unless the script names another: with 20 mapped to 7, the
        // decode model answers 7 after 20, but still 22 after 21. Here the table carries the order
        // of tokens, whereas the multilingual decode model adds one itself.
        row[1] = static_cast<float>(next == script.next.end() ? r + 1 : next->second);
        row[2] = static_cast<float>(script.stopStep);
    }
    const auto h = script.conditioningRows;
    const auto p = script.promptTokens;
    Table cond{h, 768, std::vector<float>(static_cast<std::size_t>(h * 768), 0.25f)};
    cond.values[0] = static_cast<float>(script.firstToken);
    sonavox::ChatterboxTables::Direz voice{std::move(cond), std::vector<std::int32_t>(static_cast<std::size_t>(p), 9),
                                           {2 * p, 80, std::vector<float>(static_cast<std::size_t>(2 * p * 80), 0.5f)},
                                           std::vector<float>(192, 1.0f)};
    return std::make_shared<const sonavox::ChatterboxNanoModels>(sonavox::ChatterboxNanoModels{
        nanoPrefill(), nanoDecode(), flow(sonavox::flowTokenBucket(capacity)), vocoder(sonavox::melFrameBucket(capacity)), capacity,
        byteTokenizer(), {std::move(text), std::move(speech)}, std::move(voice), {}});
}

// Reads one sample from each full block of 960, the length of one token after flow() and
// vocoder(), and skips the first block. 2880 samples give two tokens, read at 960 and 1920; an
// incomplete block at the end is dropped, and fewer than 1920 samples give an empty list.
std::vector<std::int64_t> tokensAfterTheFirst(const std::vector<float>& samples) {
    std::vector<std::int64_t> tokens;
    for (std::size_t start = 960; start + 960 <= samples.size(); start += 960) tokens.push_back(static_cast<std::int64_t>(samples[start]));
    return tokens;
}

}  // namespace testsupport::codedchatterbox
