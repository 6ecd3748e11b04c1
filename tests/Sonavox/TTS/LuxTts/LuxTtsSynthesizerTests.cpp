/*
 * Runs the synthesizer over coded models whose audio carries the token and noise of each generated
 * frame, so the test can read back what reached the vocoder. Prompt audio becomes mel frames,
 * these and the token counts fix the number of frames to generate, and the data then passes
 * through text encoder, decoder steps and a vocoder chosen by length. The tests cover the order of
 * input checks, the largest sizes that still fit, level matching for quiet prompts, and model
 * outputs that are laid out differently or absent. The fixture writes the repository first, and
 * each store is loaded before a synthesizer uses it.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsSynthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedLuxTts.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using Kind = LuxTtsError::Kind;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testsupport::CodedLuxTts;

// A tone at the given RMS, `count` samples.
std::vector<float> tone(std::size_t count, float rms) {
    // A sine's RMS is its amplitude divided by the square root of 2, so an RMS of 0.3 needs an
    // amplitude of about 0.424.
    return testsupport::sineWave(220, 24000, count, rms * std::sqrt(2.0F));
}

// Samples that give `frames` mel frames.
std::size_t samplesFor(std::int64_t frames) { return static_cast<std::size_t>(frames * 256); }

// The ids run over 26 consecutive values from `first` and then repeat: ids(40, 5) goes from 5 to
// 30 and starts again at 5.
Ids ids(std::size_t count, std::int64_t first = 1) {
    Ids result(count);
    for (std::size_t i = 0; i < count; ++i) result[i] = first + static_cast<std::int64_t>(i) % 26;
    return result;
}

class LuxTtsSynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store looks for "luxtts" below the folder it is given, so the repository is written
        // there before a test can load one.
        CodedLuxTts::writeRepository(folder_ / "luxtts");
        previous_ = platform::log::setSink(log_);
    }
    void TearDown() override { platform::log::setSink(previous_); }

    // A loaded store over the coded repository; `replace` swaps in a model by its file name.
    std::shared_ptr<LuxTtsModelStore> store(
        std::function<std::shared_ptr<platform::coreml::MLModel>(const std::string&)> replace = {}) {
        auto result = std::make_shared<LuxTtsModelStore>(
            folder_.path(), "gpu", std::nullopt,
            [replace](const fs::path& path, const platform::coreml::MLModelConfiguration& configuration) {
                // The loader holds its own copy of `replace`, because vocoders are loaded during
                // synthesis, after store() has returned. A null answer means no replacement, and
                // the file is loaded from disk.
                if (replace) {
                    if (auto model = replace(path.filename().string())) return model;
                }
                return platform::coreml::MLModel::load(path, configuration);
            });
        result->loadIfNeeded();
        return result;
    }

    LuxTtsSynthesisResult synthesize(const Ids& prompt, const Ids& text, const std::vector<float>& audio, float speed,
                                     std::uint64_t seed = 7) {
        // Each call builds and loads a fresh store, so nothing is carried over from one synthesis
        // to the next.
        return LuxTtsSynthesizer(store()).synthesize(prompt, text, audio, speed, seed);
    }

    static std::string failure(const std::function<void()>& call, Kind* kind = nullptr) {
        try {
            call();
        } catch (const LuxTtsError& error) {
            // The kind is written only when a LuxTtsError is caught; otherwise the caller's value
            // stays as it was.
            if (kind) *kind = error.kind();
            return error.errorDescription();
        }
        return "no error";
    }

    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(LuxTtsSynthesizerTest, ValidatesInOrderWithExactTexts) {
    const auto loud = tone(samplesFor(100), 0.3F);
    // Many rows break several rules at once, so the expected message also fixes the order of the
    // checks: the first row has no prompt tokens, no text, no audio and zero speed, yet only the
    // prompt is reported. NaN is refused with the non-positive speeds. The 468-frame row needs 556
    // generated frames, which makes exactly 1024 features, so that limit holds and only the
    // vocoder's 555 is exceeded. In the last row 2 + 2 frames would have to cover 200 tokens.
    const struct {
        Ids prompt, text;
        std::vector<float> audio;
        float speed;
        Kind kind;
        std::string message;
    } cases[] = {
        {{}, {}, {}, 0, Kind::tokenizerFailed, "LuxTTS tokenizer failure: prompt produced no tokens"},
        {{1}, {}, {}, 0, Kind::tokenizerFailed, "LuxTTS tokenizer failure: text produced no tokens"},
        {{1}, {1}, {}, 0, Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: no samples"},
        {{1}, {1}, loud, 0, Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
        {{1}, {1}, loud, -1.5F, Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)"},
        {{1}, {1}, loud, std::numeric_limits<float>::quiet_NaN(), Kind::invalidPromptAudio,
         "LuxTTS prompt audio invalid: speed must be > 0 (got nan)"},
        {{1}, {1}, std::vector<float>(5000, 0.0F), 1, Kind::invalidPromptAudio,
         "LuxTTS prompt audio invalid: prompt audio is silent"},
        {{1}, {1}, tone(127, 0.3F), 1, Kind::invalidPromptAudio,
         "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
        {{1}, {1}, tone(128, 0.3F), 1, Kind::tokenizerFailed,
         "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
        {ids(200), ids(56), loud, 1, Kind::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
        // 469 prompt frames (the first 120000 samples of a longer prompt), 469 / 0.844 = 555.7.
        {{1}, {1}, tone(130000, 0.3F), 0.844F, Kind::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1025 > 1024 frames (shorter text or "
         "shorter prompt required)"},
        {{1}, ids(200), loud, 1e-30F, Kind::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: features length 9223372036854775807 > 1024 frames "
         "(shorter text or shorter prompt required)"},
        // 468 prompt frames, 468 / 0.842 = 555.8.
        {{1}, {1}, tone(samplesFor(468), 0.3F), 0.842F, Kind::inputTooLong,
         "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder bucket "
         "(555)"},
        {{1, 2}, {std::int64_t{1} << 31}, loud, 1, Kind::tokenizerFailed,
         "LuxTTS tokenizer failure: token id 2147483648 outside the 32-bit range"},
        {ids(100), ids(100), tone(samplesFor(2), 0.3F), 1, Kind::degenerateDuration,
         LuxTtsError::degenerateDuration(4, 200).errorDescription()},
    };
    for (const auto& c : cases) {
        // Set anew for each row, so a kind left from the previous row cannot satisfy the check.
        Kind kind{};
        EXPECT_EQ(failure([&] { synthesize(c.prompt, c.text, c.audio, c.speed); }, &kind), c.message);
        EXPECT_EQ(kind, c.kind) << c.message;
    }
}

TEST_F(LuxTtsSynthesizerTest, GeneratesEachFrameFromItsTokenSlotAndTheSeed) {
    // 100 prompt frames, 20 prompt and 40 text tokens: F = 300, g = 200 on the small vocoder.
    const auto prompt = ids(20, 1);
    // The text starts at id 5 and the prompt at id 1, so reading from the wrong position shows up
    // as a wrong id.
    const auto text = ids(40, 5);
    const auto result = synthesize(prompt, text, tone(samplesFor(100), 0.3F), 1.0F, 11);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 100);
    EXPECT_EQ(result.generatedFrames, 200);
    EXPECT_EQ(result.featuresLength, 300);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 0);
    // The audio is one hop short of the frame count: 200 frames give 199 * 512 samples. An
    // assertion, since the per-frame checks below depend on the length.
    ASSERT_EQ(result.samples.size(), 199U * 512U);

    // Generated frame j is feature frame 100 + j, on slot index[100 + j]: 5 frames per token, the
    // last 0 frames on the pad slot.
    Ids all = prompt;
    // Rebuilds the order of the encoder's slots: prompt tokens, text tokens, then one pad slot
    // with id 0.
    all.insert(all.end(), text.begin(), text.end());
    all.push_back(0);
    // 300 frames over 60 tokens are exactly 5 each, so frame 100 falls on slot 100 / 5 = 20, the
    // first text token.
    const auto index = LuxTtsSolver::tokensIndex(60, 300);
    const auto tokens = CodedLuxTts::frameTokens(result.samples);
    const auto noise = CodedLuxTts::frameNoise(result.samples);
    // Noise is drawn for the prompt frames as well. Frame 100 + j therefore starts at value (100 +
    // j) * 100, and its band 99 is the one the audio reveals.
    const auto seeded = StyleTTS2NoiseSource(11).nextGaussianArray(300 * 100);
    ASSERT_EQ(tokens.size(), 199U);
    for (std::size_t j = 0; j < tokens.size(); ++j) {
        // Tokens and noise are recovered from float audio, so they are compared within a tolerance
        // and not exactly.
        EXPECT_NEAR(tokens[j], static_cast<double>(all[static_cast<std::size_t>(index[100 + j])]), 1e-3) << j;
        EXPECT_NEAR(noise[j], seeded[(100 + j) * 100 + 99], 1e-4) << j;
    }
    const auto logged = log_->entries();
    ASSERT_FALSE(logged.empty());
    // 199 * 512 = 101888 samples, and 200 frames fit the smaller vocoder of 282.
    EXPECT_EQ(logged.back().message, "LuxTTS synth: prompt 100 frames, generated 200 frames (bucket 282), 101888 "
                                     "samples @48kHz");

    // Half the speed: 400 generated frames on the large vocoder.
    const auto slow = synthesize(prompt, text, tone(samplesFor(100), 0.3F), 0.5F, 11);
    // Only the generated part stretches: 200 / 0.5 = 400 frames, too many for 282, so the 555
    // vocoder takes over.
    EXPECT_EQ(slow.generatedFrames, 400);
    EXPECT_EQ(slow.samples.size(), 399U * 512U);
    EXPECT_NE(log_->entries().back().message.find("(bucket 555)"), std::string::npos);

    // Seed 0 is 0xDEADBEEFCAFEBABE; another seed draws other noise.
    const auto zero = synthesize(prompt, text, tone(samplesFor(100), 0.3F), 1.0F, 0);
    EXPECT_EQ(zero.samples, synthesize(prompt, text, tone(samplesFor(100), 0.3F), 1.0F, 0xDEADBEEFCAFEBABE).samples);
    EXPECT_NE(zero.samples, result.samples);
}

TEST_F(LuxTtsSynthesizerTest, PromptLevelAndBudgetLimits) {
    const Ids prompt = ids(20);
    const Ids text = ids(40);
    // A quiet prompt is conditioned at RMS 0.1 and its output scaled down by the same ratio.
    const auto loud = synthesize(prompt, text, tone(samplesFor(100), 0.3F), 1.0F);
    const auto quietPrompt = tone(samplesFor(100), 0.05F);
    // The level is measured and not taken as 0.05, because the clip does not hold a whole number
    // of periods and its RMS is slightly off.
    const double level = std::sqrt(std::inner_product(quietPrompt.begin(), quietPrompt.end(), quietPrompt.begin(), 0.0) /
                                   static_cast<double>(quietPrompt.size()));
    ASSERT_NEAR(level, 0.05, 1e-4);
    const auto quiet = synthesize(prompt, text, quietPrompt, 1.0F);
    ASSERT_EQ(quiet.samples.size(), loud.samples.size());
    // 997 shares no factor with the 512-sample hop, so the samples looked at fall at varying
    // places within the frames.
    for (std::size_t i = 0; i < loud.samples.size(); i += 997) {
        // With a level near 0.05 the factor is about 0.5. This works sample by sample because
        // seed, tokens and frame counts are the same in both runs.
        EXPECT_NEAR(quiet.samples[i], loud.samples[i] * level / 0.1, 1e-6) << i;
    }

    // The largest budgets pass: 255 tokens with their pad slot, 1024 features on 555 frames.
    const auto full = synthesize(ids(200), ids(55), tone(samplesFor(400), 0.3F), 1.0F);
    // 400 / 200 is 2 frames per token, so 55 text tokens add 110 frames.
    EXPECT_EQ(full.featuresLength, 400 + 110);
    const auto longest = synthesize({1}, {1}, tone(130000, 0.3F), 0.846F);
    // Samples past 120000 are left out, so 130000 samples give 469 frames and not 508.
    EXPECT_EQ(longest.promptFrames, 469);
    // 469 / 0.846 = 554.4 rounds up to 555, and 469 + 555 = 1024, so both limits are met exactly.
    EXPECT_EQ(longest.featuresLength, 1024);
    EXPECT_EQ(longest.samples.size(), 554U * 512U);
}

// A text encoder answering in its own layout: float32 rows `rowStride` apart, or zeros of `type`.
std::shared_ptr<platform::coreml::MLModel> encoderIn(MLMultiArrayDataType type, std::int64_t rowStride) {
    return testsupport::FixtureModel("TextEncoder")
        .input("tokens", MLMultiArrayDataType::int32, {1, 256})
        .input("padding_mask", MLMultiArrayDataType::float32, {1, 256})
        .output("token_embeds", type, {1, 256, 100})
        .scripted([type, rowStride](const testsupport::FixtureModel::Features& inputs, platform::coreml::MLState*) {
            // For other element types a zero array is enough, since the synthesizer is expected to
            // refuse the type before using any values.
            if (type != MLMultiArrayDataType::float32) {
                return testsupport::FixtureModel::Features{
                    {"token_embeds", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 256, 100}, type)}};
            }
            const auto tokens = inputs.at("tokens").multiArrayValue();
            // The parentheses zero the storage, so the gaps between rows hold zeros. Reading the
            // rows as if they were packed would pick up those zeros and change the audio.
            auto* storage = new float[static_cast<std::size_t>(256 * rowStride)]();
            for (int s = 0; s < 256; ++s) {
                // Each band of a row holds the token id times 0.0001. This has to agree with the
                // encoder in the coded repository, because the test expects identical samples from
                // both.
                for (int b = 0; b < 100; ++b) storage[s * rowStride + b] = static_cast<float>(tokens->get({0, s}) * 0.0001);
            }
            // The array wraps the storage without a copy and owns it through the deleter, which
            // uses delete[] to match the array new above.
            auto embeds = std::make_shared<MLMultiArray>(storage, std::vector<std::int64_t>{1, 256, 100}, type,
                                                         std::vector<std::int64_t>{256 * rowStride, rowStride, 1},
                                                         [](void* data) { delete[] static_cast<float*>(data); });
            return testsupport::FixtureModel::Features{{"token_embeds", embeds}};
        });
}

// A model of the file's inputs that answers with nothing.
std::shared_ptr<platform::coreml::MLModel> silent(const std::string& file) {
    // Takes the part before the first dot as the model's name, so "FmDecoder.mlmodelc" becomes
    // "FmDecoder".
    testsupport::FixtureModel model(file.substr(0, file.find('.')));
    if (file.starts_with("TextEncoder")) {
        model.input("tokens", MLMultiArrayDataType::int32, {1, 256}).input("padding_mask", MLMultiArrayDataType::float32, {1, 256});
    } else if (file.starts_with("FmDecoder")) {
        for (const char* name : {"x", "text_condition", "speech_condition"}) model.input(name, MLMultiArrayDataType::float32, {1, 1024, 100});
        model.input("t", MLMultiArrayDataType::float32, {1})
            .input("guidance_scale", MLMultiArrayDataType::float32, {1})
            .input("padding_mask", MLMultiArrayDataType::float32, {1, 1024});
    } else {
        // Has the shape of the 282 vocoder only, which is enough because the test using it
        // generates 40 frames.
        model.input("mel", MLMultiArrayDataType::float32, {1, 100, 282});
    }
    // The empty feature set lets the prediction itself succeed, so the error has to come from the
    // synthesizer's check for the named output.
    return model.scripted([](const auto&, auto*) { return testsupport::FixtureModel::Features{}; });
}

TEST_F(LuxTtsSynthesizerTest, OutputsInOtherLayoutsOrMissing) {
    const Ids prompt = ids(5);
    const Ids text = ids(5);
    const auto audio = tone(samplesFor(40), 0.3F);
    const auto run = [&](const std::string& replaced, std::shared_ptr<platform::coreml::MLModel> model) {
        // The lambda captures by reference, which works because the store and the whole synthesis
        // live within this one statement, inside the call that owns `replaced` and `model`.
        return LuxTtsSynthesizer(store([&](const std::string& file) { return file == replaced ? model : nullptr; }))
            .synthesize(prompt, text, audio, 1.0F, 3);
    };
    // Rows 128 floats apart (strides [32768, 128, 1]) are read row by row.
    EXPECT_EQ(run("TextEncoder.mlmodelc", encoderIn(MLMultiArrayDataType::float32, 128)).samples,
              LuxTtsSynthesizer(store()).synthesize(prompt, text, audio, 1.0F, 3).samples);

    // 5 prompt tokens, 5 text tokens and the pad slot make the 11 rows named in the first message.
    // Each message also names the model at fault, and the loop uses that to choose which file to
    // replace.
    const std::pair<std::string, std::shared_ptr<platform::coreml::MLModel>> cases[] = {
        {"LuxTTS inference failed at TextEncoder: unexpected output layout: shape [1, 256, 100] strides [25600, 100, "
         "1] dtype 65600 for 11×100 read",
         encoderIn(MLMultiArrayDataType::float64, 100)},
        {"LuxTTS inference failed at TextEncoder: no token_embeds", silent("TextEncoder.mlmodelc")},
        {"LuxTTS inference failed at FmDecoder step 0: no v output", silent("FmDecoder.mlmodelc")},
        {"LuxTTS inference failed at Vocoder282: no audio output", silent("Vocoder282.mlmodelc")},
    };
    for (const auto& c : cases) {
        const auto& message = c.first;
        // Cuts out the text between " at " and the first colon, for example "TextEncoder" or
        // "FmDecoder step 0".
        const auto file = message.substr(message.find(" at ") + 4, message.find(':') - message.find(" at ") - 4);
        // The decoder's message includes the step number, which is not part of its file name and
        // is dropped here.
        const auto name = file.starts_with("FmDecoder") ? "FmDecoder" : file;
        EXPECT_EQ(failure([&] { run(name + ".mlmodelc", c.second); }), message);
    }
}

TEST_F(LuxTtsSynthesizerTest, ModelsNotLoaded) {
    auto unloaded = store();
    // The store was loaded once and then emptied. The tokens, audio and speed are all valid, so
    // the absent models are the only cause for an error.
    unloaded->unload();
    EXPECT_EQ(failure([&] { LuxTtsSynthesizer(unloaded).synthesize(ids(5), ids(5), tone(samplesFor(40), 0.3F), 1, 1); }),
              LuxTtsError::notInitialized().errorDescription());
}

}  // namespace
}  // namespace sonavox
