/*
 * Writes seven coded models that carry the token ids and the voice row through the synthesis
 * stages into the audio, and reads them back. Ids pass from albert through postAlbert to
 * alignment, which repeats each by its duration; prosody, noise and vocoder build on those ids and
 * the style values, and tail puts four scaled numbers at the start of each frame. decode undoes
 * the scaling, and expectedFrames states what a correct run yields. The layout of voicePack, the
 * model sources and the constants in decode depend on each other and must change together.
 */
#include "tests/support/CodedKokoro.hpp"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <tuple>
#include <stdexcept>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzStage.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using DataType = platform::coreml::MLMultiArrayDataType;
using Range = std::pair<std::int64_t, std::int64_t>;

constexpr std::int64_t maxTokens = 512;
constexpr std::int64_t maxFrames = 2000;
const std::string program = "program(coded) [FlexibleShapeInformation = {}]\n";
// Taken when the process starts, before a test points TMPDIR at a sandbox that it removes.
const fs::path processTemporaryFolder = fs::temp_directory_path();

std::string stem(sonavox::DozidiZuzStage stage) {
    const std::string bundle(sonavox::bundleName(stage));
    return bundle.substr(0, bundle.size() - std::string(".mlmodelc").size());
}

// samplesPerFrame must be at least 4, since the tail fills the samples after the four coded ones
// with zeros.
void writeSet(const fs::path& folder, int channels, bool withXPre, int samplesPerFrame) {
    const auto c = static_cast<std::int64_t>(channels);
    const auto C = std::to_string(channels);
    const Range one{1, 1};
    const Range tokens{1, maxTokens};
    const Range frames{1, maxFrames};
    const Range width{c, c};
    using sonavox::DozidiZuzStage;

    // Each channel of a token holds its id, or 0 where the mask is 0. Whole numbers are exact in
    // float16 up to 2048, so the ids survive the trip.
    FixtureModel(stem(DozidiZuzStage::albert))
        .rangedInput("input_ids", DataType::int32, {1, 8}, {one, tokens})
        .rangedInput("attention_mask", DataType::int32, {1, 8}, {one, tokens})
        .output("bert_dur", DataType::float16, {1, 8, c})
        .extraFile("model.mil", program)
        .source("def forward(self, input_ids, attention_mask):\n"
                "    ids = input_ids.float() * attention_mask.float()\n"
                "    return ids.reshape(1, -1, 1).expand(1, ids.size(1), " + C + ").contiguous()\n")
        .write(folder);

    // The first style_s value scales the durations: id 5 gives 5 mod 3 + 1 = 3, so scale 2 makes 6
    // at speed 1 and 3 at speed 2. t_en equals d, which lets the vocoder compare the two paths
    // later.
    FixtureModel(stem(DozidiZuzStage::postAlbert))
        .rangedInput("bert_dur", DataType::float16, {1, 8, c}, {one, tokens, width})
        .rangedInput("input_ids", DataType::int32, {1, 8}, {one, tokens})
        .input("style_s", DataType::float16, {1, 128})
        .input("speed", DataType::float16, {1})
        .rangedInput("attention_mask", DataType::int32, {1, 8}, {one, tokens})
        .output("duration", DataType::float32, {1, 8})
        .output("d", DataType::float16, {1, 8, c})
        .output("t_en", DataType::float16, {1, 8, c})
        .extraFile("model.mil", program)
        .source("def forward(self, bert_dur, input_ids, style_s, speed, attention_mask):\n"
                "    scale = style_s.float()[0, 0] / speed.float()[0]\n"
                "    duration = (torch.remainder(input_ids.float()[0], 3.0) + 1.0) * scale\n"
                "    d = bert_dur.float()\n"
                "    return duration.reshape(1, -1), d, d + 0.0\n")
        .write(folder);

    // Durations leave postAlbert as float32 and enter here as int32, so the caller converts them
    // in between. Ids 5 and 3 with counts 3 and 1 become the frames 5, 5, 5, 3, and the transpose
    // puts the channels before the frames.
    FixtureModel(stem(DozidiZuzStage::alignment))
        .rangedInput("pred_dur", DataType::int32, {1, 8}, {one, tokens})
        .rangedInput("d", DataType::float16, {1, 8, c}, {one, tokens, width})
        .rangedInput("t_en", DataType::float16, {1, 8, c}, {one, tokens, width})
        .output("en", DataType::float16, {1, c, 8})
        .output("asr", DataType::float16, {1, c, 8})
        .extraFile("model.mil", program)
        .source("def forward(self, pred_dur, d, t_en):\n"
                "    counts = pred_dur[0].long()\n"
                "    en = torch.repeat_interleave(d.float()[0], counts, dim=0)\n"
                "    asr = torch.repeat_interleave(t_en.float()[0], counts, dim=0)\n"
                "    return en.t().unsqueeze(0).contiguous(), asr.t().unsqueeze(0).contiguous()\n")
        .write(folder);

    // F0 is channel 0 of en, thus the token id of each frame; N repeats the second style_s value,
    // which voicePack sets to the row number.
    FixtureModel(stem(DozidiZuzStage::prosody))
        .rangedInput("en", DataType::float16, {1, c, 8}, {one, width, frames})
        .input("style_s", DataType::float16, {1, 128})
        .output("F0", DataType::float32, {1, 8})
        .output("N", DataType::float32, {1, 8})
        .extraFile("model.mil", program)
        .source("def forward(self, en, style_s):\n"
                "    f0 = en.float()[0, 0, :].reshape(1, -1)\n"
                "    return f0, torch.ones_like(f0) * style_s.float()[0, 1]\n")
        .write(folder);

    // F0 goes through unchanged and the first timbre value fills the second output, so the vocoder
    // can check both against its own inputs.
    FixtureModel(stem(DozidiZuzStage::noise))
        .rangedInput("F0_curve", DataType::float32, {1, 8}, {one, frames})
        .input("style_timbre", DataType::float32, {1, 128})
        .output("x_source_0", DataType::float16, {1, 8})
        .output("x_source_1", DataType::float16, {1, 8})
        .extraFile("model.mil", program)
        .source("def forward(self, F0_curve, style_timbre):\n"
                "    x0 = F0_curve.float()\n"
                "    return x0, torch.ones_like(x0) * style_timbre.float()[0, 0]\n")
        .write(folder);

    // Each bracket in check is 0 when the inputs come from the matching stages: the second source
    // against the timbre, the first against F0, and F0 against the ids that came by way of asr.
    // Without withXPre the output is called x_other, a name the tail does not take.
    FixtureModel(stem(DozidiZuzStage::vocoder))
        .rangedInput("asr", DataType::float16, {1, c, 8}, {one, width, frames})
        .rangedInput("F0_curve", DataType::float16, {1, 8}, {one, frames})
        .rangedInput("N_pred", DataType::float16, {1, 8}, {one, frames})
        .rangedInput("x_source_0", DataType::float16, {1, 8}, {one, frames})
        .rangedInput("x_source_1", DataType::float16, {1, 8}, {one, frames})
        .input("style_timbre", DataType::float16, {1, 128})
        .output(withXPre ? "x_pre" : "x_other", DataType::float32, {1, 8, 4})
        .extraFile("model.mil", program)
        .source("def forward(self, asr, F0_curve, N_pred, x_source_0, x_source_1, style_timbre):\n"
                "    ids = asr.float()[0, 0, :]\n"
                "    timbre = style_timbre.float()[0, 0]\n"
                "    f0 = F0_curve.float()[0]\n"
                "    check = (x_source_1.float()[0] - timbre) + (f0 - x_source_0.float()[0]) + (f0 - ids)\n"
                "    return torch.stack([ids, N_pred.float()[0], torch.ones_like(ids) * timbre, check], 1).unsqueeze(0)\n")
        .write(folder);

    // Ids and N are divided by 1024 and the timbre by 2048, which keeps row 509 at 0.497 and its
    // timbre 1509 at 0.737. Powers of two lose nothing here in float32. The check value stays
    // unscaled.
    FixtureModel(stem(DozidiZuzStage::tail))
        .rangedInput("x_pre", DataType::float32, {1, 8, 4}, {one, frames, {4, 4}})
        .output("audio", DataType::float32, {1, 8 * samplesPerFrame})
        .extraFile("model.mil", program)
        .source("def forward(self, x_pre):\n"
                "    scale = torch.tensor([1.0 / 1024.0, 1.0 / 1024.0, 1.0 / 2048.0, 1.0])\n"
                "    frames = x_pre.float()[0] * scale\n"
                "    padding = torch.zeros(frames.size(0), " + std::to_string(samplesPerFrame - 4) + ")\n"
                "    return torch.cat([frames, padding], 1).reshape(1, -1)\n")
        .write(folder);
}

// One built set per configuration for the whole process, removed at exit.
const fs::path& builtSet(int channels, bool withXPre, int samplesPerFrame) {
    static std::mutex mutex;
    static std::map<std::tuple<int, bool, int>, fs::path> sets;
    static const struct Cleanup {
        fs::path root = processTemporaryFolder / ("coded-kokoro-" + std::to_string(::getpid()));
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup;
    // Held during the build as well, so a second caller waits for the finished set. The returned
    // reference outlives the lock because a map never moves its elements.
    const std::lock_guard lock(mutex);
    auto& folder = sets[{channels, withXPre, samplesPerFrame}];
    if (folder.empty()) {
        const auto path = cleanup.root / (std::to_string(channels) + (withXPre ? "-" : "-no-x-pre-") +
                                          std::to_string(samplesPerFrame));
        fs::create_directories(path);
        writeSet(path, channels, withXPre, samplesPerFrame);
        folder = path;
    }
    return folder;
}

}  // namespace

CodedKokoro::CodedKokoro(int channels, bool withXPre, int samplesPerFrame)
    : channels_(channels), withXPre_(withXPre), samplesPerFrame_(samplesPerFrame) {}

void CodedKokoro::writeModels(const fs::path& repositoryFolder) const {
    fs::create_directories(repositoryFolder);
    fs::copy(builtSet(channels_, withXPre_, samplesPerFrame_), repositoryFolder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

fs::path CodedKokoro::writeRepository(const fs::path& modelsFolder, sonavox::DozidiZuzVariant variant) const {
    const auto repository = modelsFolder / sonavox::folderName(sonavox::repo(variant));
    writeModels(repository);
    std::ofstream(repository / "vocab.json", std::ios::binary) << vocabularyJSON();
    writeVoicePack(repository, variant, std::string(sonavox::defaultVoice(variant)));
    return repository;
}

// The position in this list fixes a symbol's id, so a new entry in the middle shifts the ids after
// it. Ids start at 1 and 14 entries precede the letters, which makes A 15, a 41 and z 66.
const std::vector<std::string>& CodedKokoro::symbols() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> all;
        for (const char* symbol : {";", ":", ",", ".", "!", "?", "\u2014", "\u2026", "\"", "(", ")", "\u201c", "\u201d", " "}) {
            all.emplace_back(symbol);
        }
        for (char letter = 'A'; letter <= 'Z'; ++letter) all.emplace_back(1, letter);
        for (char letter = 'a'; letter <= 'z'; ++letter) all.emplace_back(1, letter);
        for (const char* symbol : {"ɑ", "ɐ", "ɒ", "æ", "β", "ɔ", "ɕ", "ç", "ð", "ʤ", "ə", "ɚ", "ɝ", "ɛ", "ɜ", "ɟ", "ɡ",
                                   "ɥ", "ɨ", "ɪ", "ʝ", "ɯ", "ɰ", "ŋ", "ɳ", "ɲ", "ɴ", "ø", "ɸ", "θ", "œ", "ɹ", "ɾ",
                                   "ɻ", "ʁ", "ɽ", "ʂ", "ʃ", "ʈ", "ʧ", "ʊ", "ʋ", "ʌ", "ɣ", "ɤ", "χ", "ʎ", "ʒ", "ʔ",
                                   "ˈ", "ˌ", "ː", "ʰ", "ʲ", "↓", "→", "↗", "↘", "ᵻ", "ᵊ", "ɫ", "ʍ", "ʑ", "ʐ", "ʏ"}) {
            all.emplace_back(symbol);
        }
        // The Mandarin voices' tone digits, the solidus and bopomofo codes.
        for (const char* symbol : {"1", "2", "3", "4", "5", "/"}) all.emplace_back(symbol);
        // These ids follow the iteration order of the maps; take them from id instead of writing
        // numbers down.
        for (const auto* map : {&sonavox::MandarinBopomofoMap::initialMap(), &sonavox::MandarinBopomofoMap::finalMap()}) {
            for (const auto& [pinyin, code] : *map) all.push_back(code);
        }
        return all;
    }();
    return list;
}

std::string CodedKokoro::vocabularyJSON() {
    std::string json = "{";
    const auto& all = symbols();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // An unescaped quotation mark would end the JSON key. A backslash would need the same care
        // if one joined the list.
        const auto symbol = all[i] == "\"" ? std::string("\\\"") : all[i];
        json += (i ? ", \"" : "\"") + symbol + "\": " + std::to_string(i + 1);
    }
    return json + "}";
}

std::int32_t CodedKokoro::id(const std::string& symbol) {
    const auto& all = symbols();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == symbol) return static_cast<std::int32_t>(i + 1);
    }
    // Throwing makes a mistyped symbol show at once; a returned 0 would pass as an id that no
    // symbol has.
    throw std::invalid_argument("no coded symbol " + symbol);
}

sonavox::DozidiZuzVoicePack CodedKokoro::voicePack(float durationScale) {
    std::vector<float> storage;
    storage.reserve(510 * 256);
    // Row 7 holds 1007 in columns 0 to 127, the duration scale in column 128 and 7 from column 129
    // on. The first half serves as style_timbre and the second as style_s, so style_s starts with
    // the scale and goes on with the row. The 1000 tells the halves apart, as rows stop at 509.
    for (int row = 0; row < 510; ++row) {
        for (int column = 0; column < 128; ++column) storage.push_back(1000.0F + static_cast<float>(row));
        storage.push_back(durationScale);
        for (int column = 129; column < 256; ++column) storage.push_back(static_cast<float>(row));
    }
    return sonavox::DozidiZuzVoicePack(std::move(storage));
}

void CodedKokoro::writeVoicePack(const fs::path& repositoryFolder, sonavox::DozidiZuzVariant variant,
                                 const std::string& voice, float durationScale) {
    const auto file = repositoryFolder / ((sonavox::useVoicesSubdir(variant) ? "voices/" : "") + voice + ".bin");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << voicePack(durationScale).binaryData();
}

// samplesPerFrame must be positive and equal to that of the written set, or the reads land between
// the coded samples.
std::vector<CodedKokoro::Frame> CodedKokoro::decode(const std::vector<float>& samples, int samplesPerFrame) {
    std::vector<Frame> frames;
    const auto stride = static_cast<std::size_t>(samplesPerFrame);
    // The bound asks for four samples, so a shorter rest at the end is dropped.
    for (std::size_t i = 0; i + 3 < samples.size(); i += stride) {
        // Rounding absorbs small float errors. For row 7 the third sample is 1007 / 2048; scaled
        // back and less 1000 it is 7 again, equal to the second value.
        frames.push_back({static_cast<int>(std::lround(samples[i] * 1024)),
                          static_cast<int>(std::lround(samples[i + 1] * 1024)),
                          static_cast<int>(std::lround(samples[i + 2] * 2048)) - 1000, samples[i + 3]});
    }
    return frames;
}

std::vector<CodedKokoro::Frame> CodedKokoro::expectedFrames(const std::vector<std::int32_t>& ids, int row, int scale) {
    std::vector<Frame> frames;
    for (const auto id : ids) {
        // The rule of postAlbert at speed 1: id 41 lasts 41 mod 3 + 1 = 3 frames, or 6 at scale 2.
        // N and timbre both decode to the row, and the check is 0.
        for (int i = 0; i < (id % 3 + 1) * scale; ++i) frames.push_back({id, row, row, 0.0F});
    }
    return frames;
}

}  // namespace testsupport
