/*
 * Runs the synthesizer end to end over small coded models whose waveform can be decoded back into
 * frame ids and style values. A model store is built for each test with a loader that wraps every
 * model, so a test can watch, replace or break one stage by its bundle name while the others run
 * for real. The tests check the alignment, the style blend, bucket choice and padding, the trimmed
 * tail and the exact text of each failure. The model files are shared by the suite, while
 * interceptions, counts and the log belong to one test.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "platform/Log/OSLog.hpp"
#include "tests/support/CodedStyleTTS2.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::CodedStyleTTS2;
using testsupport::Features;
using testsupport::Prediction;

std::shared_ptr<MLMultiArray> array(std::vector<std::int64_t> shape, float value = 0) {
    auto result = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < result->count(); ++i) result->set(i, value);
    return result;
}

// One store over the coded stages for the whole suite; each model's predictions go through the
// interception its bundle name has at the time (none: the model itself), and are counted.
class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    // Writing the bundles once keeps the suite quick. It holds only while tests leave this folder
    // unchanged, so faults go in through interceptions or a separate folder.
    static void SetUpTestSuite() {
        folder_ = new testsupport::TemporaryDirectory;
        const auto repository = folder_->path() / "styletts2";
        const CodedStyleTTS2 coded;
        coded.writeDefaultModels(repository);
        for (const std::int64_t t : {64, 128, 256}) coded.writeBucket(repository, t);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override {
        // The registry points at the local machine, so a model missing from the folder makes the
        // load fail there instead of reaching a public server.
        environment_.set("REGISTRY_URL", "http://127.0.0.1:1");
        previousSink_ = platform::log::setSink(log_);
        store_ = makeStore(folder_->path());
        store_->loadIfNeeded();
    }
    void TearDown() override { platform::log::setSink(previousSink_); }

    // The loader hands the store a wrapper around the real model. The wrapper captures this
    // fixture and looks its bundle up at each prediction, so an interception set after loading
    // still takes effect.
    std::shared_ptr<StyleTTS2ModelStore> makeStore(const fs::path& root) {
        return std::make_shared<StyleTTS2ModelStore>(
            root, platform::coreml::MLComputeUnits::cpuOnly,
            [this](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration) {
                const auto name = path.filename().string();
                return testsupport::interceptedModel(
                    platform::coreml::MLModel::load(path, configuration),
                    [this, name](const Features& inputs, const Prediction& predict) {
                        std::function<Features(const Features&, const Prediction&)> around;
                        {
                            // The lock covers only the count and the lookup. The handler is copied
                            // out and run after the lock is released, because std::mutex is not
                            // recursive and a handler that called intercept or totalPredictions
                            // would otherwise deadlock.
                            const std::lock_guard lock(mutex_);
                            ++predictions_[name];
                            if (const auto found = interceptions_.find(name); found != interceptions_.end()) {
                                around = found->second;
                            }
                        }
                        return around ? around(inputs, predict) : predict(inputs);
                    });
            });
    }

    // The suffix makes the key equal to the file name that the loader recorded. A second call for
    // the same bundle replaces the first handler.
    void intercept(const std::string& bundle, std::function<Features(const Features&, const Prediction&)> around) {
        const std::lock_guard lock(mutex_);
        interceptions_[bundle + ".mlmodelc"] = std::move(around);
    }
    // Replaces one output of a bundle's prediction.
    void replaceOutput(const std::string& bundle, const std::string& output, std::shared_ptr<MLMultiArray> value) {
        // The real prediction runs first, so the stage's other outputs stay valid and only the
        // named one is wrong. The handler holds its own copies of the name and the array pointer,
        // as it runs after this call has returned.
        intercept(bundle, [output, value](const Features& inputs, const Prediction& predict) {
            auto outputs = predict(inputs);
            outputs.insert_or_assign(output, MLFeatureValue(value));
            return outputs;
        });
    }
    int totalPredictions() const {
        const std::lock_guard lock(mutex_);
        int total = 0;
        for (const auto& [name, count] : predictions_) total += count;
        return total;
    }

    std::vector<float> speak(const std::vector<std::int32_t>& ids, float alpha = 0.3F, float beta = 0.7F,
                             std::uint64_t seed = 42) {
        // The 5 is the frame count that belongs to the 400 values of mel_ (80 x 5); the two have
        // to change together.
        return StyleTTS2Synthesizer(store_).synthesize(ids, mel_, 5, alpha, beta, seed);
    }

    // Builds a repeatable token list that starts with id 0. The rest stay within 1 to 170, inside
    // the 177-symbol vocabulary: position 1 gives 8, and position 25 gives 1 + 175 % 170 = 6.
    static std::vector<std::int32_t> ids(std::size_t count) {
        std::vector<std::int32_t> list{0};
        for (std::size_t i = 1; i < count; ++i) list.push_back(static_cast<std::int32_t>(1 + (i * 7) % 170));
        return list;
    }

    static testsupport::TemporaryDirectory* folder_;
    testsupport::ScopedEnvironment environment_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
    mutable std::mutex mutex_;
    std::map<std::string, std::function<Features(const Features&, const Prediction&)>> interceptions_;
    std::map<std::string, int> predictions_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    // 80 x 5 frames with mean 0.25.
    std::vector<float> mel_ = [] {
        std::vector<float> values(400);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 2 == 0 ? 0.0F : 0.5F;
        return values;
    }();
};

testsupport::TemporaryDirectory* StyleTTS2SynthesizerTest::folder_ = nullptr;

TEST_F(StyleTTS2SynthesizerTest, TokensBecomeTheirFramesOneFrameLateInTheBlendedStyle) {
    const std::vector<std::int32_t> tokens{0, 12, 40, 7, 3, 99, 0};
    const auto samples = speak(tokens);
    const auto decoded = CodedStyleTTS2::decode(samples);
    const auto expected = CodedStyleTTS2::expectedFrameIds(tokens);
    const auto frames = static_cast<std::int64_t>(expected.size());
    EXPECT_EQ(decoded.frameIds, expected);
    EXPECT_GE(frames, static_cast<std::int64_t>(tokens.size()));
    // One extra frame of 300 samples leads the output and 50 samples are cut from its end. For 10
    // frames that is 300 + 3000 - 50 = 3250 samples.
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), 300 + 300 * frames - 50) << "the tail is trimmed";
    EXPECT_EQ(decoded.check, 0.0F) << "F0 came from the same expansion as the decoder features";

    // sPred is the seed's first 256 Gaussians; the reference style is 256 copies of the mel's mean.
    const auto gaussians = StyleTTS2NoiseSource(42).nextGaussianArray(256);
    // Alpha weighs the noise in the first part of the style and beta in the part that starts at
    // index 128. The weights work the same way in both: 1 takes the sampled style alone and 0 the
    // reference alone.
    EXPECT_FLOAT_EQ(decoded.ref0, 0.3F * gaussians[0] + 0.7F * 0.25F);
    EXPECT_FLOAT_EQ(decoded.har0, 0.7F * gaussians[128] + 0.3F * 0.25F);
    EXPECT_EQ(log_->messagesContaining("StyleTTS2 alignment: ").front(),
              "StyleTTS2 alignment: 7 tokens \u2192 " + std::to_string(frames) + " frames");
}

TEST_F(StyleTTS2SynthesizerTest, BucketsPadTheBertTokensAndTooManyTokensRunNothing) {
    std::vector<std::int64_t> seenShape;
    std::vector<float> seenTokens;
    // Records what bert was given, then lets the real model answer so that the later stages still
    // have valid input. It is installed on the base model and all three buckets, since the row
    // decides which of them runs.
    const auto recordBert = [&](const Features& inputs, const Prediction& predict) {
        const auto tokens = inputs.at("tokens").multiArrayValue();
        seenShape = tokens->shape();
        seenTokens = tokens->floats();
        return predict(inputs);
    };
    for (const std::string bundle : {"bert_fp16", "bert_fp16_t64", "bert_fp16_t128", "bert_fp16_t256"}) {
        intercept(bundle, recordBert);
    }
    // The rows sit on the edges of the choice: 57 tokens just fit the base model, 58 need the 64
    // bucket, 129 are one too many for 128, and 256 fill the largest.
    const struct {
        std::size_t count;
        std::int64_t t;
    } table[] = {{57, 57}, {58, 64}, {129, 256}, {256, 256}};
    for (const auto& row : table) {
        const auto tokens = ids(row.count);
        const auto decoded = CodedStyleTTS2::decode(speak(tokens));
        // The frames must match those of the unpadded tokens, which shows that the padding adds no
        // sound.
        EXPECT_EQ(decoded.frameIds, CodedStyleTTS2::expectedFrameIds(tokens)) << row.count;
        EXPECT_EQ(seenShape, (std::vector<std::int64_t>{1, row.t})) << row.count;
        // Zeros fill the tail up to the chosen length; 58 tokens in the 64 bucket are followed by
        // six of them.
        std::vector<float> padded(tokens.begin(), tokens.end());
        padded.resize(static_cast<std::size_t>(row.t), 0.0F);
        EXPECT_EQ(seenTokens, padded) << row.count;
    }

    // Counting before and after proves that the length is checked ahead of the first stage, so no
    // model work is spent on input that cannot fit.
    const int before = totalPredictions();
    try {
        speak(ids(257));
        ADD_FAILURE() << "257 tokens fit no bucket";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.errorDescription(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    }
    EXPECT_EQ(totalPredictions(), before);
}

// Equal seeds must repeat the samples exactly, and seed 0 must match its replacement value. With
// both weights at 1 the style is pure noise, so seeds 7 and 8 differ; with both at 0 the noise is
// multiplied away and the seed no longer matters.
TEST_F(StyleTTS2SynthesizerTest, TheSeedDecidesTheNoiseOnlyWhereTheBlendTakesIt) {
    const auto tokens = ids(20);
    EXPECT_EQ(speak(tokens, 0.3F, 0.7F, 7), speak(tokens, 0.3F, 0.7F, 7));
    EXPECT_EQ(speak(tokens, 0.3F, 0.7F, 0), speak(tokens, 0.3F, 0.7F, 0xDEADBEEFCAFEBABEULL));
    EXPECT_NE(speak(tokens, 1.0F, 1.0F, 7), speak(tokens, 1.0F, 1.0F, 8));
    EXPECT_EQ(speak(tokens, 0.0F, 0.0F, 7), speak(tokens, 0.0F, 0.0F, 8));
}

TEST_F(StyleTTS2SynthesizerTest, MalformedInputsAndStageOutputsAreTypedErrors) {
    // This handler never calls the model. Its std::runtime_error has to come out as a
    // StyleTTS2Error that names the stage and keeps the message.
    const auto throwing = [](const Features&, const Prediction&) -> Features { throw std::runtime_error("boom"); };
    // Returns a handler that owns a copy of the output name, because it runs long after this
    // helper has returned.
    const auto dropping = [](const std::string& output) {
        return [output](const Features& inputs, const Prediction& predict) {
            auto outputs = predict(inputs);
            outputs.erase(output);
            return outputs;
        };
    };
    // Each row breaks one thing for a two-token input, apart from the one with no tokens. The bad
    // shapes are picked to miss the expected size: 3 values cannot be split over 2 tokens, and an
    // x_pre of 512 x 3 = 1536 values is half of the 3072 that the decoder needs. The rank-2 logits
    // are refused for their shape, not for their count.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::int32_t> tokens;
        std::int64_t melFrames;
        std::string description;
    } table[] = {
        {"no tokens", [] {}, {}, 5, "StyleTTS2 tokens tensor shape mismatch: expected at least 1 token, got 0 tokens"},
        {"mel of another size", [] {}, {0, 1}, 6,
         "StyleTTS2 reference_mel tensor shape mismatch: expected 80 x M values with M >= 1, got 400 values for M = 6"},
        {"a prediction fails", [&] { intercept("decoder_pre_fp16", throwing); }, {0, 1}, 5,
         "StyleTTS2 decoder_pre inference failed: boom"},
        {"no single output", [&] { intercept("ref_encoder_fp16", dropping("ref_s")); }, {0, 1}, 5,
         "StyleTTS2 ref_encoder inference failed: no output value"},
        {"one of three outputs missing", [&] { intercept("fused_f0n_har_source", dropping("N_pred")); }, {0, 1}, 5,
         "StyleTTS2 fused_f0n_har_source inference failed: missing output value(s)"},
        {"t_en not N columns", [&] { replaceOutput("text_encoder_fp16", "t_en", array({1, 3})); }, {0, 1}, 5,
         "StyleTTS2 text_encoder tensor shape mismatch: expected a non-zero multiple of 2 values, got 3 values"},
        {"refS of 255", [&] { replaceOutput("ref_encoder_fp16", "ref_s", array({1, 255})); }, {0, 1}, 5,
         "StyleTTS2 ref_encoder tensor shape mismatch: expected 256 values, got 255 values"},
        {"sPred of 257", [&] { replaceOutput("fused_diffusion_sampler_fp16", "s_pred", array({1, 257})); }, {0, 1}, 5,
         "StyleTTS2 fused_diffusion_sampler tensor shape mismatch: expected 256 values, got 257 values"},
        {"durations for other tokens", [&] { replaceOutput("duration_predictor_fp16", "duration_logits", array({1, 3, 4})); },
         {0, 1}, 5, "StyleTTS2 duration_logits tensor shape mismatch: expected 2 values, got 3 values"},
        {"logits of rank 2", [&] { replaceOutput("duration_predictor_fp16", "duration_logits", array({1, 12})); },
         {0, 1}, 5, "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 12]"},
        {"x_pre too short", [&] { replaceOutput("decoder_pre_fp16", "x_pre", array({1, 512, 3})); }, {0, 1}, 5,
         "StyleTTS2 decoder_pre tensor shape mismatch: expected 3072 values, got 1536 values"},
    };
    for (const auto& row : table) {
        {
            // Clearing keeps one row's fault out of the next. The lock must be released before
            // arrange runs, since arrange may call intercept, which takes the same mutex.
            const std::lock_guard lock(mutex_);
            interceptions_.clear();
        }
        row.arrange();
        const std::vector<float> mel(400, 0.5F);
        try {
            StyleTTS2Synthesizer(store_).synthesize(row.tokens, mel, row.melFrames, 0.3F, 0.7F, 1);
            ADD_FAILURE() << row.name << ": no error";
        } catch (const StyleTTS2Error& error) {
            // Only StyleTTS2Error is caught, so an exception of another type that leaks out of a
            // stage fails the test.
            EXPECT_EQ(error.errorDescription(), row.description) << row.name;
        }
    }
}

TEST_F(StyleTTS2SynthesizerTest, TheLast50SamplesAreDropped) {
    // A waveform of 51 samples keeps one and a waveform of 50 keeps none. With 20 samples the cut
    // is longer than the audio, and the result must be empty instead of a wrapped-around size.
    for (const auto& [length, kept] : std::vector<std::pair<std::int64_t, std::size_t>>{{50, 0}, {51, 1}, {20, 0}}) {
        replaceOutput("decoder_upsample_fp16", "waveform", array({1, length}, 0.5F));
        EXPECT_EQ(speak({0, 4}), std::vector<float>(kept, 0.5F)) << length;
    }
}

TEST_F(StyleTTS2SynthesizerTest, BertFaultsAndUnloadedStores) {
    // The broken bert bundles go into a folder of their own, because the suite's shared folder has
    // to stay intact for the other tests.
    testsupport::TemporaryDirectory root;
    const CodedStyleTTS2 coded;
    coded.writeDefaultModels(root.path() / "styletts2");
    coded.writeBertWithThreeOutputs(root.path() / "styletts2");
    coded.writeBucket(root.path() / "styletts2", 64);
    coded.writeShortBertBucket(root.path() / "styletts2");
    coded.writeBucket(root.path() / "styletts2", 128);
    const auto store = makeStore(root.path());
    store->loadIfNeeded();
    StyleTTS2Synthesizer synthesizer(store);
    const std::vector<float> mel(80, 0.0F);
    // The token count selects the model under test: 10 runs the base bert, which has a third
    // output, 60 runs the 64 bucket, whose d_en has only 60 columns, and 100 runs the intact 128
    // bucket.
    const auto failure = [&](std::size_t count) {
        try {
            synthesizer.synthesize(ids(count), mel, 1, 0.3F, 0.7F, 1);
        } catch (const StyleTTS2Error& error) {
            return error.errorDescription();
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure(10), "StyleTTS2 bert inference failed: expected 2 outputs, got 3");
    EXPECT_EQ(failure(60), "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 64], got [1, 3, 60]");
    EXPECT_EQ(failure(100), "no error") << "a sound bucket runs beside a broken base model";
    // The synthesizer is kept across the unload, so it has to ask the store again on each call
    // instead of holding on to models. The missing models are also reported ahead of the faulty
    // bert output.
    store->unload();
    EXPECT_EQ(failure(10), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    EXPECT_EQ(failure(100), "StyleTTS2 manager has not been initialized. Call initialize() first.");
}

}  // namespace
}  // namespace sonavox
