/*
 * Checks what loading a model set does to the manager: which models are loaded and warmed, what is
 * logged, what a second load, a reset or a cleanup leaves behind, and which metadata is refused.
 * The fixture writes a folder of model interfaces with metadata and vocabulary, and a recording
 * subclass replaces each loaded model with a scripted one that notes its inputs and returns
 * nothing. Tests then compare the order of the recorded predictions and the captured log lines
 * with what the folder should cause. The last test stands apart and covers only the final tidying
 * of text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModelConfiguration;
using platform::log::OSLogType;
using testsupport::FixtureModel;
using DataType = FixtureModel::DataType;
using Manager = StreamingNemotronMultilingualAsrManager;

// The interfaces of a small multilingual set: 4 mel bands, caches [1, 2, 3, 4] and [1, 2, 4, 2],
// decoder width 640 in one layer, encoder width 8.
std::map<std::string, FixtureModel> interfaces() {
    // The sizes hang together with the metadata that directory() writes. The mel width 65 is the
    // 56 frames of a chunk plus 9 cached ones, 7 encoder frames cover 560 ms, and the 21 logits
    // are the 20 vocabulary entries plus blank. Change one side and the other has to follow.
    std::map<std::string, FixtureModel> models;
    // Takes the model by value and returns it with the inputs the decoder and the fused steps have
    // in common, so the callers only add what differs.
    const auto decoderInputs = [](FixtureModel model) {
        return model.input("token", DataType::int32, {1, 1})
            .input("token_length", DataType::int32, {1})
            .input("h_in", DataType::float32, {1, 1, 640})
            .input("c_in", DataType::float32, {1, 1, 640});
    };
    models.emplace("encoder", FixtureModel("encoder")
                                  .input("mel", DataType::float32, {1, 4, 65})
                                  .input("mel_length", DataType::int32, {1})
                                  .input("cache_channel", DataType::float32, {1, 2, 3, 4})
                                  .input("cache_time", DataType::float32, {1, 2, 4, 2})
                                  .input("cache_len", DataType::int32, {1})
                                  .input("prompt_id", DataType::int32, {1})
                                  .output("encoded", DataType::float32, {1, 8, 7})
                                  .output("encoder_proj", DataType::float32, {1, 7, 32})
                                  .output("cache_len_out", DataType::int32, {1}));
    models.emplace("decoder", decoderInputs(FixtureModel("decoder")).output("decoder", DataType::float32, {1, 640, 1}));
    models.emplace("joint", FixtureModel("joint")
                                .input("encoder", DataType::float32, {1, 8, 1})
                                .input("decoder", DataType::float32, {1, 640, 1})
                                .output("logits", DataType::float32, {1, 1, 1, 21}));
    for (const auto* fused : {"decoder_joint", "decoder_joint_argmax"}) {
        models.emplace(fused, decoderInputs(FixtureModel(fused)).input("encoder", DataType::float32, {1, 8, 1})
                                  .output("token_id", DataType::int32, {1}));
    }
    // The second dimension, 4, is what the manager reads as K. It differs from the fallback of 8,
    // so a test can tell a value read from the model from the default.
    models.emplace("joint_noencproj_batched", FixtureModel("joint_noencproj_batched")
                                                  .input("encoder_proj", DataType::float32, {1, 4, 640})
                                                  .input("decoder", DataType::float32, {1, 640, 1})
                                                  .output("logits", DataType::float32, {1, 4, 1, 21}));
    return models;
}

// A manager whose models run scripted bodies that record what they are fed.
class RecordingManager : public Manager {
public:
    // One call of a scripted model: the name of its folder without the extension, and the features
    // it was given.
    struct Prediction {
        std::string model;
        FixtureModel::Features inputs;
    };
    using Manager::encoderState;

    // Mutable because loadModel is const, so the script it builds sees this object as const and
    // could not append otherwise.
    mutable std::vector<Prediction> predictions;
    // Read at each prediction, not at load, so a test can change it between loads of the same
    // manager.
    std::set<std::string> failing;

protected:
    // Looks the model up by the stem of its folder name; a name that interfaces() does not have
    // throws from at(). The scripted model refers back to this manager, so it must not be used
    // after the manager is gone.
    Model loadModel(const fs::path& compiled, const MLModelConfiguration&) const override {
        const auto name = compiled.stem().string();
        // The interface as written, states included.
        auto model = models_.at(name);
        // models_ holds the plain interfaces, without the state that directory() may have added to
        // the encoder. The states are therefore taken from the description written to disk;
        // otherwise a stateful set would load as a stateless one.
        std::ifstream file(compiled / "coremldata.bin");
        const std::string written((std::istreambuf_iterator<char>(file)), {});
        for (const auto& state : platform::coreml::MLModelDescription::fromJSON(written).states) {
            model.state(state.name, state.multiArrayConstraint->dataType, state.multiArrayConstraint->shape);
        }
        return model.scripted([this, name](const FixtureModel::Features& inputs, platform::coreml::MLState*) {
            // Recorded before the failure check, so a model that is told to fail still shows up in
            // the order of calls.
            predictions.push_back({name, inputs});
            if (failing.contains(name)) throw std::runtime_error("failed");
            return FixtureModel::Features{};
        });
    }

private:
    const std::map<std::string, FixtureModel> models_ = interfaces();
};

// Gives each test its own log sink, environment guard and temporary folder. The sink is set for
// the whole process, so the previous one is kept and put back afterwards.
class MultilingualLoading : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    void TearDown() override { platform::log::setSink(previous_); }

    // A directory of the given models with metadata (560 ms, blank 20, default prompt 7) and a
    // vocabulary with the tag "<de>" at 19.
    // A stateful encoder keeps its caches in a state instead.
    fs::path directory(const std::vector<std::string>& models, const std::string& metadata = "", bool stateful = false) {
        // A new numbered folder for each call, so that a second set in the same test finds no
        // model files of the first.
        const auto folder = folder_ / std::to_string(directories_++);
        auto fixtures = interfaces();
        // The state is added to this local copy and reaches the manager only through the files
        // written in the next step.
        if (stateful) fixtures.at("encoder").state("cache_channel_state", DataType::float32, {1, 2, 3, 4});
        for (const auto& name : models) fixtures.at(name).write(folder);
        // An empty argument means the default metadata. It has no blank_idx and no prompt count,
        // so those values come from the configuration's own defaults: blank becomes 20, the
        // vocabulary size, and the log reports 128 prompts.
        std::ofstream(folder / "metadata.json") << (metadata.empty() ? R"({"chunk_mel_frames": 56, "mel_features": 4,
            "vocab_size": 20, "default_prompt_id": 7, "encoder_dim": 8, "decoder_layers": 1,
            "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2], "lang_tag_token_ids": [19]})" : metadata);
        std::ofstream(folder / "tokenizer.json") << R"({"0": "\u2581hallo", "19": "<de>"})";
        return folder;
    }
    // Keeps only the messages of the manager's own category and of one level, in the order they
    // were logged, so lines from other parts cannot disturb an exact comparison.
    std::vector<std::string> logged(OSLogType type) const {
        std::vector<std::string> lines;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "NemotronMultilingualStreaming" && entry.type == type) lines.push_back(entry.message);
        }
        return lines;
    }
    static std::vector<std::string> order(const RecordingManager& manager) {
        std::vector<std::string> names;
        for (const auto& prediction : manager.predictions) names.push_back(prediction.model);
        return names;
    }

    testsupport::ScopedEnvironment environment_;
    testsupport::TemporaryDirectory folder_;
    int directories_ = 0;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(MultilingualLoading, LoadsInOrderAndWarmsEachModelOnceOnTheFreshState) {
    // The speculative path is on by default. A value inherited from the shell that runs the tests
    // could switch it off and change the log lines below.
    environment_.unset("SONAVOX_ENABLE_SMART_SPECULATIVE");
    const auto folder = directory({"encoder", "decoder", "joint", "joint_noencproj_batched"});
    RecordingManager manager;
    manager.loadModels(folder);
    // The whole list is compared, so an added, missing or reordered info message fails here. K is
    // reported only after the batched joint has been loaded, because it comes from that model's
    // input shape.
    EXPECT_EQ(logged(OSLogType::info),
              (std::vector<std::string>{"Loading Nemotron multilingual CoreML models from " + folder.string() + "...",
                                        "Loaded multilingual config: 560ms chunks, vocab=20, 128 prompts, default=7",
                                        "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available",
                                        "Smart-speculative K = 4 (from joint_noencproj_batched encoder_proj input shape)",
                                        "Smart-speculative: enabled (default-on; assets present; K=4)", "Model warm-up complete",
                                        "Nemotron multilingual models loaded successfully (560ms chunks)."}));
    // Four models and four predictions: each is warmed exactly once, in the order encoder, step
    // models, batched joint. The indices used below rely on this, hence the ASSERT.
    ASSERT_EQ(order(manager), (std::vector<std::string>{"encoder", "decoder", "joint", "joint_noencproj_batched"}));
    const auto& encoder = manager.predictions[0].inputs;
    EXPECT_EQ(encoder.at("mel").multiArrayValue()->shape(), (std::vector<std::int64_t>{1, 4, 65}));
    // The warm-up declares the full width of 65 frames as valid, not just the 56 of a chunk.
    EXPECT_EQ(encoder.at("mel_length").multiArrayValue()->get(0), 65);
    EXPECT_EQ(encoder.at("cache_len").multiArrayValue()->get(0), 1);
    EXPECT_EQ(encoder.at("cache_channel").multiArrayValue()->shape(), (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(encoder.at("prompt_id").multiArrayValue()->get(0), 7);
    const auto& decoder = manager.predictions[1].inputs;
    // The first token fed to the decoder is blank, id 20, which is one past the last vocabulary
    // id.
    EXPECT_EQ(decoder.at("token").multiArrayValue()->get(0), 20);
    EXPECT_EQ(decoder.at("h_in").multiArrayValue()->shape(), (std::vector<std::int64_t>{1, 1, 640}));
    // The batch has K rows, here 4, and not the fallback of 8.
    EXPECT_EQ(manager.predictions[3].inputs.at("encoder_proj").multiArrayValue()->shape(),
              (std::vector<std::int64_t>{1, 4, 640}));
    EXPECT_EQ(manager.currentPromptIdValue(), 7);
    EXPECT_EQ(manager.config().chunkMs, 560);
}

TEST_F(MultilingualLoading, ASecondLoadKeepsNothingOfTheFirstAndWarmUpSurvivesFailures) {
    RecordingManager manager;
    // The first set differs from the second in three ways that could leak: a stateful encoder, an
    // argmax step and a batched joint with K = 4.
    manager.loadModels(directory({"encoder", "decoder_joint_argmax", "joint_noencproj_batched"}, "", true));
    // The warm-up passes no state, which a stateful encoder refuses before it computes.
    EXPECT_EQ(order(manager), (std::vector<std::string>{"decoder_joint_argmax", "joint_noencproj_batched"}));
    const auto firstState = manager.encoderState();
    ASSERT_NE(firstState, nullptr);
    manager.reset();
    // A reset has to replace the state object, since the old one still holds the caches of the
    // earlier audio.
    EXPECT_NE(manager.encoderState(), firstState);
    const auto firstInfos = logged(OSLogType::info);
    EXPECT_NE(std::find(firstInfos.begin(), firstInfos.end(),
                        "Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path"),
              firstInfos.end());
    manager.predictions.clear();
    // The encoder now throws during warm-up. The step model must still be warmed, the load must
    // not throw, and the completion line must still be logged.
    manager.failing = {"encoder"};
    log_->clear();
    manager.loadModels(directory({"encoder", "decoder_joint"}));
    // The earlier argmax model would have kept decoder_joint from loading and been warmed instead.
    EXPECT_EQ(order(manager), (std::vector<std::string>{"encoder", "decoder_joint"}));
    // The second set has no batched joint, so K goes back from 4 to the default of 8.
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
    // No state of the earlier, stateful encoder is left to mix into the new set's caches.
    EXPECT_EQ(manager.encoderState(), nullptr);
    const auto infos = logged(OSLogType::info);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Loaded decoder_joint \u2014 using merged inner-loop path"), infos.end());
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Model warm-up complete"), infos.end());
}

TEST_F(MultilingualLoading, MetadataIsRequiredAndItsIdsMustFit32Bits) {
    RecordingManager manager;
    const auto empty = folder_ / "empty";
    // The folder exists but is empty, so the error can only be about the missing metadata.
    fs::create_directories(empty);
    try {
        manager.loadModels(empty);
        // ADD_FAILURE marks the test as failed; without it a load that wrongly succeeds would pass
        // unnoticed, as the catch block would simply not run.
        ADD_FAILURE() << "loaded without metadata";
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: metadata.json not found at " + (empty / "metadata.json").string() +
                                                 ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    }
    // Both values lie one step outside the 32-bit range, which runs from -2147483648 to
    // 2147483647. A plain narrowing would wrap 2147483648 to a negative id without an error.
    for (const auto& [metadata, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"blank_idx": 2147483648})", "metadata.json: blank_idx 2147483648 does not fit 32 bits"},
             {R"({"default_prompt_id": -2147483649})", "metadata.json: default_prompt_id -2147483649 does not fit 32 bits"}}) {
        try {
            manager.loadModels(directory({"encoder"}, metadata));
            ADD_FAILURE() << metadata;
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
        }
    }
    // An encoder alone loads; the missing decoding assets are only reported.
    log_->clear();
    environment_.unset("SONAVOX_ENABLE_SMART_SPECULATIVE");
    // The same manager is used after three loads that threw, so a failed load must leave it able
    // to load again.
    manager.loadModels(directory({"encoder"}));
    const auto infos = logged(OSLogType::info);
    EXPECT_NE(std::find(infos.begin(), infos.end(),
                        "Smart-speculative: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop"),
              infos.end());
}

TEST_F(MultilingualLoading, ResetKeepsThePromptAndCleanupReleasesTheModels) {
    RecordingManager manager;
    // Reset and the partial transcript must work before anything has been loaded.
    manager.reset();
    EXPECT_EQ(manager.getPartialTranscript(), "");
    manager.loadModels(directory({"encoder", "decoder", "joint"}));
    // The first language recorded wins; "en" is ignored until a reset clears the value.
    manager.recordDetectedLanguage("de");
    manager.recordDetectedLanguage("en");
    EXPECT_EQ(manager.detectedLanguage(), "de");
    manager.reset();
    EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
    EXPECT_EQ(manager.currentPromptIdValue(), 7);
    manager.cleanup();
    // Checked with back(), so the clean-up message must be the last info line logged.
    EXPECT_EQ(logged(OSLogType::info).back(), "StreamingNemotronMultilingualAsrManager resources cleaned up");
    EXPECT_EQ(manager.getPartialTranscript(), "");
}

TEST(StreamingNemotronMultilingualAsrManager, TidyTerminalPunctuation) {
    for (const auto& [text, language, expected] : std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>{
             {"hello world", "en", "Hello world."},
             {"  is it? ", std::nullopt, "Is it?"},
             {"wait\u2026", "en", "Wait\u2026"},
             {"\u4f60\u597d", "zh", "\u4f60\u597d\u3002"},
             {"\u3053\u3093\u306b\u3061\u306f", "ja-JP", "\u3053\u3093\u306b\u3061\u306f\u3002"},
             {"\u00e9t\u00e9", "fr", "\u00c9t\u00e9."},
             {"Zh", "ZH", "Zh."},
             {"   ", "en", "   "},
             {"", std::nullopt, ""}}) {
        EXPECT_EQ(Manager::tidyTerminalPunctuation(text, language), expected) << text;
    }
}

}  // namespace
}  // namespace sonavox
