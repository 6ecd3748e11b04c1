#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedChatterbox.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

namespace coded = testsupport::codedchatterbox;
std::shared_ptr<const ChatterboxModels> models(std::int64_t firstToken, std::int64_t stopStep, std::int64_t promptTokens = 3) {
    return coded::multilingualModels(firstToken, stopStep, promptTokens);
}

std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const ChatterboxError& error) {
        return error.what();
    }
    return "no error";
}

constexpr float cold = 1e-6f;
// "a" encodes to [en], a and "." (unknown): five text tokens with start and stop, few enough that the
// alignment rule never holds the stop token back.
constexpr const char* shortText = "a";

TEST(ChatterboxSynthesizer, SpeaksTheDecodedTokensThroughFlowAndVocoder) {
    const auto set = models(100, 6);
    testsupport::Features prefillInputs;
    auto watched = std::make_shared<ChatterboxModels>(*set);
    watched->prefill = testsupport::interceptedModel(set->prefill, [&](const auto& inputs, const auto& predict) {
        prefillInputs = inputs;
        return predict(inputs);
    });
    const ChatterboxSynthesizer synthesizer(watched);
    const auto result = synthesizer.synthesize(shortText, "EN", 0.5f, cold, 1.0f, 0.0f, 1.0f, 7);
    EXPECT_EQ(result.speechTokenCount, 6);
    EXPECT_EQ(result.decodeSteps, 7);
    ASSERT_EQ(result.samples.size(), 6u * 960u);
    EXPECT_EQ(coded::tokensAfterTheFirst(result.samples), (std::vector<std::int64_t>{101, 102, 103, 104, 105}));

    // Prefill rows: conditioning, text ids [255, [en], a, ".", 0] with their positions, two start rows.
    const auto embeds = prefillInputs.at("inputs_embeds").multiArrayValue();
    const auto at = [&](std::int64_t batch, std::int64_t row, std::int64_t column) { return embeds->get({batch, row, column}); };
    EXPECT_EQ(prefillInputs.at("input_len").multiArrayValue()->get(0), 34 + 5 + 2);
    EXPECT_EQ(at(0, 0, 0), 100);
    EXPECT_EQ(at(1, 33, 5), 0.25);
    const std::vector<std::int64_t> ids = {255, 3, 10, 1, 0};
    for (std::int64_t j = 0; j < 5; ++j) {
        EXPECT_EQ(at(0, 34 + j, 3), ids[static_cast<std::size_t>(j)]) << j;
        EXPECT_EQ(at(0, 34 + j, 4), j);
        EXPECT_EQ(at(1, 34 + j, 3), 0);
        EXPECT_EQ(at(1, 34 + j, 4), j);
    }
    for (const std::int64_t batch : {0, 1}) {
        for (const std::int64_t r : {39, 40}) {
            EXPECT_EQ(at(batch, r, 0), 6561);
            EXPECT_EQ(at(batch, r, 1), 0);
        }
        EXPECT_EQ(at(batch, 41, 0), 0);
    }
    // The same seed gives the same samples.
    EXPECT_EQ(synthesizer.synthesize(shortText, "en", 0.5f, cold, 1.0f, 0.0f, 1.0f, 7).samples, result.samples);
}

// The coded attention reads text token s at step s. Fed the heads' mean of each row over the text,
// the analyzer holds the stop token back until the reading reaches the third-last text token (step
// 9 of 12 text tokens), and forces it once the last one has drawn 5.0 of attention: five steps on
// it. The decode answers the stop token from its stop step on.
TEST(ChatterboxSynthesizer, TheAlignmentAnalyzerIsFedTheHeadsMeanOverTheText) {
    constexpr std::int64_t textTokens = 12;
    struct Case {
        std::int64_t stopStep;
        std::int64_t decodeSteps;
    };
    for (const Case c : {Case{200, textTokens + 4}, Case{3, textTokens - 2}}) {
        const auto set = models(100, c.stopStep);
        double inputLength = 0;
        auto watched = std::make_shared<ChatterboxModels>(*set);
        watched->prefill = testsupport::interceptedModel(set->prefill, [&](const auto& inputs, const auto& predict) {
            inputLength = inputs.at("input_len").multiArrayValue()->get(0);
            return predict(inputs);
        });
        const auto result = ChatterboxSynthesizer(watched).synthesize("abcdefgh", "en", 0.5f, cold, 1.0f, 0.0f, 1.0f, 7);
        ASSERT_EQ(static_cast<std::int64_t>(inputLength) - 34 - 2, textTokens);
        EXPECT_EQ(result.decodeSteps, c.decodeSteps) << c.stopStep;
        EXPECT_EQ(result.speechTokenCount, c.decodeSteps - 1) << c.stopStep;
        // Until the stop step the decode answers each token with the next one.
        if (c.stopStep >= c.decodeSteps - 1) {
            EXPECT_EQ(coded::tokensAfterTheFirst(result.samples).back(), 100 + c.decodeSteps - 2) << c.stopStep;
        }
    }
}

TEST(ChatterboxSynthesizer, RefusalsBeforeAndAfterTheModels) {
    std::atomic<int> decodes = 0;
    std::vector<double> prefillLengths;
    const auto counted = [&](std::shared_ptr<const ChatterboxModels> set, bool answer = true) {
        auto copy = std::make_shared<ChatterboxModels>(*set);
        copy->prefill = testsupport::interceptedModel(set->prefill, [&, answer](const auto& inputs, const auto& predict) {
            prefillLengths.push_back(inputs.at("input_len").multiArrayValue()->get(0));
            return answer ? predict(inputs) : testsupport::Features{};
        });
        return ChatterboxSynthesizer(copy);
    };
    const auto speak = [&](const ChatterboxSynthesizer& synthesizer, const std::string& text, const std::string& language) {
        return failure([&] { synthesizer.synthesize(text, language, 0.5f, cold, 1.0f, 0.0f, 1.0f, 1); });
    };
    // Without an answer from the prefill, a call that passes the checks before it ends there.
    const auto unanswered = counted(models(100, 2), false);
    EXPECT_EQ(speak(unanswered, shortText, "ja"), ChatterboxError::unsupportedLanguage("ja").what());
    EXPECT_EQ(speak(unanswered, shortText, "XX"), ChatterboxError::unsupportedLanguage("xx").what());
    // 217 letters, the tag and the full stop with start and stop: T = 221 with Q = 34.
    EXPECT_EQ(speak(unanswered, std::string(217, 'a'), "en"), ChatterboxError::textTooLong(221, 220).what());
    EXPECT_TRUE(prefillLengths.empty());
    EXPECT_EQ(speak(unanswered, std::string(216, 'a'), "en"), "Chatterbox synthesis failed: prefill outputs missing");
    EXPECT_EQ(prefillLengths, (std::vector<double>{256}));

    // The stop token first: no decode, no speech.
    EXPECT_EQ(speak(counted(models(6562, 5)), shortText, "en"), "Chatterbox synthesis failed: no speech tokens generated");
    // 498 prompt tokens leave room for 2 speech tokens; 3 are too many.
    EXPECT_EQ(speak(counted(models(100, 3, 498)), shortText, "en"), ChatterboxError::generationTooLong(3, 2).what());
    EXPECT_EQ(speak(counted(models(100, 2, 498)), shortText, "en"), "no error");

    const auto set = models(100, 3);
    auto broken = std::make_shared<ChatterboxModels>(*set);
    broken->decode = testsupport::interceptedModel(set->decode, [&](const auto&, const auto&) {
        ++decodes;
        return testsupport::Features{};
    });
    EXPECT_EQ(speak(ChatterboxSynthesizer(broken), shortText, "en"), "Chatterbox synthesis failed: decode outputs missing");
    EXPECT_EQ(decodes, 1);
}

TEST(ChatterboxManagerTest, LoadsOnceAndSummarisesEachSynthesis) {
    const auto sink = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(sink);
    int loads = 0;
    bool failLoad = true;
    ChatterboxManager manager([&](const DownloadProgressHandler&) {
        ++loads;
        if (failLoad) throw ChatterboxError::modelNotFound("offline");
        return *models(100, 4);
    });
    EXPECT_THROW(manager.synthesize(shortText, "en"), ChatterboxError);
    failLoad = false;
    const auto audio = manager.synthesize(shortText, "en", 0.5f, cold, 1.0f, 0.0f, 1.0f, 3);
    manager.initialize();
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(coded::tokensAfterTheFirst(audio.samples), (std::vector<std::int64_t>{101, 102, 103}));
    std::vector<std::string> lines;
    for (const auto& entry : sink->entries())
        if (entry.category == "ChatterboxManager") lines.push_back(entry.message);
    platform::log::setSink(previous);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Chatterbox Multilingual models ready");
    EXPECT_TRUE(lines[1].starts_with("Synthesized 0.16s (4 tokens): prefill ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("ms")) << lines[1];
}

}  // namespace
}  // namespace sonavox
