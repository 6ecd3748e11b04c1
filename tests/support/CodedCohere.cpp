/*
 * Writes fixture models whose scripts answer with the tokens planted in the audio, so that a
 * transcript shows whether the pipeline fed its decoder correctly. The encoder turns the mel code
 * into a flag and an id per frame, and the decoder hands the flagged ids out in order, one per
 * position. The decoder keeps its own record of marks and fed ids in k_cache_0, which the caller
 * has to pass back from step to step. A step with a wrong mask, cache or token answers mismatchId,
 * which then shows up in the text.
 */
#include "tests/support/CodedCohere.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonavox/ModelNames.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
namespace names = sonavox::ModelNames::CohereTranscribe;
using DataType = platform::coreml::MLMultiArrayDataType;

// Float16 holds integers exactly up to 2048, so an id below this size survives the trip through a
// half-precision cache.
constexpr int vocabularySize = 2048;
constexpr int layers = 8;

// Each name brings its own leading comma, so the list can follow the fixed parameters directly and
// its first entry can be cut off by length.
std::string cacheArguments() {
    std::string arguments;
    for (int layer = 0; layer < layers; ++layer) {
        arguments += ", k_cache_" + std::to_string(layer) + ", v_cache_" + std::to_string(layer);
    }
    return arguments;
}

// Builds both decoder variants from one script. Masks and caches share cacheType; staticMask
// chooses between a fixed 108-wide self mask and one that grows with the position.
FixtureModel decoderModel(const std::string& name, bool staticMask, DataType cacheType, bool declaresCache) {
    FixtureModel decoder(name);
    decoder.input("input_ids", DataType::int32, {1, 1}).input("position_ids", DataType::int32, {1, 1});
    if (staticMask) {
        decoder.input("attention_mask", cacheType, {1, 1, 1, 108});
    } else {
        decoder.rangedInput("attention_mask", cacheType, {1, 1, 1, 1}, {{1, 1}, {1, 1}, {1, 1}, {1, 108}});
    }
    decoder.rangedInput("encoder_hidden_states", DataType::float32, {1, 438, 4}, {{1, 1}, {0, -1}, {4, 4}})
        .rangedInput("cross_attention_mask", cacheType, {1, 1, 1, 438}, {{1, 1}, {1, 1}, {1, 1}, {0, -1}});
    for (int layer = 0; layer < layers; ++layer) {
        const auto suffix = std::to_string(layer);
        // Only k_cache_0 can be left undeclared; the other cache inputs and all sixteen cache
        // outputs stay.
        if (declaresCache || layer > 0) decoder.input("k_cache_" + suffix, cacheType, {1, 8, 108, 128});
        decoder.input("v_cache_" + suffix, cacheType, {1, 8, 108, 128});
    }
    decoder.output("logits", DataType::float32, {1, 1, vocabularySize});
    for (int layer = 0; layer < layers; ++layer) {
        const auto suffix = std::to_string(layer);
        decoder.output("k_cache_" + suffix + "_out", cacheType, {1, 8, 108, 128})
            .output("v_cache_" + suffix + "_out", cacheType, {1, 8, 108, 128});
    }
    // The position arithmetic rests on the length of the English prompt. With ten prompt tokens,
    // position 9 gives k = 9 - 10 + 1 = 0, so feeding the last prompt token already yields the
    // first planted one.
    const auto prompt = std::to_string(sonavox::CohereAsrConfig::promptSequence(sonavox::CohereAsrConfig::Language::english).size());
    // The returned tuple keeps the order in which the outputs were declared. Layer 0's key cache
    // is the updated copy; the other caches pass through unchanged.
    std::string outputs = "logits, cache";
    for (int layer = 0; layer < layers; ++layer) {
        const auto suffix = std::to_string(layer);
        outputs += layer == 0 ? ", v_cache_0" : ", k_cache_" + suffix + ", v_cache_" + suffix;
    }
    // At p = 2 the static mask must be 0 in columns 0 to 2 and at most -9000 in columns 3 to 107,
    // while the dynamic one must be exactly three wide and all 0. This check comes last, so a
    // wrong mask overrides any token chosen before it.
    const std::string maskCheck =
        staticMask ? "    if not bool(attention_mask[0, 0, 0, 0:p + 1].float().eq(0.0).all()) or "
                     "not bool(attention_mask[0, 0, 0, p + 1:].float().le(-9000.0).all()):\n"
                     "        token = " + std::to_string(CodedCohere::mismatchId) + "\n"
                   : "    if attention_mask.size(3) != p + 1 or not bool(attention_mask.float().eq(0.0).all()):\n"
                     "        token = " + std::to_string(CodedCohere::mismatchId) + "\n";
    const std::string arguments = declaresCache ? cacheArguments() : cacheArguments().substr(std::string(", k_cache_0").size());
    std::string source = "\ndef forward(self, input_ids, position_ids, attention_mask, encoder_hidden_states, cross_attention_mask" +
                         arguments + "):\n";
    // Without the input, each step starts from zeros, so the marks are missing and each position
    // after 0 answers mismatchId.
    if (!declaresCache) source += "    k_cache_0 = torch.zeros(1, 8, 108, 128)\n";
    // Position p needs marks at 0 to p - 1. After the prompt, the recorded ids plus the current
    // one must equal the start of the planted list. With two planted tokens, k = 2 finds none left
    // and answers 3; feeding that 3 back makes three fed ids against two planted, a mismatch.
    source += R"(    p = int(position_ids[0, 0])
    valid = cross_attention_mask[0, 0, 0].float() > -1.0
    flag = (encoder_hidden_states[0, :, 0] > 0.5) & valid
    planted = encoder_hidden_states[0, :, 1][flag].round().long()
    count = planted.size(0)
    k = p - )" + prompt + R"( + 1
    token = 3
    if k >= 0 and k < count:
        token = int(planted[k])
    if p > 0 and not bool(k_cache_0[0, 0, 0:p, 0].float().eq(1.0).all()):
        token = )" + std::to_string(CodedCohere::mismatchId) + R"(
    if p >= )" + prompt + R"(:
        fed = torch.cat([k_cache_0[0, 0, )" + prompt + R"(:p, 1].float().round().long(), input_ids.reshape(-1)[0:1].long()])
        if fed.size(0) > count or not bool(torch.equal(fed, planted[0:fed.size(0)])):
            token = )" + std::to_string(CodedCohere::mismatchId) + R"(
)" + maskCheck + R"(    logits = torch.zeros(1, 1, )" + std::to_string(vocabularySize) + R"()
    logits[0, 0, token] = 1.0
    cache = k_cache_0.clone()
    cache[0, 0, p, 0] = 1.0
    cache[0, 0, p, 1] = float(input_ids[0, 0])
    return )" + outputs + "\n";
    decoder.source(source);
    return decoder;
}

}  // namespace

CodedCohere::CodedCohere() { pieces_[mismatchId] = "\u2581MISMATCH"; }

CodedCohere& CodedCohere::cacheType(DataType type) {
    cacheType_ = type;
    return *this;
}

CodedCohere& CodedCohere::piece(int id, std::string piece) {
    pieces_[id] = std::move(piece);
    return *this;
}

// Names ids without a piece by the same rule as the vocab.json of write, so expected and decoded
// text agree.
std::string CodedCohere::text(const std::vector<std::int64_t>& ids) const {
    std::map<std::int64_t, std::string> vocabulary;
    for (const auto id : ids) {
        const auto found = pieces_.find(static_cast<int>(id));
        vocabulary[id] = found != pieces_.end() ? found->second : "\u2581w" + std::to_string(id);
    }
    return sonavox::CoherePipeline::convertTokensToText(ids, vocabulary);
}

fs::path CodedCohere::write(const fs::path& folder) const {
    fs::create_directories(folder);
    // 3500 mel frames / 8 = 437.5, rounded up to 438. Ids of 2048 and above are dropped because
    // the decoder's logits have no column for them.
    FixtureModel(std::string(names::encoder))
        .input("input_features", DataType::float32, {1, 128, 3500})
        .input("feature_length", DataType::int32, {1})
        .output("hidden_states", DataType::float32, {1, 438, 4})
        .source(codedMelCodeSource(MelScale::standardised) + R"(
def forward(self, input_features, feature_length):
    flag, token, ordinal = self.melCode(input_features, feature_length, 0, 438)
    keep = flag & (token < )" + std::to_string(vocabularySize) + R"()
    hidden = torch.zeros(1, 438, 4)
    hidden[0, :, 0] = keep.float()
    hidden[0, :, 1] = (token * keep).float()
    return hidden
)")
        .write(folder);
    decoderModel(std::string(names::decoderCacheExternalV2), true, cacheType_, true).write(folder);
    decoderModel(std::string(names::decoderCacheExternal), false, cacheType_, true).write(folder);

    auto vocabulary = nlohmann::json::object();
    for (int id = 0; id < vocabularySize; ++id) vocabulary[std::to_string(id)] = "\u2581w" + std::to_string(id);
    // Registered pieces go in after the defaults so that they replace them.
    for (const auto& [id, text] : pieces_) vocabulary[std::to_string(id)] = text;
    std::ofstream(folder / names::vocab) << vocabulary.dump();
    return folder;
}

void CodedCohere::writeDecoderWithoutCache(const fs::path& folder) {
    decoderModel(std::string(names::decoderCacheExternalV2), true, DataType::float16, false).write(folder);
}

// At a hop of 160 samples, the encoder's 3500 frames cover 35 s of 16 kHz audio.
std::shared_ptr<sonavox::CohereMelSpectrogram> CodedCohere::melSpectrogram() {
    return std::make_shared<sonavox::CohereMelSpectrogram>(
        sonavox::CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f});
}

}  // namespace testsupport
