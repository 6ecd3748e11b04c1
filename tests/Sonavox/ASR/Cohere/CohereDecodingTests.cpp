/*
 * Tests the Cohere decoding loop and its helpers without a real model. ScriptedDecoder builds a
 * fixture model that picks tokens by position and records what it is fed; decode() runs the
 * pipeline over it, and the tests then compare the recorded steps with the expected tokens, masks
 * and cache arrays. The remaining tests call the penalty, text and logits helpers directly with
 * small hand-worked inputs.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"
#include "Sonavox/ASR/Cohere/CoherePipeline.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/FixtureModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using testsupport::FixtureModel;
using Features = FixtureModel::Features;
using Type = FixtureModel::DataType;
using ArrayPointer = std::shared_ptr<MLMultiArray>;
using Ids = std::vector<std::int64_t>;
using CohereAsrConfig::Language;

constexpr int eos = CohereAsrConfig::SpecialTokens::eosToken;

// A decoder that answers `choose(position)` (one-hot over 64 logits) and fresh caches, recording
// what each step is fed.
class ScriptedDecoder {
public:
    // The array pointers serve only to compare addresses. They do not keep the arrays alive, so
    // they must not be read through after the run.
    struct Step {
        std::int64_t position;
        std::int64_t token;
        std::vector<float> selfMask;
        std::vector<float> crossMask;
        Type maskType;
        std::vector<const MLMultiArray*> caches;
        std::vector<const MLMultiArray*> cacheOutputs;
    };

    // Set these before calling decode(): the model calls them at each step with the position it
    // was fed.
    std::function<int(std::int64_t position)> choose = [](std::int64_t) { return 7; };
    // Whether a step leaves out "logits" or the caches of a layer.
    std::function<bool(std::int64_t position)> dropLogits = [](std::int64_t) { return false; };
    // While empty it equals no layer, so every cache is returned.
    std::optional<int> dropCacheLayer;

    // An empty cacheType stands for a decoder that does not declare k_cache_0; its other inputs
    // then use float16.
    std::shared_ptr<platform::coreml::MLModel> model(std::optional<Type> cacheType) {
        const Type type = cacheType.value_or(Type::float16);
        FixtureModel decoder("Decoder");
        decoder.input("input_ids", Type::int32, {1, 1})
            .input("position_ids", Type::int32, {1, 1})
            .rangedInput("attention_mask", type, {1, 1, 1, 1}, {{1, 1}, {1, 1}, {1, 1}, {1, 108}})
            .rangedInput("cross_attention_mask", type, {1, 1, 1, 1}, {{1, 1}, {1, 1}, {1, 1}, {0, -1}});
        for (int layer = 0; layer < 8; ++layer) {
            // Without a cache type, layer 0 declares only its v cache, which leaves 15 cache
            // inputs instead of 16.
            if (cacheType || layer > 0) decoder.input("k_cache_" + std::to_string(layer), type, {1, 8, 108, 128});
            decoder.input("v_cache_" + std::to_string(layer), type, {1, 8, 108, 128});
        }
        // The closure holds this, so the script must outlive the model. In decode() it does,
        // because the model is a local there.
        return decoder.scripted([this, type](const Features& inputs, platform::coreml::MLState*) {
            Step step;
            step.position = static_cast<std::int64_t>(inputs.at("position_ids").multiArrayValue()->get(0));
            step.token = static_cast<std::int64_t>(inputs.at("input_ids").multiArrayValue()->get(0));
            step.selfMask = inputs.at("attention_mask").multiArrayValue()->floats();
            step.crossMask = inputs.at("cross_attention_mask").multiArrayValue()->floats();
            step.maskType = inputs.at("attention_mask").multiArrayValue()->dataType();
            Features outputs;
            for (int layer = 0; layer < 8; ++layer) {
                for (const char* kind : {"k_cache_", "v_cache_"}) {
                    const auto name = kind + std::to_string(layer);
                    // A cache the model did not declare is absent from the inputs, so looking it
                    // up unchecked would throw.
                    if (inputs.contains(name)) step.caches.push_back(inputs.at(name).multiArrayValue().get());
                    if (dropCacheLayer == layer) continue;
                    // New arrays at each step give each output its own address, which is what lets
                    // a test tell a swap from a copy.
                    auto fresh = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 8, 108, 128}, type);
                    step.cacheOutputs.push_back(fresh.get());
                    outputs.emplace(name + "_out", fresh);
                }
            }
            if (!dropLogits(step.position)) {
                auto logits = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 64}, Type::float32);
                logits->set(choose(step.position), 1.0);
                outputs.emplace("logits", logits);
            }
            // The step is recorded even when logits or caches were left out, so steps counts every
            // call of the model.
            steps.push_back(std::move(step));
            return outputs;
        });
    }

    std::vector<Step> steps;
};

ArrayPointer hiddenStates(std::int64_t frames) {
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, frames, 4}, Type::float32);
}

// The encoder output always has 438 frames; validFrames only says how many of them count. The
// defaults switch both penalties off.
Ids decode(ScriptedDecoder& script, std::optional<Type> cacheType, int maxNewTokens, bool staticMask = true,
           int validFrames = 438, float penalty = 1.0f, int ngram = 0) {
    const auto decoder = script.model(cacheType);
    return CoherePipeline::decodeCacheExternal(hiddenStates(438), validFrames, Language::english, maxNewTokens, penalty,
                                               ngram, *decoder, staticMask);
}

TEST(CohereDecoding, FeedsThePromptThenEachChosenToken) {
    struct Case {
        const char* name;
        int maxNewTokens;
        std::function<int(std::int64_t)> choose;
        Ids tokens;
        std::int64_t positions;
    };
    const auto counting = [](std::int64_t p) { return static_cast<int>(10 + p); };
    // Positions run from 0 to 9 + maxNewTokens, at most to 107, and choices count from position 9,
    // the prompt's last. With 3 new tokens the positions end at 12 and the choices are 10 + 9 = 19
    // up to 22. The cap of 108 leaves positions 9 to 107, which is 99 tokens.
    const Case cases[] = {
        {"no new tokens: the prompt's last position chooses one", 0, counting, {19}, 10},
        {"three new tokens give four", 3, counting, {19, 20, 21, 22}, 13},
        {"at most 108 positions", 200, [](std::int64_t) { return 7; }, Ids(99, 7), 108},
        {"the end token in the prompt is passed over", 5, [](std::int64_t p) { return p < 9 ? eos : 7; }, Ids(6, 7), 15},
        {"the end token at position 9: nothing", 5, [](std::int64_t p) { return p == 9 ? eos : 7; }, {}, 10},
        {"the end token later", 50, [](std::int64_t p) { return p == 12 ? eos : 8; }, {8, 8, 8}, 13},
        {"fewer positions than the prompt", -4, counting, {}, 6},
    };
    for (const auto& c : cases) {
        ScriptedDecoder script;
        script.choose = c.choose;
        EXPECT_EQ(decode(script, Type::float16, c.maxNewTokens), c.tokens) << c.name;
        ASSERT_EQ(static_cast<std::int64_t>(script.steps.size()), c.positions) << c.name;
        const auto prompt = CohereAsrConfig::promptSequence(Language::english);
        for (std::int64_t p = 0; p < c.positions; ++p) {
            EXPECT_EQ(script.steps[p].position, p) << c.name;
            // The first ten positions feed the prompt; after that each position feeds the choice
            // of the one before, so position 10 feeds tokens[0].
            EXPECT_EQ(script.steps[p].token, p < 10 ? prompt[p] : c.tokens[p - 10]) << c.name << " at " << p;
        }
    }
    ScriptedDecoder script;
    // 10 - 10 leaves no positions, so the decoder is never called.
    EXPECT_EQ(decode(script, Type::float16, -10), Ids{});
    EXPECT_TRUE(script.steps.empty());
}

TEST(CohereDecoding, MasksInTheCacheTypeAndSwapsCachesWithoutCopies) {
    for (const auto& cacheType : {std::optional<Type>(Type::float16), std::optional<Type>(Type::float32), std::optional<Type>()}) {
        ScriptedDecoder staticScript;
        // Two new tokens give 10 + 2 = 12 steps, and only the first 100 of the 438 encoder frames
        // are valid.
        decode(staticScript, cacheType, 2, true, 100);
        ASSERT_EQ(staticScript.steps.size(), 12u);
        const auto& first = staticScript.steps[0];
        EXPECT_EQ(first.maskType, cacheType.value_or(Type::float16));
        // The static mask is always 108 wide: 0 opens a slot and -10000 closes it. Step 0 opens
        // one slot and step 11 opens twelve.
        std::vector<float> expectedSelf(108, -10000.0f);
        expectedSelf[0] = 0;
        EXPECT_EQ(first.selfMask, expectedSelf);
        std::vector<float> expectedCross(438, 0.0f);
        std::fill(expectedCross.begin() + 100, expectedCross.end(), -10000.0f);
        EXPECT_EQ(first.crossMask, expectedCross);
        std::fill(expectedSelf.begin(), expectedSelf.begin() + 12, 0.0f);
        EXPECT_EQ(staticScript.steps[11].selfMask, expectedSelf);

        // Each step is fed the arrays the step before gave, no copies of them.
        for (std::size_t p = 1; p < staticScript.steps.size(); ++p) {
            // Both lists run k, v for layer 0, then layer 1 and so on, so a missing k_cache_0
            // shifts the fed list by one against the given one.
            const auto& fed = staticScript.steps[p].caches;
            const auto& given = staticScript.steps[p - 1].cacheOutputs;
            const std::size_t skipped = cacheType ? 0 : 1;  // an undeclared k_cache_0 is not fed to the model
            ASSERT_EQ(fed.size() + skipped, given.size());
            for (std::size_t i = 0; i < fed.size(); ++i) EXPECT_EQ(fed[i], given[i + skipped]) << p;
        }

        // The dynamic mask grows with the position, so step 5 has 5 + 1 = 6 open slots. The 1000
        // valid frames exceed the 438 there are, and the cross mask simply stays fully open at
        // 438.
        ScriptedDecoder dynamicScript;
        decode(dynamicScript, cacheType, 2, false, 1000);
        EXPECT_EQ(dynamicScript.steps[5].selfMask, std::vector<float>(6, 0.0f));
        EXPECT_EQ(dynamicScript.steps[5].crossMask, std::vector<float>(438, 0.0f));
    }
}

TEST(CohereDecoding, MissingOutputsNameWhatIsMissing) {
    ScriptedDecoder noLogits;
    // Position 3 lies inside the prompt, where the choice is not used, yet missing logits still
    // end the run.
    noLogits.dropLogits = [](std::int64_t p) { return p == 3; };
    ScriptedDecoder noCache;
    // Layers 0 to 4 are returned in full, so the message has to name the layer that is missing and
    // not just the first.
    noCache.dropCacheLayer = 5;
    const std::pair<ScriptedDecoder*, const char*> cases[] = {
        {&noLogits, "Decoding failed: Decoder output missing 'logits'"},
        {&noCache, "Decoding failed: Missing updated cache for layer 5"},
    };
    for (const auto& [script, message] : cases) {
        try {
            decode(*script, Type::float16, 5);
            ADD_FAILURE() << message;
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::decodingFailed);
            EXPECT_STREQ(error.what(), message);
        }
    }
}

// The penalties see the fed token: after 5, 6, 7, 5, feeding 6 bans 7 under a trigram ban.
TEST(CohereDecoding, PenaltiesSeeTheTokenBeingFed) {
    ScriptedDecoder script;
    const Ids planned = {5, 6, 7, 5, 6};
    // Position 9 chooses planned[0] and position 13 planned[4]; any other position chooses 7.
    script.choose = [&](std::int64_t p) { return p >= 9 && p - 9 < 5 ? static_cast<int>(planned[p - 9]) : 7; };
    const auto tokens = decode(script, Type::float16, 5, true, 438, 1.0f, 3);
    // Position 14 is fed the second 6 and would choose 7 again: banned, its one-hot falls to -1e9 and id 0 wins.
    ASSERT_EQ(tokens.size(), 6u);
    // The first five choices pass unchanged, since no trigram would repeat until 5, 6 comes round
    // a second time.
    EXPECT_EQ(Ids(tokens.begin(), tokens.begin() + 5), planned);
    EXPECT_EQ(tokens[5], 0);
}

TEST(CohereDecoding, RepetitionPenaltyAndNgramBan) {
    struct Case {
        const char* name;
        float penalty;
        int n;
        Ids history;
        std::vector<float> expected;
    };
    const std::vector<float> logits = {2, -2, 4, -4, 6};
    const float banned = -1e9f;
    // The penalty divides positive logits and multiplies negative ones: at 2, id 0 goes from 2 to
    // 1 and id 1 from -2 to -4, once although it occurs three times. Ids 9 and -1 lie outside the
    // five logits and are passed over. For n 3 the last pair 0, 4 was followed by 2 before, so 2
    // is banned; for n 2 the last 1 was followed by 2 and by 4, so both are.
    const Case cases[] = {
        {"penalty 1 changes nothing", 1, 0, {0, 1, 2}, logits},
        {"penalty 2 once per distinct id", 2, 0, {0, 1, 1, 1, 9, -1}, {1, -4, 4, -4, 6}},
        {"empty history", 2, 0, {}, logits},
        {"n 0 bans nothing", 1, 0, {0, 1, 2}, logits},
        {"n 1 bans the history", 1, 1, {0, 3, 3, 7, -2}, {banned, -2, 4, banned, 6}},
        {"n 3 bans what followed the last pair", 1, 3, {0, 4, 2, 0, 4}, {2, -2, banned, -4, 6}},
        {"n 3 with a history of two bans nothing", 1, 3, {0, 4}, logits},
        {"n 2 bans every follower", 1, 2, {1, 2, 1, 4, 1}, {2, -2, banned, -4, banned}},
        {"bans outside the logits are ignored", 1, 2, {1, 9, 1}, logits},
    };
    for (const auto& c : cases) {
        // Both steps run on a fresh copy for every case, but each case leaves at least one of them
        // without effect, so a failure points to the other.
        auto values = logits;
        CoherePipeline::applyRepetitionPenalty(values, c.history, c.penalty);
        CoherePipeline::applyNoRepeatNgram(values, c.history, c.n);
        EXPECT_EQ(values, c.expected) << c.name;
    }
}

TEST(CohereDecoding, TextFromPiecesAndBytes) {
    // Ids 11 and 12 are the two UTF-8 bytes of é, which only make a character together. Ids 14 and
    // 18 look like byte pieces but do not hold two hex digits.
    const std::map<std::int64_t, std::string> vocabulary = {
        {3, "▁end"},  {5, "<|pnc|>"}, {10, "▁caf"}, {11, "<0xC3>"}, {12, "<0xA9>"}, {13, "▁noir"},
        {14, "<0xZZ>"}, {15, ""},     {16, "\u3000▁x\t"}, {17, "<0x41>"}, {18, "<0x4>"},
    };
    struct Case {
        Ids tokens;
        const char* text;
    };
    // Id 3 has a printable piece yet gives no text, just like the absent ids 0 and 99 and the
    // empty piece 15. A lead byte with nothing after it becomes U+FFFD, malformed byte pieces stay
    // as written, and the ideographic space and tab around x are trimmed.
    const Case cases[] = {
        {{10, 11, 12, 13}, "café noir"},
        {{10, 11, 5, 12, 13}, "café noir"},   // skipped pieces keep the pending bytes
        {{13, 11}, "noir\uFFFD"},
        {{0, 1, 2, 3, 4, 5, 15, 99}, ""},
        {{14}, "<0xZZ>"},
        {{18, 17}, "<0x4>A"},
        {{16}, "x"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CoherePipeline::convertTokensToText(c.tokens, vocabulary), c.text);
    // Lower-case hex digits are accepted, but there must be exactly two of them.
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xff>"), std::uint8_t{255});
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xfff>"), std::nullopt);
    EXPECT_EQ(CoherePipeline::convertTokensToText(Ids{10}, {}), "");
}

TEST(CohereDecoding, LogitsOfAnyTypeReadInStorageOrder) {
    for (const auto type : {Type::float16, Type::float32, Type::float64, Type::int32}) {
        MLMultiArray logits({1, 1, 4}, type);
        // Small whole numbers are exact in all four types, so the comparison needs no tolerance.
        logits.writeFloats(0, std::vector<float>{1, -2, 3, 0});
        EXPECT_EQ(CoherePipeline::copyLogitsFloat32(logits), (std::vector<float>{1, -2, 3, 0})) << name(type);
        CoherePipeline::zeroFill(logits);
        EXPECT_EQ(logits.floats(), std::vector<float>(4, 0.0f)) << name(type);
    }
}

}  // namespace
}  // namespace sonavox
