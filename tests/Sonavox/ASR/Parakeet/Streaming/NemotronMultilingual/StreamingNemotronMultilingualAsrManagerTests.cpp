#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CodedNemotronMultilingual.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::CodedNemotronMultilingual;
using testsupport::CodedSpeech;
using Manager = StreamingNemotronMultilingualAsrManager;
using Step = CodedNemotronMultilingual::Step;
using Wrap = std::function<std::shared_ptr<const platform::coreml::MLModel>(std::shared_ptr<const platform::coreml::MLModel>)>;

// A manager whose models named in `wraps` (by file stem) are wrapped, and which records the
// chunks it is handed.
class TestedManager : public Manager {
public:
    std::map<std::string, Wrap> wraps;
    std::vector<std::pair<std::size_t, bool>> chunks;  // size, next chunk handed over

    using Manager::bufferedSampleCount;

protected:
    Model loadModel(const fs::path& compiled, const platform::coreml::MLModelConfiguration& configuration) const override {
        auto model = Manager::loadModel(compiled, configuration);
        const auto found = wraps.find(compiled.stem().string());
        return found == wraps.end() ? model : found->second(model);
    }
    void processChunk(std::span<const float> chunk, std::optional<std::span<const float>> next, bool& consumed) override {
        chunks.emplace_back(chunk.size(), next.has_value());
        Manager::processChunk(chunk, next, consumed);
    }
};

// A model whose prediction fails when `fails` says so (counted from 0 over its predictions).
Wrap failing(std::function<bool(int)> fails) {
    return [fails = std::move(fails)](std::shared_ptr<const platform::coreml::MLModel> model) {
        auto calls = std::make_shared<int>(0);
        return testsupport::interceptedModel(std::move(model), [fails, calls](const testsupport::Features& in,
                                                                              const testsupport::Prediction& predict) {
            if (fails((*calls)++)) throw std::runtime_error("step failed");
            return predict(in);
        });
    };
}

// The coded sets, written once per process; directories hold links to the files chosen.
class CodedSets {
public:
    static CodedSets& shared() {
        static CodedSets sets;
        return sets;
    }
    fs::path plain(int chunkMs) { return chunkMs == 1120 ? plain1120_ : plain560_; }
    fs::path stateful() { return stateful_; }
    fs::path float16() { return float16_; }
    fs::path withoutProjection() { return withoutProjection_; }

    // A directory of `models` from `source`, its metadata and vocabulary, and the encoder of
    // `encoderSource` when one is given.
    fs::path directory(const fs::path& source, const std::vector<std::string>& models, const fs::path& encoderSource = {}) {
        const auto folder = root_.path() / ("d" + std::to_string(count_++));
        fs::create_directories(folder);
        for (const auto& file : {"metadata.json", "tokenizer.json"}) fs::create_symlink(source / file, folder / file);
        for (const auto& model : models) {
            const auto from = model == "encoder" && !encoderSource.empty() ? encoderSource : source;
            fs::create_directory_symlink(from / (model + ".mlmodelc"), folder / (model + ".mlmodelc"));
        }
        return folder;
    }

private:
    CodedSets() {
        CodedNemotronMultilingual(1120).write(plain1120_);
        CodedNemotronMultilingual(560).steps({Step::split}).write(plain560_);
        CodedNemotronMultilingual(1120).stateful().steps({}).write(stateful_);
        CodedNemotronMultilingual(1120).float16Outputs().steps({Step::split, Step::projected}).write(float16_);
        CodedNemotronMultilingual(1120).withoutProjection().steps({}).write(withoutProjection_);
    }
    testsupport::TemporaryDirectory root_;
    int count_ = 0;
    fs::path plain1120_ = root_.path() / "plain1120", plain560_ = root_.path() / "plain560",
             stateful_ = root_.path() / "stateful", float16_ = root_.path() / "float16",
             withoutProjection_ = root_.path() / "noproj";
};

// Speech that starts with the German tag, switches tag midway, and plants `words` ids.
CodedSpeech speechOf(int words, int frames) {
    CodedSpeech speech;
    speech.quiet(2).ordinalToken(CodedNemotronMultilingual::tagDe).quiet(1);
    for (int i = 0; i < words; ++i) {
        speech.ordinalToken(i == words / 2 ? CodedNemotronMultilingual::tagEn : (i % 5 == 0 ? 17 : 100 + (37 * i) % 4000));
        speech.quiet(1 + i % 3);
    }
    speech.quiet(std::max(1, frames - speech.frameCount()));
    return speech;
}

void expectTranscript(Manager& manager, const CodedSpeech& speech, std::size_t bufferSize) {
    std::vector<std::string> partials;
    manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    const auto samples = speech.samples();
    for (std::size_t start = 0; start < samples.size(); start += bufferSize) {
        EXPECT_EQ(manager.process(std::span(samples).subspan(start, std::min(bufferSize, samples.size() - start))), "");
    }
    const auto [text, timings] = manager.finishWithTokenTimings();
    const CodedNemotronMultilingual set;
    EXPECT_EQ(text, set.text(speech.ids()));
    EXPECT_EQ(manager.detectedLanguage(), "de");
    std::vector<TokenTiming> expected;
    for (const auto& token : speech.planted()) {
        if (token.id == CodedNemotronMultilingual::tagDe || token.id == CodedNemotronMultilingual::tagEn) continue;
        expected.push_back({"\u2581w" + std::to_string(token.id), token.id, token.frame * 0.08, token.frame * 0.08 + 0.08, 1.0f});
    }
    EXPECT_EQ(timings, expected);
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), text);
}

TEST(MultilingualStreams, EveryStepKindAndEncoderModeGivesThePlantedTextLanguageAndTimings) {
    auto& sets = CodedSets::shared();
    const auto speech = speechOf(40, 200);
    struct Case {
        std::string name;
        fs::path directory;
        std::map<std::string, Wrap> wraps;
    };
    const auto strided = [](std::set<std::string> names) {
        return [names](std::shared_ptr<const platform::coreml::MLModel> model) {
            return std::shared_ptr<const platform::coreml::MLModel>(testsupport::withStridedOutputs(std::move(model), names));
        };
    };
    const auto plain = sets.plain(1120);
    std::vector<Case> cases{
        {"split", sets.directory(plain, {"encoder", "decoder", "joint"}), {}},
        {"fused", sets.directory(plain, {"encoder", "decoder_joint", "decoder", "joint"}), {}},
        {"argmax", sets.directory(plain, {"encoder", "decoder_joint_argmax", "decoder_joint"}), {}},
        {"projected", sets.directory(plain, {"encoder", "decoder_joint_noencproj", "decoder_joint_argmax"}), {}},
        {"stateful argmax", sets.directory(plain, {"encoder", "decoder_joint_argmax"}, sets.stateful()), {}},
        {"stateful projected", sets.directory(plain, {"encoder", "decoder_joint_noencproj"}, sets.stateful()), {}},
        {"float16 split", sets.directory(sets.float16(), {"encoder", "decoder", "joint"}), {}},
        {"float16 projected", sets.directory(sets.float16(), {"encoder", "decoder_joint_noencproj"}), {}},
        {"strided split",
         sets.directory(plain, {"encoder", "decoder", "joint"}),
         {{"encoder", strided({"encoded", "encoder_proj"})}, {"joint", strided({"logits"})}, {"decoder", strided({"decoder_out"})}}},
        {"strided projected",
         sets.directory(plain, {"encoder", "decoder_joint_noencproj"}),
         {{"encoder", strided({"encoded", "encoder_proj"})}, {"decoder_joint_noencproj", strided({"logits"})}}},
    };
    for (auto& [name, directory, wraps] : cases) {
        SCOPED_TRACE(name);
        TestedManager manager;
        manager.wraps = wraps;
        manager.loadModels(directory);
        expectTranscript(manager, speech, 320);
        EXPECT_EQ(manager.lastDecodeStats().processedChunks, 200 / 14 + 1);
    }
}

TEST(MultilingualStreams, TwoMinutesAt560AndAt1120Milliseconds) {
    auto& sets = CodedSets::shared();
    const auto speech = speechOf(400, 1500);
    for (const int chunkMs : {560, 1120}) {
        SCOPED_TRACE(chunkMs);
        TestedManager manager;
        manager.loadModels(sets.directory(sets.plain(chunkMs), {"encoder", "decoder", "joint"}));
        expectTranscript(manager, speech, 16000);
        EXPECT_EQ(manager.lastDecodeStats().processedChunks, (1500 + chunkMs / 80 - 1) / (chunkMs / 80));
    }
}

}  // namespace
}  // namespace sonavox
