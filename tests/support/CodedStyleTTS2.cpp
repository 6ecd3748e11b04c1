#include "tests/support/CodedStyleTTS2.hpp"

#include <unistd.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using DataType = platform::coreml::MLMultiArrayDataType;
using Range = std::pair<std::int64_t, std::int64_t>;

constexpr std::int64_t maxTokens = 256;
constexpr std::int64_t maxFrames = 4096;
// Resolved once at static initialization, so a later change to the temporary-directory environment
// does not move the cache.
const fs::path processTemporaryFolder = fs::temp_directory_path();

std::string text(std::int64_t value) { return std::to_string(value); }

// Channel c of ids (a 1-D float tensor) is ids + 1000 c: "[channels, N]".
std::string channelRows(const std::string& ids, std::int64_t channels) {
    // Id 5 becomes 5, 1005, 2005 and so on down the channels. Row 0 is the plain id, which the
    // later models read, and the offsets make swapped channels or axes visible.
    return "(" + ids + ".reshape(1, -1) + 1000.0 * torch.arange(" + text(channels) + ").float().reshape(-1, 1))";
}

// Besides the normal model, one kind returns an extra third output and the other returns d_en with
// fewer positions than the tokens.
enum class BertKind { normal, threeOutputs, shortDEn };

void writeBert(const fs::path& folder, const std::string& name, std::int64_t t, const CodedStyleTTS2::Widths& widths,
               BertKind kind) {
    // The short kind is built with t = 64, so d_en stops 4 positions before the token input does.
    const std::int64_t positions = kind == BertKind::shortDEn ? 60 : t;
    FixtureModel model(name);
    model.input("tokens", DataType::int32, {1, t})
        .input("attention_mask", DataType::int32, {1, t})
        .output("d_en", DataType::float32, {1, widths.dEn, positions})
        .output("bert_dur", DataType::float32, {1, t, widths.bert});
    std::string returned = "d_en, bert_dur";
    if (kind == BertKind::threeOutputs) {
        model.output("extra", DataType::float32, {1, 1});
        returned += ", torch.zeros(1, 1)";
    }
    // Multiplying by the mask turns ids at masked-out positions into 0 in both outputs.
    model
        .source("def forward(self, tokens, attention_mask):\n"
                "    ids = tokens.float()[0] * attention_mask.float()[0]\n"
                "    bert_dur = ids.reshape(1, -1, 1).expand(1, " + text(t) + ", " + text(widths.bert) + ").contiguous()\n"
                "    d_en = " + channelRows("ids[:" + text(positions) + "]", widths.dEn) + ".unsqueeze(0).contiguous()\n"
                "    return " + returned + "\n")
        .write(folder);
}

// The predicted style is the initial noise unchanged, so a caller can foresee it exactly; the
// other three inputs are declared but do not affect the result.
void writeSampler(const fs::path& folder, const std::string& name, std::int64_t t, const CodedStyleTTS2::Widths& widths) {
    FixtureModel(name)
        .input("noise_init", DataType::float32, {1, 1, 256})
        .input("noises_aux", DataType::float32, {4, 1, 1, 256})
        .input("embedding", DataType::float32, {1, t, widths.bert})
        .input("features", DataType::float32, {1, 256})
        .output("s_pred", DataType::float32, {1, 256})
        .source("def forward(self, noise_init, noises_aux, embedding, features):\n"
                "    return noise_init.reshape(1, 256) + 0.0\n")
        .write(folder);
}

// The parts of a set, each built when first needed: "default", "bucket-64" (128, 256),
// "three-outputs" and "short-d-en".
void writePart(const fs::path& folder, const CodedStyleTTS2::Widths& widths, const std::string& part) {
    if (part.starts_with("bucket-")) {
        // Skips the 7 characters of "bucket-", so "bucket-128" gives t = 128.
        const std::int64_t t = std::stoll(part.substr(7));
        writeBert(folder, "bert_fp16_t" + text(t), t, widths, BertKind::normal);
        writeSampler(folder, "fused_diffusion_sampler_fp16_t" + text(t), t, widths);
        return;
    }
    if (part == "three-outputs") return writeBert(folder, "bert_fp16", 57, widths, BertKind::threeOutputs);
    if (part == "short-d-en") return writeBert(folder, "bert_fp16_t64", 64, widths, BertKind::shortDEn);
    // Any name not handled above builds the default set. Ranges are inclusive bounds per
    // dimension, and equal bounds pin a dimension.
    const Range one{1, 1};
    const Range tokens{1, maxTokens};
    const Range frames{1, maxFrames};
    // x_pre carries two steps per frame, so its length limits are twice those of the other frame
    // inputs.
    const Range doubled{2, 2 * maxFrames};
    const auto fixed = [](std::int64_t value) { return Range{value, value}; };

    // The mask is added to the ids, so it shows in the output: id 5 stays 5 where the mask is 0
    // and reads 6 where it is 1.
    FixtureModel("text_encoder_fp16")
        .rangedInput("tokens", DataType::int32, {1, 8}, {one, tokens})
        .input("input_lengths", DataType::int32, {1})
        .rangedInput("text_mask", DataType::float32, {1, 8}, {one, tokens})
        .output("t_en", DataType::float32, {1, widths.text, 8})
        .source("def forward(self, tokens, input_lengths, text_mask):\n"
                "    ids = tokens.float()[0] + text_mask.float()[0]\n"
                "    return " + channelRows("ids", widths.text) + ".unsqueeze(0).contiguous()\n")
        .write(folder);

    writeBert(folder, "bert_fp16", 57, widths, BertKind::normal);

    // All 256 style values equal the mean of the mel input, so a constant mel gives a style known
    // in advance.
    FixtureModel("ref_encoder_fp16")
        .rangedInput("mel", DataType::float32, {1, 1, 80, 8}, {one, one, fixed(80), frames})
        .output("ref_s", DataType::float32, {1, 256})
        .source("def forward(self, mel):\n"
                "    return torch.ones(1, 256) * mel.mean()\n")
        .write(folder);

    writeSampler(folder, "fused_diffusion_sampler_fp16", 57, widths);

    // The duration is id mod 3 plus 1, written as that many logits of +30 followed by -30. Id 5
    // gives 30, 30, 30, -30, whose sigmoids sum to almost exactly 3. Output d is transposed to one
    // row per token, with the id in its first column.
    FixtureModel("duration_predictor_fp16")
        .rangedInput("d_en", DataType::float32, {1, widths.dEn, 8}, {one, fixed(widths.dEn), tokens})
        .input("s", DataType::float32, {1, 128})
        .rangedInput("text_mask", DataType::float32, {1, 8}, {one, tokens})
        .output("duration_logits", DataType::float32, {1, 8, 4})
        .output("d", DataType::float32, {1, 8, widths.duration})
        .source("def forward(self, d_en, s, text_mask):\n"
                "    ids = d_en.float()[0, 0, :]\n"
                "    d = " + channelRows("ids", widths.duration) + ".t().unsqueeze(0).contiguous()\n"
                "    k = torch.remainder(ids, 3.0) + 1.0\n"
                "    bins = torch.arange(4).float().reshape(1, 4)\n"
                "    logits = (bins < k.reshape(-1, 1)).float() * 60.0 - 30.0\n"
                "    return logits.unsqueeze(0), d\n")
        .write(folder);

    // F0 repeats channel 0 of en, which is the frame's id when en is expanded from d. The harmonic
    // source and N are filled with s[0] and s[1], so the style slice passed in can be recognised
    // downstream.
    FixtureModel("fused_f0n_har_source")
        .rangedInput("en", DataType::float32, {1, widths.duration, 8}, {one, fixed(widths.duration), frames})
        .input("s", DataType::float32, {1, 128})
        .output("har_source", DataType::float32, {1, 1, 8})
        .output("F0_pred", DataType::float32, {1, 8})
        .output("N_pred", DataType::float32, {1, 8})
        .source("def forward(self, en, s):\n"
                "    f0 = en.float()[0, 0, :].reshape(1, -1)\n"
                "    return torch.ones(1, 1, f0.size(1)) * s[0, 0], f0, torch.ones_like(f0) * s[0, 1]\n")
        .write(folder);

    // Row 0 holds each frame's id twice. Row 1 holds the distance between the F0 value and that
    // id, which is 0 when the duration and text features were expanded over frames in the same
    // way; any mismatch leaves a positive value for the next model to sum.
    FixtureModel("decoder_pre_fp16")
        .rangedInput("asr", DataType::float32, {1, widths.text, 8}, {one, fixed(widths.text), frames})
        .rangedInput("f0_pred", DataType::float32, {1, 8}, {one, frames})
        .rangedInput("n_pred", DataType::float32, {1, 8}, {one, frames})
        .input("ref", DataType::float32, {1, 128})
        .output("x_pre", DataType::float32, {1, 512, 16})
        .source("def forward(self, asr, f0_pred, n_pred, ref):\n"
                "    ids = asr[0, 0, :]\n"
                "    x = torch.zeros(512, 2 * ids.size(0))\n"
                "    x[0] = ids.repeat_interleave(2)\n"
                "    x[1] = (f0_pred[0] - ids).abs().repeat_interleave(2)\n"
                "    return x.unsqueeze(0)\n")
        .write(folder);

    // The waveform is a 300-sample header, then 300 equal samples per frame at id / 1000. Three
    // frames therefore give 1200 samples, and id 42 becomes 0.042. Taking every second x_pre step
    // undoes the doubling. Header values 0 to 2 are the first style value, the first harmonic
    // value and the summed alignment error, which is 0 when both paths agree.
    FixtureModel("decoder_upsample_fp16")
        .rangedInput("x_pre", DataType::float32, {1, 512, 16}, {one, fixed(512), doubled})
        .input("ref", DataType::float32, {1, 128})
        .rangedInput("har_source", DataType::float32, {1, 1, 8}, {one, one, frames})
        .output("waveform", DataType::float32, {1, 8})
        .source("def forward(self, x_pre, ref, har_source):\n"
                "    ids = x_pre[0, 0, 0::2]\n"
                "    header = torch.zeros(300)\n"
                "    header[0] = ref[0, 0]\n"
                "    header[1] = har_source[0, 0, 0]\n"
                "    header[2] = x_pre[0, 1, :].abs().sum()\n"
                "    blocks = (ids / 1000.0).reshape(-1, 1).expand(ids.size(0), 300).reshape(-1)\n"
                "    return torch.cat([header, blocks]).unsqueeze(0)\n")
        .write(folder);
}

// Each part built once per width configuration for the whole process, removed at exit.
const fs::path& builtPart(const CodedStyleTTS2::Widths& widths, const std::string& part) {
    static std::mutex mutex;
    static std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::string>, fs::path> sets;
    static const struct Cleanup {
        // The process id keeps test processes running side by side out of each other's folders.
        fs::path root = processTemporaryFolder / ("coded-styletts2-" + std::to_string(::getpid()));
        ~Cleanup() {
            // The error_code overload keeps a failed removal from throwing out of a destructor
            // during exit.
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    } cleanup;
    // Held through the build as well as the lookup, so two threads never write the same part at
    // once.
    const std::lock_guard lock(mutex);
    const auto key = std::tuple{widths.text, widths.bert, widths.dEn, widths.duration, part};
    auto& folder = sets[key];
    if (folder.empty()) {
        const auto path = cleanup.root / (text(widths.text) + "-" + text(widths.bert) + "-" + text(widths.dEn) + "-" +
                                          text(widths.duration)) / part;
        fs::create_directories(path);
        writePart(path, widths, part);
        // Recorded after writePart returns. If the build throws, the entry stays empty and the
        // next call tries again.
        folder = path;
    }
    return folder;
}

void copyBundle(const fs::path& from, const fs::path& repositoryFolder) {
    // Creates the repository folder too if needed. The copy then merges into the bundle's
    // directory: files with the same name are replaced, and files present only in the target stay.
    fs::create_directories(repositoryFolder / from.filename());
    fs::copy(from, repositoryFolder / from.filename(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace

CodedStyleTTS2::CodedStyleTTS2() : widths_() {}

CodedStyleTTS2::CodedStyleTTS2(Widths widths) : widths_(widths) {}

void CodedStyleTTS2::writeDefaultModels(const fs::path& repositoryFolder) const {
    for (const auto& entry : fs::directory_iterator(builtPart(widths_, "default"))) copyBundle(entry.path(), repositoryFolder);
}

void CodedStyleTTS2::writeBucket(const fs::path& repositoryFolder, std::int64_t t) const {
    for (const auto& entry : fs::directory_iterator(builtPart(widths_, "bucket-" + text(t)))) {
        copyBundle(entry.path(), repositoryFolder);
    }
}

// This bundle has the same name as the default BERT model, so call it after writeDefaultModels();
// in the other order the default files overwrite it.
void CodedStyleTTS2::writeBertWithThreeOutputs(const fs::path& repositoryFolder) const {
    copyBundle(builtPart(widths_, "three-outputs") / "bert_fp16.mlmodelc", repositoryFolder);
}

// Replaces the BERT model of the 64-token bucket and writes no sampler, so writeBucket() for 64
// has to come first when both are needed.
void CodedStyleTTS2::writeShortBertBucket(const fs::path& repositoryFolder) const {
    copyBundle(builtPart(widths_, "short-d-en") / "bert_fp16_t64.mlmodelc", repositoryFolder);
}

CodedStyleTTS2::Decoded CodedStyleTTS2::decode(const std::vector<float>& samples) {
    Decoded decoded;
    // Too short for the three header values, so the default-constructed result is returned.
    if (samples.size() < 3) return decoded;
    decoded.ref0 = samples[0];
    decoded.har0 = samples[1];
    decoded.check = samples[2];
    // Starts past the header and reads the first sample of each block, since a block's samples are
    // all equal.
    for (std::size_t start = 300; start < samples.size(); start += 300) {
        // Rounding is needed because id / 1000 is seldom exact in float; truncation could turn 42
        // into 41.
        decoded.frameIds.push_back(static_cast<int>(std::lround(samples[start] * 1000)));
    }
    return decoded;
}

std::vector<int> CodedStyleTTS2::expectedFrameIds(const std::vector<std::int32_t>& ids) {
    std::vector<int> frames;
    for (const auto id : ids) frames.insert(frames.end(), static_cast<std::size_t>(duration(id)), id);
    // Shifts the sequence one frame later, repeating the first id and dropping the last frame so
    // the length is unchanged. With durations 3 and 1 for ids 5 and 6, 5 5 5 6 becomes 5 5 5 5.
    // The guard is needed because front() and pop_back() are undefined on an empty vector.
    if (!frames.empty()) {
        frames.insert(frames.begin(), frames.front());
        frames.pop_back();
    }
    return frames;
}

}  // namespace testsupport
