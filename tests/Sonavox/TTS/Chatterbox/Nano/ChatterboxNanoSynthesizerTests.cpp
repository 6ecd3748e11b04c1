/*
 * Checks the nano pipeline from token sampling through prefill, decode, flow and vocoder up to the
 * manager that loads the models and speaks. Scripted models encode their input tokens in the
 * samples they return, so a test can read back which tokens were rendered. Intercepted models
 * record or alter what passes between the stages. One seeded generator serves sampling, flow noise
 * and vocoder phase in that order, and the tests keep a twin generator in step to predict the
 * values.
 */
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedChatterbox.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

namespace coded = testsupport::codedchatterbox;
using Capacity = ChatterboxNanoOutputCapacity;
// Used negated, as the mark of a token that can no longer be drawn.
constexpr float infinity = std::numeric_limits<float>::infinity();

// Turns the expected error into its text so that it can be compared in one line. Other exception
// types are not caught and fail the test by themselves.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const ChatterboxError& error) {
        return error.what();
    }
    return "no error";
}

// Sampling settings that leave the coded logits (one finite value) as they are.
ChatterboxNanoSynthesizer::Result speak(std::shared_ptr<const ChatterboxNanoModels> models, std::string_view text = "Hello.",
                                        std::uint64_t seed = 1) {
    // A single finite logit takes the whole softmax weight, so neither these settings nor the seed
    // can change the token. The seed still decides the flow noise and the phase.
    return ChatterboxNanoSynthesizer(std::move(models)).synthesize(text, 0.8f, 1000, 0.95f, 1.2f, seed);
}

std::shared_ptr<const ChatterboxNanoModels> models(coded::NanoScript script, Capacity capacity = Capacity::standard) {
    return coded::nanoModels(capacity, script);
}

// Takes the logits by value because sample edits them in place, and starts a fresh generator on
// every call so that calls do not influence each other.
std::int64_t sampled(std::vector<float> logits, std::vector<std::int64_t> generated, float temperature, std::int64_t topK, float topP,
                     float penalty, std::uint64_t seed = 5) {
    SplitMix64 rng(seed);
    return ChatterboxNanoSynthesizer::sample(logits, generated, temperature, topK, topP, penalty, rng);
}

TEST(ChatterboxNanoSampling, FiltersInOrderThenDrawsOnce) {
    // Plain softmax under neutral settings: weights [1/3, 1] of logits [0, ln 3].
    for (const std::uint64_t seed : {1, 2, 3, 4, 5, 6, 7, 8}) {
        SplitMix64 twin(seed);
        // The twin makes the one draw that sample should make, which gives both the expected
        // choice and the expected generator state.
        const float u = static_cast<float>(twin.nextDouble());
        // Walks the weights as the sampler does: total weight 4/3 times u, less the first weight.
        // With u = 0.2 this is 0.267 - 0.333, below zero, so token 0 is chosen; with u = 0.5 it is
        // 0.333 and token 1 follows. The border lies at u = 0.25.
        const float r = (1.0f / 3.0f + 1.0f) * u - 1.0f / 3.0f;
        // Zero and negative temperatures must act like 1, which rules out a division by zero or a
        // reversed ranking.
        for (const float temperature : {1.0f, 0.0f, -1.0f}) {
            SplitMix64 rng(seed);
            std::vector<float> logits{0.0f, std::log(3.0f)};
            EXPECT_EQ(ChatterboxNanoSynthesizer::sample(logits, {}, temperature, 0, 1.0f, 1.0f, rng), r <= 0.0f ? 0 : 1) << seed;
            EXPECT_EQ(rng.state, twin.state) << "one draw";
        }
    }
    // For the weight order row, logits 0, 2 and 1 give about 0.09, 0.67 and 0.24. Taken from the
    // largest, 0.67 is below 0.8 and 0.91 reaches it, so the first token is dropped. In the row
    // with the penalty after top-k, 5 survives and is then divided to 0.5; penalising first would
    // have let 4 win.
    const struct {
        const char* what;
        std::vector<float> logits;
        std::vector<std::int64_t> generated;
        float temperature;
        std::int64_t topK;
        float topP;
        float penalty;
        // The logits as sample leaves them in the caller's vector, with removed entries at minus
        // infinity.
        std::vector<float> after;
    } table[] = {
        {"temperature 0.5 doubles", {1.0f, -2.0f}, {}, 0.5f, 0, 1.0f, 1.0f, {2.0f, -4.0f}},
        {"top-k keeps ties with the k-th", {3.0f, 1.0f, 1.0f, 0.0f}, {}, 1.0f, 2, 1.0f, 1.0f, {3.0f, 1.0f, 1.0f, -infinity}},
        {"top-k of the count or more is off", {3.0f, 1.0f}, {}, 1.0f, 2, 1.0f, 1.0f, {3.0f, 1.0f}},
        {"nucleus: the first reaches 0.5", {0.0f, 0.0f}, {}, 1.0f, 0, 0.4f, 1.0f, {0.0f, -infinity}},
        {"nucleus never reached removes nothing", {0.0f, 0.0f}, {}, 1.0f, 0, 1.5f, 1.0f, {0.0f, 0.0f}},
        {"nucleus order is by weight", {0.0f, 2.0f, 1.0f}, {}, 1.0f, 0, 0.8f, 1.0f, {-infinity, 2.0f, 1.0f}},
        {"penalty once per id, finite only", {2.0f, 2.0f, -2.0f, -infinity}, {1, 1, 2, 3, 3}, 1.0f, 0, 1.0f, 2.0f,
         {2.0f, 1.0f, -4.0f, -infinity}},
        {"penalty after top-k", {5.0f, 4.0f}, {0}, 1.0f, 1, 1.0f, 10.0f, {0.5f, -infinity}},
        {"a non-number is no candidate", {std::nanf(""), 1.0f, 0.0f}, {}, 1.0f, 1, 1.0f, 1.0f, {std::nanf(""), 1.0f, -infinity}},
    };
    for (const auto& row : table) {
        auto logits = row.logits;
        SplitMix64 rng(9);
        // The returned token is ignored, since these rows check only the edits made in place.
        ChatterboxNanoSynthesizer::sample(logits, row.generated, row.temperature, row.topK, row.topP, row.penalty, rng);
        ASSERT_EQ(logits.size(), row.after.size()) << row.what;
        for (std::size_t i = 0; i < logits.size(); ++i) {
            // A NaN is unequal even to itself, so it needs its own check.
            if (std::isnan(row.after[i])) {
                EXPECT_TRUE(std::isnan(logits[i])) << row.what;
            } else {
                EXPECT_FLOAT_EQ(logits[i], row.after[i]) << row.what << " " << i;
            }
        }
    }
    // Entries at minus infinity or NaN carry no weight, so index 2 is the only possible draw,
    // whatever the seed.
    EXPECT_EQ(sampled({-infinity, -infinity, 1.0f, -infinity}, {}, 1.0f, 0, 1.0f, 1.0f), 2);
    EXPECT_EQ(sampled({std::nanf(""), -infinity, 1.0f}, {}, 1.0f, 0, 0.5f, 1.0f), 2);
    SplitMix64 rng(11);
    std::vector<float> none{-infinity, -infinity};
    // With no candidate left the result falls back to token 0, and the draw still happens so that
    // later random values keep their place in the sequence.
    EXPECT_EQ(ChatterboxNanoSynthesizer::sample(none, {}, 0.8f, 1, 0.5f, 1.2f, rng), 0);
    EXPECT_NE(rng.state, 11u) << "the generator advances all the same";
}

TEST(ChatterboxNanoSynthesisResult, SummaryLine) {
    ChatterboxSynthesisResult result;
    // 36000 samples at 24000 per second make the 1.50s in the line.
    result.samples.resize(36000);
    result.speechTokenCount = 350;
    // Whole milliseconds are cut, not rounded: 42.9 becomes 42, and 199.9 below becomes 199.
    result.prefillSeconds = 0.0429;
    result.decodeSeconds = 1.05;
    // With zero steps the decode time is divided by 1, giving 1050.0 and not a division by zero;
    // with 4 steps it is 1050 / 4 = 262.5.
    result.decodeSteps = 0;
    result.flowSeconds = 0.1999;
    result.vocoderSeconds = 1.5;
    EXPECT_EQ(result.summary(), "Synthesized 1.50s (350 tokens): prefill 42ms, decode 1050.0ms/token, flow 199ms, vocoder 1500ms");
    result.decodeSteps = 4;
    EXPECT_EQ(result.summary(), "Synthesized 1.50s (350 tokens): prefill 42ms, decode 262.5ms/token, flow 199ms, vocoder 1500ms");
}

TEST(ChatterboxNanoSynthesizer, SpeaksTheDecodedTokensInBothCapacities) {
    for (const auto capacity : {Capacity::standard, Capacity::extended}) {
        SCOPED_TRACE(rawValue(capacity));
        const auto set = models({.firstToken = 100, .stopStep = 5}, capacity);
        const auto result = speak(set, "Hello.", 7);
        // The steps cover the five tokens 100 to 104 and the stop. Three closing tokens 4299 are
        // then added, so 5 + 3 = 8 are rendered, at 960 samples each.
        EXPECT_EQ(result.decodeSteps, 6);
        EXPECT_EQ(result.speechTokenCount, 8);
        ASSERT_EQ(result.samples.size(), 8u * 960u);
        EXPECT_EQ(coded::tokensAfterTheFirst(result.samples), (std::vector<std::int64_t>{101, 102, 103, 104, 4299, 4299, 4299}));
        if (capacity == Capacity::standard) {
            EXPECT_EQ(speak(set, "Hello.", 7).samples, result.samples) << "the same seed, the same samples";
        }
    }

    // The prefill input: conditioning, the text's bytes, the start row; zeros after.
    const auto set = models({.firstToken = 100, .stopStep = 5, .conditioningRows = 3});
    const auto ids = set->tokenizer->encode(ChatterboxNanoTokenizer::puncNorm("Hello."));
    ASSERT_EQ(ids.size(), 6u);
    const auto embeds = ChatterboxNanoSynthesizer(set).buildPrefillEmbeds(ids);
    EXPECT_EQ(embeds->shape(), (std::vector<std::int64_t>{1, 512, 768}));
    EXPECT_EQ(embeds->get({0, 0, 0}), 100.0);
    EXPECT_EQ(embeds->get({0, 2, 767}), 0.25);
    EXPECT_EQ(embeds->get({0, 3, 3}), static_cast<double>('H'));
    EXPECT_EQ(embeds->get({0, 8, 3}), static_cast<double>('.'));
    EXPECT_EQ(embeds->get({0, 9, 0}), 6561.0);
    EXPECT_EQ(embeds->get({0, 10, 0}), 0.0);
}

TEST(ChatterboxNanoSynthesizer, RandomDrawsComeInTheirOrder) {
    // The helper returns a set that is const, so a copy is made whose flow and vocoder can be
    // replaced.
    auto set = std::make_shared<ChatterboxNanoModels>(*models({.firstToken = 100, .stopStep = 3, .promptTokens = 2}));
    testsupport::Features flowInputs, vocoderInputs;
    set->flow = testsupport::interceptedModel(set->flow, [&](const auto& inputs, const auto& predict) {
        flowInputs = inputs;
        return predict(inputs);
    });
    set->vocoder = testsupport::interceptedModel(set->vocoder, [&](const auto& inputs, const auto& predict) {
        vocoderInputs = inputs;
        return predict(inputs);
    });
    const auto result = speak(set, "Hello.", 42);
    ASSERT_EQ(result.decodeSteps, 4);
    SplitMix64 twin(42);
    // Each decode step, the stopping one included, uses one draw, so the noise begins after four.
    for (int i = 0; i < 4; ++i) twin.next();
    EXPECT_FLOAT_EQ(static_cast<float>(flowInputs.at("z").multiArrayValue()->get(0)), static_cast<float>(twin.nextGaussian()));
    // The flow noise: 80 x 2 (P + N) values, P = 2, N = 3 + 3.
    for (int i = 1; i < 80 * 2 * (2 + 6); ++i) twin.nextGaussian();
    const float pi = 3.14159265358979f;
    // The phase maps a uniform draw from 0..1 to -pi..pi. Element 1 matches the first draw after
    // the noise, so element 0 takes none.
    EXPECT_FLOAT_EQ(static_cast<float>(vocoderInputs.at("phase_vec").multiArrayValue()->get(1)),
                    static_cast<float>(twin.nextDouble()) * 2.0f * pi - pi);
}

// Covers the three limits on length: the prefill window for the text, the token budget left by the
// voice prompt, and the cap on decode steps.
TEST(ChatterboxNanoSynthesizer, TheWindowTheBudgetAndTheStepLimit) {
    std::atomic<int> prefills = 0;
    auto set = std::make_shared<ChatterboxNanoModels>(*models({.firstToken = 100, .stopStep = 2}));
    set->prefill = testsupport::interceptedModel(set->prefill, [&](const auto& inputs, const auto& predict) {
        ++prefills;
        return predict(inputs);
    });
    // 34 conditioning rows: 477 text ids fill the window (L = 512), 478 do not.
    const auto text = [](std::size_t bytes) { return "A" + std::string(bytes - 2, 'a') + "."; };
    // The text already starts with a capital and ends in a period, so puncNorm adds nothing and
    // each byte gives one id. With 34 conditioning rows and the start row, 34 + 477 + 1 = 512.
    ASSERT_EQ(set->tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text(477))).size(), 477u);
    EXPECT_EQ(speak(set, text(477)).speechTokenCount, 5);
    EXPECT_EQ(failure([&] { speak(set, text(478)); }), ChatterboxError::textTooLong(478, 477).what());
    // Only the accepted text reached the prefill model; the longer one was refused before any
    // prediction ran.
    EXPECT_EQ(prefills, 1);

    const struct {
        Capacity capacity;
        std::int64_t promptTokens;
        std::int64_t budget;
    } budgets[] = {{Capacity::standard, 150, 347}, {Capacity::extended, 150, 847}, {Capacity::standard, 498, 0}};
    for (const auto& row : budgets) {
        // A stop at step 5000 is out of reach, so generation runs until it exceeds the budget. The
        // error reports the first count over it, such as 348 of 347.
        const auto endless = models({.firstToken = 100, .stopStep = 5000, .promptTokens = row.promptTokens}, row.capacity);
        EXPECT_EQ(failure([&] { speak(endless); }), ChatterboxError::generationTooLong(row.budget + 1, row.budget).what())
            << row.budget;
    }
    // 347 tokens, then the stop token: 350 rendered, at most 2 x 350 x 480 samples.
    const auto full = speak(models({.firstToken = 100, .stopStep = 347, .promptTokens = 150}));
    EXPECT_EQ(full.speechTokenCount, 350);
    EXPECT_EQ(full.samples.size(), 336000u);
    const auto tokens = coded::tokensAfterTheFirst(full.samples);
    // The list leaves out the first token, so index 345 is the 347th generated one: 100 + 346 =
    // 446.
    EXPECT_EQ(tokens[345], 446);
    EXPECT_EQ(tokens.back(), 4299);

    // Sampled start tokens are fed back but not rendered; the step limit of 1000 ends the loop.
    const auto limited = speak(models({.firstToken = 100, .stopStep = 5000, .next = {{100, 6561}, {6561, 6561}}}));
    EXPECT_EQ(limited.decodeSteps, 1000);
    // Only token 100 and the three closing tokens are rendered. The repeated start tokens do not
    // use up the budget either, or this run would have failed with an error.
    EXPECT_EQ(limited.speechTokenCount, 4);
    EXPECT_EQ(coded::tokensAfterTheFirst(limited.samples), (std::vector<std::int64_t>{4299, 4299, 4299}));
}

TEST(ChatterboxNanoSynthesizer, MissingOutputsAndNoSpeech) {
    // Neither id counts as speech, so a run that begins with one of them has nothing to render and
    // must fail before flow and vocoder.
    for (const std::int64_t first : {6562, 6561}) {
        EXPECT_EQ(failure([&] { speak(models({.firstToken = first})); }), "Chatterbox synthesis failed: no speech tokens generated")
            << first;
    }
    auto set = std::make_shared<ChatterboxNanoModels>(*models({}));
    const auto prefill = set->prefill;
    set->prefill = testsupport::interceptedModel(prefill, [](const auto& inputs, const auto& predict) {
        auto outputs = predict(inputs);
        // One absent cache output is enough to be reported as missing.
        outputs.erase("kv_v");
        return outputs;
    });
    EXPECT_EQ(failure([&] { speak(set); }), "Chatterbox synthesis failed: prefill outputs missing");
    // The working prefill is put back so that the next run gets as far as decode.
    set->prefill = prefill;
    set->decode = testsupport::interceptedModel(set->decode, [](const auto&, const auto&) { return testsupport::Features{}; });
    EXPECT_EQ(failure([&] { speak(set); }), "Chatterbox synthesis failed: decode outputs missing");
}

// Shows that a failed load can be tried again, that two simultaneous syntheses share one load, and
// that later initialize calls do nothing.
TEST(ChatterboxNanoManagerTest, LoadsOnceAndSpeaksSideBySide) {
    const auto sink = std::make_shared<platform::log::MemoryLogSink>();
    // The sink is shared by the whole process, so the previous one is kept for restoring.
    const auto previous = platform::log::setSink(sink);
    std::atomic<int> loads = 0;
    std::atomic<bool> failLoad = true;
    ChatterboxNanoManager manager(Capacity::standard, [&](const DownloadProgressHandler&) {
        ++loads;
        if (failLoad) throw ChatterboxError::modelNotFound("offline");
        return *models({.firstToken = 200, .stopStep = 3});
    });
    EXPECT_THROW(manager.initialize(), ChatterboxError);
    failLoad = false;
    std::vector<ChatterboxNanoManager::Audio> audio(2);
    {
        // Each thread writes its own element, and both are joined at the end of this block, before
        // the audio is read.
        std::jthread first([&] { audio[0] = manager.synthesize("Hello.", 0.8f, 1000, 0.95f, 1.2f, 1); });
        std::jthread second([&] { audio[1] = manager.synthesize("Hello.", 0.8f, 1000, 0.95f, 1.2f, 2); });
    }
    manager.initialize();
    EXPECT_EQ(loads, 2) << "one failed load, then one load for both syntheses";
    for (const auto& spoken : audio) {
        EXPECT_EQ(spoken.sampleRate, 24000);
        EXPECT_EQ(coded::tokensAfterTheFirst(spoken.samples), (std::vector<std::int64_t>{201, 202, 4299, 4299, 4299}));
    }
    // Only the log line names the capacity: a standard set stands in for the extended one.
    ChatterboxNanoManager extended(Capacity::extended, [&](const DownloadProgressHandler&) {
        auto set = *models({});
        set.capacity = Capacity::extended;
        return set;
    });
    extended.initialize();
    extended.initialize();
    std::vector<std::string> lines;
    for (const auto& entry : sink->entries()) {
        if (entry.category == "ChatterboxNanoManager") lines.push_back(entry.message);
    }
    // Restored before the assertion below, which would leave the test early on failure and keep
    // this sink in place.
    platform::log::setSink(previous);
    ASSERT_EQ(lines.size(), 4u) << "a second initialise logs nothing";
    EXPECT_EQ(lines[0], "Chatterbox Nano models ready (standard capacity)");
    EXPECT_EQ(lines[3], "Chatterbox Nano models ready (extended capacity)");
    // The two syntheses may finish in either order, so both lines are held to the same pattern: 6
    // tokens * 960 samples = 5760, which is 0.24s at 24000.
    for (const auto& line : {lines[1], lines[2]}) {
        EXPECT_TRUE(line.starts_with("Synthesized 0.24s (6 tokens): prefill ")) << line;
        EXPECT_NE(line.find("ms/token, flow "), std::string::npos) << line;
    }
    EXPECT_EQ(ChatterboxNanoManager::Audio{}.sampleRate, 24000);
}

}  // namespace
}  // namespace sonavox
