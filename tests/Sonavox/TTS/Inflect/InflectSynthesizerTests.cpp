/*
 * Exercises the stage that turns token ids into samples, together with the store that supplies its
 * models. The store fetches the repository when something is missing, loads the encoder at once
 * and loads a bucket model when a frame count first asks for it. The synthesizer runs the encoder,
 * turns log durations into frame counts, builds a latent with seeded noise, runs the fitting
 * bucket, then cuts, fades and clamps the audio. Tests steer this by replacing model outputs
 * through interceptions, and the store must be loaded before either model kind is requested.
 */
#include "Sonavox/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include "Sonavox/TTS/Inflect/Assets/InflectModelStore.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "Sonavox/TTS/Inflect/InflectSymbols.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedInflect.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::CodedInflect;

// The nano repository on the local hub; every model load is counted, and a model's outputs can be
// changed by an interception set for its file.
class InflectSynthesizerTest : public ModelHubTest {
protected:
    // The coded bundles are built in a scratch folder and served under "nano/", the subfolder the
    // variant has in the repository. They reach the cache only when a store downloads them, so a
    // test that wants other models can write them there first.
    void SetUp() override {
        ModelHubTest::SetUp();
        const testsupport::TemporaryDirectory built;
        CodedInflect(128).writeModels(built.path());
        std::vector<testsupport::RepositoryFile> files;
        for (const auto& bundle : fs::directory_iterator(built.path())) {
            const auto bundleFiles = testsupport::folderFiles(bundle.path(), "nano/" + bundle.path().filename().string());
            files.insert(files.end(), bundleFiles.begin(), bundleFiles.end());
        }
        testsupport::serveRepository(hub_, "Velarim/inflect-v2-coreml", "main", files);
    }

    fs::path repository() const { return models() / "inflect-v2-coreml" / "nano"; }

    // The interception is looked up at each prediction, not at load time, so a test can change the
    // outputs of a model that is already loaded. The name is captured by value because the wrapped
    // model outlives the loader call.
    std::shared_ptr<InflectModelStore> makeStore() {
        return std::make_shared<InflectModelStore>(
            InflectVariant::nano, models(), MLComputeUnits::cpuOnly,
            [this](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration) {
                const auto name = path.filename().string();
                ++loads_[name];
                return testsupport::interceptedModel(
                    platform::coreml::MLModel::load(path, configuration),
                    [this, name](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
                        const auto found = interceptions_.find(name);
                        return found == interceptions_.end() ? predict(inputs) : found->second(inputs, predict);
                    });
            });
    }
    // The real model still runs and one output is exchanged afterwards. A file has a single
    // interception, so a second call for the same file drops the first one and the output it had
    // replaced is genuine again.
    void replaceOutput(const std::string& file, const std::string& output, std::shared_ptr<MLMultiArray> value) {
        interceptions_[file] = [output, value](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
            auto outputs = predict(inputs);
            outputs.insert_or_assign(output, MLFeatureValue(value));
            return outputs;
        };
    }
    // The shape is free and may disagree with what the model normally returns, which the size
    // checks rely on.
    static std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, float value) {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < array->count(); ++i) array->set(i, value);
        return array;
    }
    template <typename Body>
    static std::string failure(Body&& body) {
        try {
            body();
        } catch (const InflectError& error) {
            return error.errorDescription();
        }
        return "no error";
    }
    // Returns the messages of one category in the order they were logged, so comparing the whole
    // list also catches extra messages.
    std::vector<std::string> logged(const std::string& category) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_->entries()) {
            if (entry.category == category) messages.push_back(entry.message);
        }
        return messages;
    }

    // Atomic because bucket models may be loaded from several threads. Indexing creates a missing
    // entry at zero, so a test can ask about a bundle that was not loaded.
    std::map<std::string, std::atomic<int>> loads_;
    std::map<std::string, std::function<testsupport::Features(const testsupport::Features&, const testsupport::Prediction&)>>
        interceptions_;
};

TEST_F(InflectSynthesizerTest, ModelsComeOnceAndEachBucketLoadsOnceOnFirstNeed) {
    const auto store = makeStore();
    EXPECT_EQ(failure([&] { store->encoder(); }), "Inflect backend is not initialized; call initialize() first.");
    EXPECT_EQ(failure([&] { store->synthesizer(10); }), "Inflect backend is not initialized; call initialize() first.");
    store->loadIfNeeded();
    EXPECT_EQ(logged("InflectResourceDownloader"),
              (std::vector<std::string>{"Downloading Inflect nano CoreML models from HuggingFace\u2026"}));
    EXPECT_EQ(logged("InflectModelStore"),
              (std::vector<std::string>{"Inflect nano encoder loaded from " + repository().string()}));

    // A frame count gets the smallest bucket that holds it, and a count equal to the bucket size
    // still fits: 256 stays in 256, while 257 moves up to 384.
    const struct {
        std::int64_t frames;
        std::int64_t bucket;
    } table[] = {{1, 256}, {256, 256}, {257, 384}, {1024, 1024}, {1025, 2048}, {2048, 2048}};
    for (const auto& row : table) EXPECT_EQ(store->synthesizer(row.frames).bucket, row.bucket) << row.frames;
    EXPECT_EQ(failure([&] { store->synthesizer(2049); }),
              "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");

    // Four threads ask for 600 frames together, which all fall into the 640 bucket. The load has
    // to happen under some form of exclusion, or the count below could exceed one.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { store->synthesizer(600); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(loads_["synthesizer_f640.mlmodelc"], 1);
    // Two rows of the table, 1025 and 2048 frames, used this bucket, yet it was loaded once.
    EXPECT_EQ(loads_["synthesizer_f2048.mlmodelc"], 1);

    // The 512 bucket has not been requested so far, so the store holds no loaded copy and must go
    // to the missing folder.
    fs::remove_all(repository() / "synthesizer_f512.mlmodelc");
    EXPECT_EQ(failure([&] { store->synthesizer(500); }), "Inflect model file not found: synthesizer_f512.mlmodelc");
    store->unload();
    EXPECT_EQ(failure([&] { store->encoder(); }), "Inflect backend is not initialized; call initialize() first.");

    // Anything missing fetches the repository again; a complete one costs no request.
    const auto again = makeStore();
    again->loadIfNeeded();
    EXPECT_TRUE(fs::exists(repository() / "synthesizer_f512.mlmodelc" / "model.pt"));
    // The count is taken after the repair, so it covers the earlier downloads; a further store
    // must leave it unchanged.
    const auto requests = hub_.requests().size();
    log_->clear();
    makeStore()->loadIfNeeded();
    EXPECT_EQ(hub_.requests().size(), requests);
    EXPECT_EQ(logged("InflectResourceDownloader"),
              (std::vector<std::string>{"Inflect nano models found in cache at " + repository().string()}));
}

TEST_F(InflectSynthesizerTest, TokensBecomeFramesOfTheirDurationsCutFadedAndClamped) {
    const auto store = makeStore();
    store->loadIfNeeded();
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    // Blanks are put around the ids, giving 0, 20, 0, 44, 0, 1, 0.
    const auto tokens = InflectSymbols::intersperse({20, 44, 1});
    for (const float speed : {1.0F, 2.0F, 0.5F}) {
        std::vector<int> expected;
        for (const auto id : tokens) {
            // Durations are divided by the speed and rounded up for each token, not for the sum. A
            // blank of duration 1 therefore keeps one frame at speed 2 (0.5 rounds up to 1) and
            // gets two at speed 0.5.
            const auto frames = static_cast<int>(std::ceil(CodedInflect::duration(id) / speed));
            expected.insert(expected.end(), static_cast<std::size_t>(frames), id);
        }
        const auto samples = synthesizer.synthesize(tokens, 0.667F, speed, 3);
        ASSERT_EQ(samples.size(), expected.size() * 256) << "cut to the chunk's frames";
        std::vector<int> ids;
        for (const float value : CodedInflect::frameValues(samples)) ids.push_back(static_cast<int>(std::lround(value * 1000)));
        EXPECT_EQ(ids, expected) << speed;
        EXPECT_EQ(samples.front(), 0.0F);
        EXPECT_EQ(samples.back(), 0.0F);
    }

    // Short audio is not cut; 100 samples fade over 50 at each end; values are clamped.
    replaceOutput("synthesizer_f256.mlmodelc", "audio", filled({1, 100}, 3.0F));
    const auto faded = synthesizer.synthesize(tokens, 0.667F, 1, 3);
    ASSERT_EQ(faded.size(), 100U);
    EXPECT_EQ(faded[0], 0.0F);
    // The fade comes before the clamp: sample 10 is 3 * 10 / 50 = 0.6, whereas clamping 3 to 1
    // first would give 0.2. Sample 89 is as far from the end as sample 10 from the start, so it
    // has the same value.
    EXPECT_FLOAT_EQ(faded[10], std::min(1.0F, 3.0F * 10 / 50));
    EXPECT_FLOAT_EQ(faded[89], std::min(1.0F, 3.0F * 10 / 50));
    EXPECT_EQ(faded[50], 1.0F);
    EXPECT_EQ(faded[99], 0.0F);
}

TEST_F(InflectSynthesizerTest, TheLatentIsThePriorWithTheSeedsGaussians) {
    // Written before loadIfNeeded, so the store finds a complete cache and does not fetch the
    // plain models from the hub.
    CodedInflect(128, true).writeModels(repository());
    const auto store = makeStore();
    store->loadIfNeeded();
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    const std::vector<std::int32_t> tokens{0, 7, 0};
    const auto samples = synthesizer.synthesize(tokens, 1.0F, 1.0F, 0);
    // Seed 0 is replaced by this constant, so both calls draw the same noise.
    EXPECT_EQ(synthesizer.synthesize(tokens, 1.0F, 1.0F, 0x9e3779b97f4a7c15ULL), samples);
    EXPECT_NE(synthesizer.synthesize(tokens, 1.0F, 1.0F, 1), samples);

    // The generator as written out: SplitMix64 without its last step, 24-bit uniforms in (0, 1],
    // Box-Muller pairs in single precision, cosine then sine per channel pair.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const auto uniform = [&] {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        // The shift keeps the top 24 bits, and adding 1 moves the range to 1...16777216. The
        // quotient is thus above 0, which keeps the logarithm below finite.
        return static_cast<float>((z >> 40) + 1) / 16777216.0F;
    };
    const std::vector<int> frameIds{0, 7, 7, 0};  // durations 1, 2, 1
    std::vector<float> latent(128 * frameIds.size());
    // The order of the draws is part of the result: frame by frame, then channel pair by channel
    // pair, two uniforms for each pair. Swapping the loops would hand the same numbers to other
    // places.
    for (std::size_t t = 0; t < frameIds.size(); ++t) {
        for (std::size_t ch = 0; ch < 128; ch += 2) {
            const float u1 = uniform();
            const float u2 = uniform();
            const float r = std::sqrt(-2.0F * std::log(u1));
            const float theta = 6.283185F * u2;
            // The mean of a frame is its token id times 0.001, so both frames of token 7 are
            // centred on 0.007.
            latent[t * 128 + ch] = static_cast<float>(frameIds[t]) * 0.001F + r * std::cos(theta);
            latent[t * 128 + ch + 1] = static_cast<float>(frameIds[t]) * 0.001F + r * std::sin(theta);
        }
    }
    ASSERT_EQ(samples.size(), frameIds.size() * 256);
    // The 120 samples at either end are left out because the fade alters them. A frame's 256
    // samples hold its 128 channels twice: sample 400 is in frame 1 at offset 144, which is
    // channel 16. The expected value is clamped since a gaussian can leave the range of -1 to 1.
    for (std::size_t i = 120; i + 120 < samples.size(); ++i) {
        const float expected = std::clamp(latent[(i / 256) * 128 + (i % 256) % 128], -1.0F, 1.0F);
        ASSERT_NEAR(samples[i], expected, 1e-5) << i;
    }
}

TEST_F(InflectSynthesizerTest, InputsDurationsAndOutputsOutOfRangeAreErrors) {
    const auto store = makeStore();
    store->loadIfNeeded();
    const InflectSynthesizer synthesizer(store, InflectVariant::nano);
    const auto speak = [&](const std::vector<std::int32_t>& tokens, float speed = 1.0F) {
        return failure([&] { synthesizer.synthesize(tokens, 0.667F, speed, 1); });
    };
    EXPECT_EQ(speak({}), "Inflect input processing failed: token count 0 out of range (1...512)");
    EXPECT_EQ(speak(std::vector<std::int32_t>(513, 43)), "Inflect input processing failed: token count 513 out of range (1...512)");
    // A negative speed is not refused as such; it makes the durations negative, which count as no
    // frames.
    EXPECT_EQ(speak({43, 44}, -1.0F), "Inflect input processing failed: predicted zero total duration");
    // Only the start of the message is compared, as the text after it depends on the speed. NaN
    // needs its own check because it compares false with every number.
    EXPECT_EQ(speak({43, 44}, 0.0F).rfind("Inflect input processing failed: speed ", 0), 0U);
    EXPECT_EQ(speak({43, 44}, std::nanf("")).rfind("Inflect input processing failed: speed ", 0), 0U);
    // 512 tokens are still allowed, and at half speed each takes 6 frames: 512 * 6 = 3072.
    EXPECT_EQ(speak(std::vector<std::int32_t>(512, 2), 0.5F),
              "Predicted duration 3072 frames exceeds the largest bucket (2048); shorten the input chunk.");
    EXPECT_EQ(loads_["synthesizer_f2048.mlmodelc"], 0) << "before any bucket model loads";

    // logw holds the logarithm of the duration: exp(-1000) is 0 in floating point, and rounding up
    // leaves 0 frames.
    replaceOutput("encoder.mlmodelc", "logw", filled({1, 1, 512}, -1000.0F));
    EXPECT_EQ(speak({43, 44}), "Inflect input processing failed: predicted zero total duration");
    replaceOutput("encoder.mlmodelc", "logw", filled({1, 1, 512}, std::nanf("")));
    EXPECT_EQ(speak({43, 44}), "Inflect input processing failed: duration of token 0 out of range");
    // exp(200) is about 7e86, far beyond an integer frame count, so it has to be caught before the
    // conversion.
    replaceOutput("encoder.mlmodelc", "logw", filled({1, 1, 512}, 200.0F));
    EXPECT_EQ(speak({43, 44}), "Inflect input processing failed: duration of token 0 out of range");
    // logw needs one value for each token, here 2, not the full 512.
    replaceOutput("encoder.mlmodelc", "logw", filled({1, 1, 1}, 0.0F));
    EXPECT_EQ(speak({43, 44}), "Inflect CoreML prediction failed: output 'logw' holds 1 values, expected at least 2");
    // m_p is checked against its full size, 128 * 512 = 65536, while 127 channels give 65024. This
    // call also takes away the logw replacement, so the durations are valid again.
    replaceOutput("encoder.mlmodelc", "m_p", filled({1, 127, 512}, 0.0F));
    EXPECT_EQ(speak({43, 44}), "Inflect CoreML prediction failed: output 'm_p' holds 65024 values, expected at least 65536");
    interceptions_["encoder.mlmodelc"] = [](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
        auto outputs = predict(inputs);
        outputs.erase("logs_p");
        return outputs;
    };
    EXPECT_EQ(speak({43, 44}), "Inflect CoreML prediction failed: missing output 'logs_p'");
    // The shape is the right one, so the element type is the only reason for the error.
    auto ints = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 512}, MLMultiArrayDataType::int32);
    replaceOutput("encoder.mlmodelc", "logw", ints);
    EXPECT_EQ(speak({43, 44}), "Inflect CoreML prediction failed: unsupported dtype for 'logw'");

    // Strided outputs are read in logical order: logw every second value of its storage.
    interceptions_.clear();
    // The odd places hold 100, and exp(100) would be out of range, so reading the storage without
    // its stride fails at once. The even places hold the real values, with -1000 for no frames.
    std::vector<float> storage(1024, 100.0F);
    for (std::size_t i = 0; i < 512; ++i) storage[2 * i] = -1000.0F;
    // The first two tokens come to about 2.9997 and 1.9998 frames, rounded up to 3 and 2, together
    // the 5 frames expected below. Without the small subtraction, float error could push a value
    // just over the whole number and add a frame.
    storage[0] = std::log(3.0F) - 0.0001F;
    storage[2] = std::log(2.0F) - 0.0001F;
    auto strided = std::make_shared<MLMultiArray>(storage.data(), std::vector<std::int64_t>{1, 1, 512},
                                                  MLMultiArrayDataType::float32, std::vector<std::int64_t>{1024, 1024, 2});
    replaceOutput("encoder.mlmodelc", "logw", strided);
    EXPECT_EQ(synthesizer.synthesize({43, 44}, 0.667F, 1, 1).size(), 5U * 256);
}

}  // namespace
}  // namespace sonavox
