/*
 * Drives the flow and vocoder stages on coded models, whose samples can be turned back into
 * tokens, so a wrong offset, length or prompt cut shows up as wrong token numbers. Interceptors
 * record what each model was fed, and those inputs are compared with values rebuilt by hand. One
 * random generator runs through both stages, so the order of draws is part of the tested
 * behaviour. The remaining tests call the output shaping directly and feed the stages empty or
 * undersized results to check the error texts.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxFlowVocoder.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <mutex>
#include <numeric>
#include <vector>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CodedChatterbox.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

namespace coded = testsupport::codedchatterbox;
using platform::coreml::MLMultiArray;
using Buckets = ChatterboxFlowVocoder::Buckets;

// Builds a voice with two mel frames of 80 values per prompt token, so {7, 8, 9} gives 6 frames
// and 480 features. Features count up from 1 and the embedding from 0.5, so a shifted or swapped
// copy cannot compare equal. The frame count is taken before the token vector is moved away.
ChatterboxTables::Direz voiceOf(std::vector<std::int32_t> promptTokens) {
    const auto frames = 2 * static_cast<std::int64_t>(promptTokens.size());
    std::vector<float> features(static_cast<std::size_t>(frames * 80));
    std::iota(features.begin(), features.end(), 1.0f);
    std::vector<float> embedding(192);
    std::iota(embedding.begin(), embedding.end(), 0.5f);
    return {{34, 1024, {}}, std::move(promptTokens), {frames, 80, std::move(features)}, std::move(embedding)};
}

std::vector<std::int64_t> counting(std::int64_t count, std::int64_t from) {
    std::vector<std::int64_t> tokens(static_cast<std::size_t>(count));
    std::iota(tokens.begin(), tokens.end(), from);
    return tokens;
}

// Runs both stages on the coded models of `buckets`, capturing the inputs each was fed.
struct Rendered {
    testsupport::Features flowInputs, vocoderInputs;
    std::vector<float> samples;
};

// Both stages must share `rng` and run in this order: the vocoder's draws continue where the
// flow's noise stopped. The interceptors store the inputs in `rendered` by reference, then pass
// them on to the coded model. Lengths change unit on the way: the prompt is handed over in tokens,
// the speech in mel frames, two per token.
Rendered render(const ChatterboxTables::Direz& voice, const std::vector<std::int64_t>& tokens, Buckets buckets, std::uint64_t seed) {
    Rendered rendered;
    const auto flow = testsupport::interceptedModel(coded::flow(buckets.flowTokenBucket), [&](const auto& inputs, const auto& predict) {
        rendered.flowInputs = inputs;
        return predict(inputs);
    });
    const auto vocoder = testsupport::interceptedModel(coded::vocoder(buckets.melFrameBucket), [&](const auto& inputs, const auto& predict) {
        rendered.vocoderInputs = inputs;
        return predict(inputs);
    });
    SplitMix64 rng(seed);
    const auto mel = ChatterboxFlowVocoder::runFlow(*flow, voice, tokens, buckets, rng);
    rendered.samples = ChatterboxFlowVocoder::runVocoder(*vocoder, *mel, static_cast<std::int64_t>(voice.promptTokens.size()),
                                                         2 * static_cast<std::int64_t>(tokens.size()), buckets, rng);
    return rendered;
}

std::vector<float> floats(const testsupport::Features& features, const std::string& name) {
    return features.at(name).multiArrayValue()->floats();
}

TEST(ChatterboxFlowVocoder, TokensComeBackFromTheSamplesInBothEnginesBuckets) {
    for (const Buckets buckets : {Buckets{500, 1000}, Buckets{1000, 2000}}) {
        const auto voice = voiceOf({7, 8, 9});
        const auto tokens = counting(40, 100);
        const auto rendered = render(voice, tokens, buckets, 99);
        ASSERT_EQ(rendered.samples.size(), 40u * 960u) << buckets.flowTokenBucket;
        // A token spans 960 samples, and the first 960 are silenced or faded in, so the first
        // token cannot be decoded and the comparison starts at 101.
        EXPECT_EQ(coded::tokensAfterTheFirst(rendered.samples), counting(39, 101)) << buckets.flowTokenBucket;

        const auto& flow = rendered.flowInputs;
        const auto slots = floats(flow, "tokens");
        ASSERT_EQ(slots.size(), static_cast<std::size_t>(buckets.flowTokenBucket));
        EXPECT_EQ(std::vector<float>(slots.begin(), slots.begin() + 5), (std::vector<float>{7, 8, 9, 100, 101}));
        // Three prompt tokens plus 40 speech tokens fill slots 0 to 42; the rest of the bucket is
        // zero padding.
        EXPECT_EQ(slots[42], 139.0f);
        EXPECT_EQ(slots[43], 0.0f);
        EXPECT_EQ(flow.at("token_len").multiArrayValue()->get(0), 43);
        EXPECT_EQ(flow.at("prompt_len").multiArrayValue()->get(0), 3);
        const auto features = floats(flow, "prompt_feat");
        EXPECT_EQ(features.size(), static_cast<std::size_t>(buckets.melFrameBucket * 80));
        EXPECT_EQ(std::vector<float>(features.begin(), features.begin() + 480), voice.promptFeat.values);
        EXPECT_EQ(features[480], 0.0f);
        EXPECT_EQ(floats(flow, "embedding"), voice.embedding);

        // The noise, drawn from a twin generator in the specified order.
        SplitMix64 twin(99);
        // Noise is laid out channel by channel with the whole bucket as row length, but drawn just
        // for the 2 x 43 = 86 frames in use. Padding frames stay zero and consume no draws;
        // drawing for them would shift each later value.
        std::vector<float> z(static_cast<std::size_t>(80 * buckets.melFrameBucket), 0.0f);
        for (std::int64_t channel = 0; channel < 80; ++channel)
            for (std::int64_t frame = 0; frame < 86; ++frame) z[static_cast<std::size_t>(channel * buckets.melFrameBucket + frame)] = static_cast<float>(twin.nextGaussian());
        EXPECT_EQ(floats(flow, "z"), z);
        // Given by its bits because phases are compared exactly: this is one step below the float
        // nearest to pi, and the neighbouring value could change the last bit of a result.
        const float pi = std::bit_cast<float>(0x40490FDAu);
        std::vector<float> phases = {0.0f};
        // The first phase is fixed at 0 and takes no draw. The other eight map a draw onto a range
        // centred on zero: 0.5 becomes 0.5 x 2 x pi - pi = 0.
        for (int h = 0; h < 8; ++h) phases.push_back(static_cast<float>(twin.nextDouble()) * 2.0f * pi - pi);
        EXPECT_EQ(floats(rendered.vocoderInputs, "phase_vec"), phases);
        const auto noise = floats(rendered.vocoderInputs, "noise");
        ASSERT_EQ(noise.size(), static_cast<std::size_t>(9 * buckets.melFrameBucket * 480));
        bool same = true;
        // Unlike the flow's noise, this covers the full bucket, padding included. The twin stops
        // drawing after the first mismatch, which is harmless since `same` can no longer become
        // true.
        for (const float value : noise) same = same && value == static_cast<float>(twin.nextGaussian());
        EXPECT_TRUE(same);

        // The vocoder's mel starts with the speech frames: the prompt's six frames are dropped.
        const auto mel = floats(rendered.vocoderInputs, "mel");
        EXPECT_EQ(mel[0], 100.0f);
        // The 40 speech tokens take 80 frames, so frame 79 still carries the last token, 139, and
        // frame 80 is padding.
        EXPECT_EQ(mel[79], 139.0f);
        EXPECT_EQ(mel[80], 0.0f);
    }
}

TEST(ChatterboxFlowVocoder, FullBucketsAndEqualSeeds) {
    const auto voice = voiceOf(std::vector<std::int32_t>(100, 3));
    // 100 prompt tokens and 400 speech tokens fill the 500 slots exactly, so the last slot and the
    // last noise frame, 999, must be in use.
    const auto tokens = counting(400, 1);
    const auto first = render(voice, tokens, {500, 1000}, 5);
    const auto z = floats(first.flowInputs, "z");
    EXPECT_NE(z[999], 0.0f);
    EXPECT_EQ(floats(first.flowInputs, "tokens")[499], 400.0f);
    EXPECT_EQ(coded::tokensAfterTheFirst(first.samples), counting(399, 2));
    const auto again = render(voice, tokens, {500, 1000}, 5);
    EXPECT_EQ(again.samples, first.samples);
    EXPECT_EQ(floats(again.vocoderInputs, "noise"), floats(first.vocoderInputs, "noise"));

    // One token without a prompt: noise in frames 0 and 1 only, 960 samples.
    const auto one = render(voiceOf({}), {42}, {500, 1000}, 5);
    const auto oneZ = floats(one.flowInputs, "z");
    EXPECT_NE(oneZ[1], 0.0f);
    EXPECT_EQ(oneZ[2], 0.0f);
    EXPECT_EQ(one.flowInputs.at("token_len").multiArrayValue()->get(0), 1);
    ASSERT_EQ(one.samples.size(), 960u);
    // Sample 479 ends the silence, 480 has fade weight 0, and 959 has weight 1 and so shows the
    // token itself.
    EXPECT_EQ(one.samples[479], 0.0f);
    EXPECT_EQ(one.samples[480], 0.0f);
    EXPECT_FLOAT_EQ(one.samples[959], 42.0f);
}

TEST(ChatterboxFlowVocoder, OutputsAreTrimmedSilencedAndFadedIn) {
    const float pi = std::bit_cast<float>(0x40490FDAu);
    // The lengths cover a buffer ending inside the silence, one ending inside the fade, an exact
    // fit of 2 x 480 samples, and one that must be trimmed. Short buffers are not extended.
    for (const std::size_t count : {300u, 600u, 960u, 2000u}) {
        std::vector<float> samples(count, 2.0f);
        ChatterboxFlowVocoder::shapeOutput(samples, 2);
        ASSERT_EQ(samples.size(), std::min<std::size_t>(count, 960)) << count;
        for (std::size_t i = 0; i < std::min<std::size_t>(count, 480); ++i) ASSERT_EQ(samples[i], 0.0f) << count << " " << i;
        for (std::size_t i = 0; i < 480 && 480 + i < samples.size(); ++i) {
            // Raised cosine: i = 0 gives cos(pi) = -1 and weight 0, i = 479 gives cos(0) = 1 and
            // weight 1. The comparison is exact, so the order of the float operations matters.
            const float weight = 0.5f * (std::cos(static_cast<float>(i) * pi / -479.0f + pi) + 1.0f);
            ASSERT_EQ(samples[480 + i], 2.0f * weight) << count << " " << i;
        }
    }
    std::vector<float> edge(960, 1.0f);
    ChatterboxFlowVocoder::shapeOutput(edge, 2);
    EXPECT_EQ(edge[480], 0.0f);
    EXPECT_FLOAT_EQ(edge[959], 1.0f);
}

TEST(ChatterboxFlowVocoder, MissingAndShortOutputsAreProcessingFailures) {
    using DataType = platform::coreml::MLMultiArrayDataType;
    const auto failure = [](const std::function<void()>& run) -> std::string {
        try {
            run();
        } catch (const ChatterboxError& error) {
            return error.what();
        }
        return "no error";
    };
    const auto nothing = [](const auto&, const auto&) { return testsupport::Features{}; };
    const auto flow = testsupport::interceptedModel(coded::flow(500), nothing);
    const auto vocoder = testsupport::interceptedModel(coded::vocoder(1000), nothing);
    SplitMix64 rng(1);
    const auto voice = voiceOf({1});
    EXPECT_EQ(failure([&] { ChatterboxFlowVocoder::runFlow(*flow, voice, std::vector<std::int64_t>{2}, {500, 1000}, rng); }),
              "Chatterbox synthesis failed: flow output missing");
    const MLMultiArray mel({1, 80, 1000}, DataType::float32);
    EXPECT_EQ(failure([&] { ChatterboxFlowVocoder::runVocoder(*vocoder, mel, 1, 2, {500, 1000}, rng); }),
              "Chatterbox synthesis failed: vocoder output missing");
    // One frame short: 80 x 999 = 79920 values against 80 x 1000. This vocoder also returns
    // nothing, so getting the size message shows that the mel is checked before the output is
    // looked up.
    const MLMultiArray small({1, 80, 999}, DataType::float32);
    EXPECT_EQ(failure([&] { ChatterboxFlowVocoder::runVocoder(*vocoder, small, 1, 2, {500, 1000}, rng); }),
              "Chatterbox synthesis failed: flow mel holds 79920 values, fewer than 80000");
}

}  // namespace
}  // namespace sonavox
