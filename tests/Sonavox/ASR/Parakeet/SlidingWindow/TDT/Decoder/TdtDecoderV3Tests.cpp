/*
 * Checks the V3 and V2 TDT decoders against models whose answers are scripted per encoder frame. A
 * test scripts decisions for chosen frames, decodes one window, then compares the hypothesis, the
 * frames and tokens the models recorded and the decoder state left behind. What one call hands to
 * the next travels in that state: the last token, the network's tensors and the time jump, which
 * says how far past or short of the window's end decoding stopped. One test uses compiled
 * TorchScript models instead, to check the same steps with real tensors passed in and written in
 * place.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/ScriptedTdtModels.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLMultiArray;
using testsupport::ScriptedTdtModels;
using Ids = std::vector<std::int64_t>;
using Decision = ScriptedTdtModels::Decision;

// Blank id that the V3 decoder primes with under the default config; the V2 test at the end uses
// 1024 instead.
constexpr std::int64_t blank = 8192;

// Arguments of one decode call, with defaults for a plain ten-frame window. Tests fill it with
// designated initializers, which C++ wants in declaration order, so reordering the fields can
// break callers.
struct Call {
    std::int64_t frames = 10;
    // When unset, the helper passes frames for this length too, so both agree.
    std::optional<std::int64_t> actualFrames;
    std::int64_t contextFrameAdjustment = 0;
    bool isLastChunk = false;
    std::int64_t globalFrameOffset = 0;
    std::optional<Language> language;
    std::optional<TdtDecoderV3::Vocabulary> vocabulary;
    std::optional<std::unordered_set<std::int64_t>> punctuationTokenIds;
    std::optional<std::int64_t> emitTokensAfterGlobalFrame;
    std::optional<std::int64_t> initialTimeIndexOverride;
    TdtConfig tdtConfig = TdtConfig::default_();
    // When null, the helper asks the scripted models for an encoder output with as many frames as
    // the call names.
    std::shared_ptr<MLMultiArray> encoderOutput;
    std::stop_token stopToken;
};

// GoogleTest builds a new fixture for each test, so models and state start fresh there, but within
// one test they keep what earlier decode calls recorded and wrote. Tests that loop over cases
// therefore make their own pair of models and state for each case.
class TdtDecoderV3Test : public ::testing::Test {
protected:
    TdtHypothesis decode(const Call& call) { return decode(call, models_, state_); }

    // Builds a new decoder for each call, so whatever one call passes on to the next has to be in
    // the state argument.
    static TdtHypothesis decode(const Call& call, ScriptedTdtModels& models, TdtDecoderState& state) {
        TdtDecoderV3 decoder(ASRConfig(16000, call.tdtConfig, ScriptedTdtModels::hiddenSize), TdtModelInference{});
        const auto encoderOutput = call.encoderOutput ? call.encoderOutput : models.encoderOutput(call.frames);
        std::optional<std::reference_wrapper<const TdtDecoderV3::Vocabulary>> vocabulary;
        // Wraps a reference to the map inside the call argument instead of copying it; the
        // argument outlives the decode below, so the reference stays valid.
        if (call.vocabulary) vocabulary = *call.vocabulary;
        return decoder.decodeWithTimings(encoderOutput, call.frames, call.actualFrames.value_or(call.frames),
                                         *models.decoder, *models.joint, state,
                                         {.contextFrameAdjustment = call.contextFrameAdjustment,
                                          .isLastChunk = call.isLastChunk,
                                          .globalFrameOffset = call.globalFrameOffset,
                                          .language = call.language,
                                          .emitTokensAfterGlobalFrame = call.emitTokensAfterGlobalFrame,
                                          .initialTimeIndexOverride = call.initialTimeIndexOverride},
                                         vocabulary, call.punctuationTokenIds, call.stopToken);
    }

    ScriptedTdtModels models_;
    TdtDecoderState state_{ScriptedTdtModels::decoderLayers};
};

// Shows how the first joint frame is chosen: an override wins outright, otherwise time jump and
// adjustment are added and a negative sum becomes 0. Without a time jump, the adjustment alone is
// the start.
TEST_F(TdtDecoderV3Test, StartFrameFollowsOverrideTimeJumpAndAdjustment) {
    struct Case {
        std::optional<std::int64_t> override;
        std::optional<std::int64_t> timeJump;
        std::int64_t adjustment;
        std::int64_t start;
    };
    // 5 + 2 = 7 is the plain sum, and -4 + 2 = -2 is raised to 0. The second row is the exception:
    // a time jump of exactly 0 with no adjustment starts at frame 25, not 0.
    const Case cases[] = {
        {7, 3, 0, 7}, {std::nullopt, 0, 0, 25}, {std::nullopt, -4, 2, 0}, {std::nullopt, 5, 2, 7}, {std::nullopt, std::nullopt, 3, 3},
    };
    for (const auto& c : cases) {
        ScriptedTdtModels models;
        TdtDecoderState state(ScriptedTdtModels::decoderLayers);
        state.timeJump = c.timeJump;
        // Forty frames leave room for the start at 25; a window that ended before it would return
        // without a joint step, and jointFrames would be empty.
        decode({.frames = 40, .contextFrameAdjustment = c.adjustment, .initialTimeIndexOverride = c.override}, models, state);
        ASSERT_FALSE(models.jointFrames.empty());
        EXPECT_EQ(models.jointFrames.front(), c.start) << "time jump " << c.timeJump.value_or(-99);
    }
}

// Covers two ways out before a model runs: a window that is too short and a start beyond the
// window's end. Both give an empty hypothesis that still reports the incoming state.
TEST_F(TdtDecoderV3Test, EarlyReturnsLeaveTheStateAlone) {
    state_.timeJump = 3;
    const auto hidden = state_.hiddenState;
    // An encoder frame view refuses rank 2 and float16, so getting a result without an exception
    // shows that a one-frame window returns before the array is examined.
    const auto notAnEncoderOutput = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 2}, platform::coreml::MLMultiArrayDataType::float16);
    auto hypothesis = decode({.frames = 1, .encoderOutput = notAnEncoderOutput});
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(hypothesis.decState->hiddenState->floats(), hidden->floats());
    EXPECT_EQ(state_.timeJump, 3);

    state_.timeJump = 30;  // starts past the end of a 20-frame window
    hypothesis = decode({.frames = 20});
    EXPECT_TRUE(hypothesis.ySequence.empty());
    EXPECT_EQ(hypothesis.decState->timeJump, 30);
    EXPECT_EQ(state_.timeJump, 30);
    // Compares pointers: the state still holds the very same tensor, not an equal copy.
    EXPECT_EQ(state_.hiddenState, hidden);
    EXPECT_TRUE(models_.jointFrames.empty());
    EXPECT_TRUE(models_.decoderTokens.empty());
}

// A blank moves time on by its duration and leaves the prediction network alone, since its context
// changes only with a token. The loop ends once time reaches frame 10 or passes it, and the
// overshoot becomes the time jump.
TEST_F(TdtDecoderV3Test, BlankRunsSkipByTheirDurationsWithoutThePredictionNetwork) {
    for (const std::int32_t bin : {0, 1, 2, 3, 4}) {
        ScriptedTdtModels models;
        models.setFallback({.token = blank, .durationBin = bin});
        TdtDecoderState state(ScriptedTdtModels::decoderLayers);
        const auto hypothesis = decode({.frames = 10}, models, state);
        // A blank of duration 0 counts as 1, since otherwise time would stand still on that frame.
        const std::int64_t step = std::max(bin, 1);
        EXPECT_TRUE(hypothesis.ySequence.empty());
        // Division rounded up: with bin 3 the joint sees frames 0, 3, 6 and 9, which is (10 + 2) /
        // 3 = 4 steps. Time then ends at 12, a jump of 2.
        EXPECT_EQ(models.jointFrames.size(), static_cast<std::size_t>((10 + step - 1) / step)) << bin;
        EXPECT_EQ(state.timeJump, (10 + step - 1) / step * step - 10) << bin;
        // Braces make a list holding this one id; parentheses would make 8192 zeros.
        EXPECT_EQ(models.decoderTokens, Ids{blank});  // priming only
    }
}

// Follows three tokens through one window. A token's duration sets the next frame to look at: 2 +
// 2 = 4, 4 + 3 = 7, 7 + 1 = 8. Frames without a script answer blank and advance by one.
TEST_F(TdtDecoderV3Test, EmitsTokensWithGlobalFramesDurationsAndConfidences) {
    models_.script(2, {{.token = 10, .probability = 0.5f, .durationBin = 2}});
    models_.script(4, {{.token = 11, .probability = 1.5f, .durationBin = 3}});
    models_.script(7, {{.token = 12, .probability = NAN, .durationBin = 1}});
    const auto hidden = state_.hiddenState;

    auto hypothesis = decode({.frames = 10, .globalFrameOffset = 100});

    EXPECT_EQ(hypothesis.ySequence, (Ids{10, 11, 12}));
    EXPECT_EQ(hypothesis.timestamps, (Ids{102, 104, 107}));
    EXPECT_EQ(hypothesis.tokenDurations, (Ids{2, 3, 1}));
    EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.5f, 1.0f, 0.0f}));  // clamped
    // The score sums the clamped confidences, 0.5 + 1.0 + 0.0. An unclamped NaN would have turned
    // the whole sum into NaN.
    EXPECT_FLOAT_EQ(hypothesis.score, 1.5f);
    EXPECT_EQ(hypothesis.lastToken, 12);
    EXPECT_EQ(models_.jointFrames, (Ids{0, 1, 2, 4, 7, 8, 9}));
    // The token that was last fed to the prediction network at each joint step. Frame 4 is judged
    // with 10 as context, so an emitted token has to be fed before the joint runs again.
    EXPECT_EQ(models_.jointContextTokens, (Ids{blank, blank, blank, 10, 11, 12, 12}));
    EXPECT_EQ(models_.decoderTokens, (Ids{blank, 10, 11, 12}));

    // The prediction network wrote its state straight into the caller's tensors.
    EXPECT_EQ(state_.hiddenState, hidden);
    // Each step of the scripted network adds one here: priming and three tokens make 4.
    EXPECT_EQ(state_.hiddenState->get(0), 4.0);
    EXPECT_EQ(state_.lastToken, 12);
    EXPECT_EQ(state_.predictorOutput, nullptr);  // primed in this call
    // Time ended at 10, exactly at the window's end, and 10 - 10 = 0.
    EXPECT_EQ(state_.timeJump, 0);
    // The hypothesis holds the state after the call in tensors of its own.
    ASSERT_TRUE(hypothesis.decState);
    EXPECT_NE(hypothesis.decState->hiddenState, hidden);
    EXPECT_EQ(hypothesis.decState->hiddenState->floats(), hidden->floats());
    EXPECT_EQ(hypothesis.decState->lastToken, 12);
    // Writing to the hypothesis must not reach the caller's state, from which the next call
    // continues.
    hypothesis.decState->hiddenState->set(0, -1.0);
    hypothesis.decState->cellState->set(0, -1.0);
    EXPECT_EQ(state_.hiddenState->get(0), 4.0);
    EXPECT_NE(state_.cellState->get(0), -1.0);
}

// Decoding writes into the state's tensors in place, so a copy that shared them would change the
// original too. The copy has to own its tensors.
TEST_F(TdtDecoderV3Test, DecodingACopyLeavesTheOriginalAlone) {    models_.script(2, {{.token = 10, .durationBin = 1}});
    state_.lastToken = 3;
    // A jump of -1 is raised to start frame 0. A jump of 0 would start at 25, past these six
    // frames, and the network would not run at all.
    state_.timeJump = -1;
    auto copy = TdtDecoderState::from(state_);
    const auto before = state_.hiddenState->floats();
    decode({.frames = 6}, models_, copy);
    EXPECT_NE(copy.hiddenState->floats(), before);
    EXPECT_EQ(state_.hiddenState->floats(), before);
    EXPECT_EQ(state_.lastToken, 3);
    EXPECT_EQ(state_.timeJump, -1);
}

// A token of duration 0 keeps time on its frame for a second look. A second such token there is
// stretched to duration 1, which rules out an endless loop, so the third scripted answer at frame
// 2 is not asked for.
TEST_F(TdtDecoderV3Test, ZeroDurationTokensRepeatAFrameOnlyOnce) {
    models_.script(2, {{.token = 10, .durationBin = 0}, {.token = 11, .durationBin = 0}, {.token = 12, .durationBin = 0}});
    const auto hypothesis = decode({.frames = 6});
    EXPECT_EQ(hypothesis.ySequence, (Ids{10, 11}));
    EXPECT_EQ(hypothesis.timestamps, (Ids{2, 2}));
    // The stretched duration is the one recorded: the second token reports 1 although the joint
    // answered bin 0.
    EXPECT_EQ(hypothesis.tokenDurations, (Ids{0, 1}));
    EXPECT_EQ(models_.jointFrames, (Ids{0, 1, 2, 2, 3, 4, 5}));
}

TEST_F(TdtDecoderV3Test, SymbolCapForcesTimeOnByOneFrame) {
    TdtConfig oneSymbol;
    // With a cap of one, each token reaches the cap at once and time moves one frame further than
    // its duration says. That is why frame 2 is missing below.
    oneSymbol.maxSymbolsPerStep = 1;
    models_.script(1, {{.token = 10, .durationBin = 1}});
    models_.script(8, {{.token = 11, .durationBin = 1}});
    const auto hypothesis = decode({.frames = 10, .tdtConfig = oneSymbol});
    EXPECT_EQ(hypothesis.ySequence, (Ids{10, 11}));
    // 1 + 1 + 1 = 3; 8 + 1 + 1 = 10 clamped to the last frame, 9.
    EXPECT_EQ(models_.jointFrames, (Ids{0, 1, 3, 4, 5, 6, 7, 8, 9}));
}

// Tokens are emitted at frames 0, 1 and 2. The decision after them is neither emitted nor fed to
// the prediction network, so the network's state still matches the last emitted token.
TEST_F(TdtDecoderV3Test, TokenCapStopsTheMainLoopBeforeTheExtraToken) {
    TdtConfig threeTokens;
    threeTokens.maxTokensPerChunk = 3;
    models_.setFallback({.token = 42, .durationBin = 1});
    const auto hypothesis = decode({.frames = 10, .tdtConfig = threeTokens});
    EXPECT_EQ(hypothesis.ySequence, (Ids{42, 42, 42}));
    EXPECT_EQ(models_.decoderTokens, (Ids{blank, 42, 42, 42}));
    // Time stands at 4 and not 3, because the step that met the cap had already moved on from
    // frame 3. The negative jump says that six frames of the window were left over.
    EXPECT_EQ(state_.timeJump, 4 - 10);
}

// Frame 5 is global frame 90 + 5 = 95, below 100, so its token goes to the suppressed lists; frame
// 12 is 102 and is emitted. Both are fed, as later tokens need the suppressed one in their
// context.
TEST_F(TdtDecoderV3Test, TokensBeforeTheEmissionFrameAreSuppressedButStillFed) {
    models_.script(5, {{.token = 10}});
    models_.script(12, {{.token = 11}});
    const auto hypothesis = decode({.frames = 20, .globalFrameOffset = 90, .emitTokensAfterGlobalFrame = 100});
    EXPECT_EQ(hypothesis.suppressedTokens, Ids{10});
    EXPECT_EQ(hypothesis.suppressedTimestamps, Ids{95});
    EXPECT_EQ(hypothesis.ySequence, Ids{11});
    EXPECT_EQ(hypothesis.timestamps, Ids{102});
    EXPECT_EQ(models_.decoderTokens, (Ids{blank, 10, 11}));
    EXPECT_EQ(state_.lastToken, 11);
}

TEST_F(TdtDecoderV3Test, LastChunkFlushEmitsATokenThatRanPastTheWindow) {
    // The token at frame 8 would move time to 11, past the 10-frame window.
    for (const bool isLastChunk : {false, true}) {
        ScriptedTdtModels models;
        // Both frames answer 50, so timestamp and duration tell them apart: 209 with duration 1
        // comes from frame 9 in the flush, while frame 8 would give 208 with duration 3.
        models.script(8, {{.token = 50, .durationBin = 3}});
        models.script(9, {{.token = 50, .durationBin = 1}});
        TdtDecoderState state(ScriptedTdtModels::decoderLayers);
        const auto hypothesis = decode({.frames = 10, .isLastChunk = isLastChunk, .globalFrameOffset = 200}, models, state);
        if (!isLastChunk) {
            EXPECT_TRUE(hypothesis.ySequence.empty());
            // 11 - 10 = 1, so with no adjustment the next window starts at its frame 1.
            EXPECT_EQ(state.timeJump, 1);
            continue;
        }
        EXPECT_EQ(hypothesis.ySequence, Ids{50});
        EXPECT_EQ(hypothesis.timestamps, Ids{209});
        EXPECT_EQ(hypothesis.tokenDurations, Ids{1});
        // The last chunk has no following window to start, so the jump is cleared instead of being
        // left at 1.
        EXPECT_FALSE(state.timeJump.has_value());
        // Flush frames cycle through the current frame, the last and the one before it, and
        // stop after five blanks in a row.
        EXPECT_EQ(Ids(models.jointFrames.end() - 6, models.jointFrames.end()), (Ids{9, 9, 8, 9, 9, 8}));
        // Of the six flush steps, the first gave the token and the next five were the blanks that
        // ended the flush. 50 was fed once, not once for each of the two decisions.
        EXPECT_EQ(models.decoderTokens, (Ids{blank, 50}));
    }
}

// When the last token of a call is punctuation, the predictor output cached in the state is
// dropped. A set given by the caller replaces the built-in one instead of adding to it: 7883 drops
// the cache by default, but keeps it when the set is {42}.
TEST_F(TdtDecoderV3Test, PunctuationLastTokenDropsTheCachedOutput) {
    struct Case {
        std::int64_t token;
        std::optional<std::unordered_set<std::int64_t>> punctuation;
        bool keepsCachedOutput;
    };
    const Case cases[] = {{7883, std::nullopt, false}, {42, std::nullopt, true}, {42, std::unordered_set<std::int64_t>{42}, false},
                          {7883, std::unordered_set<std::int64_t>{42}, true}};
    for (const auto& c : cases) {
        ScriptedTdtModels models;
        models.script(1, {{.token = c.token}});
        TdtDecoderState state(ScriptedTdtModels::decoderLayers);
        // A last token together with a cached output makes this a continued state. The cache is
        // compared by pointer below, so what the array contains does not matter.
        state.lastToken = 5;
        const auto cached = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 640, 1}, platform::coreml::MLMultiArrayDataType::float32);
        state.predictorOutput = cached;
        decode({.frames = 4, .punctuationTokenIds = c.punctuation}, models, state);
        // Otherwise the state keeps the output it came in with, not the one computed in the call.
        EXPECT_EQ(state.predictorOutput, c.keepsCachedOutput ? cached : nullptr) << c.token;
        EXPECT_EQ(state.lastToken, c.token);
    }
}

// Two windows share one state. The first leaves a last token but no cached output, so the second
// must run the network on that token again to have an output for its first joint step.
TEST_F(TdtDecoderV3Test, CarriedStateFeedsItsLastTokenAgainInsteadOfPriming) {
    models_.script(1, {{.token = 42, .durationBin = 1}});
    decode({.frames = 4});
    ASSERT_EQ(state_.lastToken, 42);
    ASSERT_EQ(state_.predictorOutput, nullptr);
    const double stepsSoFar = state_.hiddenState->get(0);

    // New models, so that their records cover the second call alone.
    ScriptedTdtModels next;
    next.script(2, {{.token = 43, .durationBin = 1}});
    // The first call ended exactly at its window's end. That jump of 0 would start this call at
    // frame 25, past its six frames, so the override forces frame 0.
    const auto hypothesis = decode({.frames = 6, .initialTimeIndexOverride = 0}, next, state_);
    // No priming: the LSTM carries on from where it was, fed 42 once more before the first joint step.
    EXPECT_EQ(next.decoderTokens, (Ids{42, 43}));
    EXPECT_EQ(next.jointContextTokens.front(), 42);
    EXPECT_EQ(hypothesis.ySequence, Ids{43});
    // Two more steps: one for 42 again and one for 43.
    EXPECT_EQ(state_.hiddenState->get(0), stepsSoFar + 2);
}

// A token in the wrong script gives way to the best-scored candidate that fits the language.
// Without a language or without top-K output, the joint's own token stands.
TEST_F(TdtDecoderV3Test, LanguageFilterSwapsTokensOutsideTheScript) {
    const TdtDecoderV3::Vocabulary vocabulary{{10, "\u2581hello"}, {20, "\u2581привет"}, {30, "\u2581мир"}, {40, "\u2581"}};
    // The joint itself chose 10. For Russian both 20 and 30 would fit, and 20 wins by its logit,
    // 1.0 against 0.5.
    const Decision latin{.token = 10, .topKIds = {10, 20, 30}, .topKLogits = {2.0f, 1.0f, 0.5f}};
    struct Case {
        Decision decision;
        std::optional<Language> language;
        std::int64_t token;
    };
    // German keeps 10 because it is written in Latin letters too. Token 40 is a bare word-start
    // mark without letters, and it stays under Russian even though 20 is on offer.
    const Case cases[] = {
        {latin, Language::russian, 20},
        {latin, std::nullopt, 10},
        {latin, Language::german, 10},
        {{.token = 40, .topKIds = {40, 20}, .topKLogits = {2.0f, 1.0f}}, Language::russian, 40},
        {{.token = 10}, Language::russian, 10},  // no top-K output
    };
    for (const auto& c : cases) {
        ScriptedTdtModels models;
        models.script(0, {c.decision});
        TdtDecoderState state(ScriptedTdtModels::decoderLayers);
        const auto hypothesis = decode({.frames = 3, .language = c.language, .vocabulary = vocabulary}, models, state);
        ASSERT_EQ(hypothesis.ySequence.size(), 1u);
        EXPECT_EQ(hypothesis.ySequence[0], c.token);
        if (c.token == 20) {
            // A swapped-in token gets its own softmax share over the whole top-K, here about
            // 0.231, because the joint's probability belongs to the token it replaced.
            EXPECT_NEAR(hypothesis.tokenConfidences[0], std::exp(-1.0) / (1 + std::exp(-1.0) + std::exp(-1.5)), 1e-6);
        }
    }
}

// English words are in Latin script as well, so a script check alone would let them through; for
// French, certain English tokens are blocked on top of it.
TEST_F(TdtDecoderV3Test, FrenchSteersAwayFromBlocklistedEnglishTokens) {
    const TdtDecoderV3::Vocabulary vocabulary{{506, "\u2581the"}, {1502, "\u2581and"}, {77, "\u2581bonjour"}, {78, "\u2581привет"}};
    struct Case {
        std::vector<float> logits;
        bool withVocabulary;
        std::int64_t token;
        float confidence;
    };
    // Share of logit 1.0 among all four, each taken relative to the highest, 3.0: about 0.135 /
    // 2.110 = 0.064. Rejected candidates stay in the sum.
    const float softmax = static_cast<float>(std::exp(1.0 - 3.0) / (1 + std::exp(-0.5) + std::exp(-2.0) + std::exp(-1.0)));
    // Going down by logit, 506 and 1502 are blocked and 78 is Cyrillic, so 77 is taken despite its
    // lowest score. Without a vocabulary the token texts are unknown, and 506 keeps the joint's
    // 0.9. An infinite or NaN logit would make the softmax NaN, so the confidence becomes 0.
    const Case cases[] = {
        {{3.0f, 2.5f, 1.0f, 2.0f}, true, 77, softmax},
        {{3.0f, 2.5f, 1.0f, 2.0f}, false, 506, 0.9f},
        {{INFINITY, 2.5f, 1.0f, 2.0f}, true, 77, 0.0f},  // not NaN
        {{NAN, 2.5f, 1.0f, 2.0f}, true, 77, 0.0f},
    };
    for (const auto& c : cases) {
        ScriptedTdtModels models;
        models.script(0, {{.token = 506, .topKIds = {506, 1502, 77, 78}, .topKLogits = c.logits}});
        TdtDecoderState state(ScriptedTdtModels::decoderLayers);
        std::optional<TdtDecoderV3::Vocabulary> maybeVocabulary;
        if (c.withVocabulary) maybeVocabulary = vocabulary;
        const auto hypothesis = decode({.frames = 3, .language = Language::french, .vocabulary = maybeVocabulary}, models, state);
        ASSERT_EQ(hypothesis.ySequence, Ids{c.token});
        EXPECT_NEAR(hypothesis.tokenConfidences[0], c.confidence, 1e-6);
    }
}

// Whether time or the hidden axis comes first, and whether rows are padded, must not change a
// result. The first run is the reference, and the loop repeats its script in other layouts.
TEST_F(TdtDecoderV3Test, EncoderLayoutsAndPaddedStridesDecodeAlike) {
    models_.script(3, {{.token = 10, .durationBin = 2}});
    models_.script(6, {{.token = 11, .durationBin = 0}});
    const auto reference = decode({.frames = 9});
    const std::pair<bool, std::int64_t> layouts[] = {{true, 0}, {false, 5}, {true, 3}};
    for (const auto& [timeMajor, padding] : layouts) {
        ScriptedTdtModels models;
        models.script(3, {{.token = 10, .durationBin = 2}});
        models.script(6, {{.token = 11, .durationBin = 0}});
        TdtDecoderState state(ScriptedTdtModels::decoderLayers);
        const auto hypothesis = decode({.frames = 9, .encoderOutput = models.encoderOutput(9, timeMajor, padding)}, models, state);
        EXPECT_EQ(hypothesis.ySequence, reference.ySequence);
        EXPECT_EQ(hypothesis.timestamps, reference.timestamps);
        // Comparing the visited frames also catches a misread layout that happens to give the same
        // tokens.
        EXPECT_EQ(models.jointFrames, models_.jointFrames);
    }
}

// A failing call throws ASRError, and the last token and time jump keep the values they came in
// with. The tensors are not part of this promise: priming has written to them before the joint
// step at frame 4 fails.
TEST_F(TdtDecoderV3Test, FailuresEndTheCallAndKeepTheStatesTokenAndTimeJump) {
    state_.timeJump = 2;
    // The time jump starts decoding at frame 2, so two blanks come before this answer. Bin 7 has
    // no configured duration, and the index must be checked before it is used for the lookup.
    models_.script(4, {{.token = 10, .durationBin = 7}});
    try {
        decode({.frames = 8});
        // FAIL returns from the test, so the checks further down run only if decode threw.
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Duration bin index out of range: 7");
    }
    EXPECT_EQ(state_.timeJump, 2);
    EXPECT_FALSE(state_.lastToken.has_value());

    // A prediction network that returns both recurrent states but no decoder output.
    const auto noOutput = testsupport::FixtureModel("Decoder")
                              .input("targets", platform::coreml::MLMultiArrayDataType::int32, {1, 1})
                              .input("h_in", platform::coreml::MLMultiArrayDataType::float32, {2, 1, 640})
                              .input("c_in", platform::coreml::MLMultiArrayDataType::float32, {2, 1, 640})
                              .scripted([](const testsupport::FixtureModel::Features& inputs, platform::coreml::MLState*) {
                                  return testsupport::FixtureModel::Features{{"h_out", inputs.at("h_in")},
                                                                             {"c_out", inputs.at("c_in")}};
                              });
    models_.decoder = noOutput;
    // With no last token, the model is first used for priming, so the error comes before a joint
    // step.
    TdtDecoderState fresh(ScriptedTdtModels::decoderLayers);
    try {
        decode({.frames = 8}, models_, fresh);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "Invalid decoder output");
    }
}

// Cancellation has to be checked inside the blank-skipping loop; otherwise a long run of blanks
// would go on to the window's end before the request took effect.
TEST_F(TdtDecoderV3Test, CancellationIsNoticedAtEverySkippedBlank) {
    std::stop_source source;
    // The hook sees the current frame already recorded, so a size of 3 means the third joint step.
    // No fourth may follow.
    models_.onJointStep = [&] {
        if (models_.jointFrames.size() == 3) source.request_stop();
    };
    EXPECT_THROW(decode({.frames = 10, .stopToken = source.get_token()}), platform::concurrency::CancellationError);
    EXPECT_EQ(models_.jointFrames.size(), 3u);
}

// The compiled-model road: TorchScript joint and prediction network. The encoder output carries,
// per frame, the token the joint answers (element 1) and its duration bin (element 2).
TEST(TdtDecoderV3TorchScript, DecodesThroughCompiledModelsWithTheStateWrittenInPlace) {
    using Type = platform::coreml::MLMultiArrayDataType;
    const testsupport::TemporaryDirectory directory;
    // The outputs leave a trace of each step: the hidden state grows by 1, the cell state becomes
    // the incoming hidden state plus the token, and all 640 projection values equal the token.
    const auto decoderModel = testsupport::FixtureModel("Decoder")
                                  .input("targets", Type::int32, {1, 1})
                                  .input("target_length", Type::int32, {1})
                                  .input("h_in", Type::float32, {2, 1, 640})
                                  .input("c_in", Type::float32, {2, 1, 640})
                                  .output("decoder", Type::float32, {1, 1, 640})
                                  .output("h_out", Type::float32, {2, 1, 640})
                                  .output("c_out", Type::float32, {2, 1, 640})
                                  .source("def forward(self, targets, target_length, h_in, c_in):\n"
                                          "    token = targets.float().reshape([1, 1, 1])\n"
                                          "    decoder = torch.zeros([1, 1, 640]) + token\n"
                                          "    return decoder, h_in + 1.0, c_in * 0.0 + h_in + token\n")
                                  .load(directory.path());
    // The probability is the last projection element divided by 10000, so it names the token fed
    // before, and a projection copied only in part would show.
    const auto jointModel = testsupport::FixtureModel("JointDecision")
                                .input("encoder_step", Type::float32, {1, 8, 1})
                                .input("decoder_step", Type::float32, {1, 640, 1})
                                .output("token_id", Type::int32, {1, 1, 1})
                                .output("token_prob", Type::float32, {1, 1, 1})
                                .output("duration", Type::int32, {1, 1, 1})
                                .source("def forward(self, encoder_step, decoder_step):\n"
                                        "    token = encoder_step[0, 1, 0].int().reshape([1, 1, 1])\n"
                                        "    seen = decoder_step[0, 639, 0].reshape([1, 1, 1])\n"
                                        "    probability = torch.clamp(seen / 10000.0, 0.0, 1.0)\n"
                                        "    duration = encoder_step[0, 2, 0].int().reshape([1, 1, 1])\n"
                                        "    return token, probability, duration\n")
                                .load(directory.path());

    // [1, T, H] with padded rows: frame t holds (t, token, bin, ...).
    constexpr std::int64_t frames = 12;
    constexpr std::int64_t hidden = 8;
    // Each row has 8 values followed by 8 floats of padding. A reader that ignored the strides
    // would meet -7 where it expects a token or bin.
    std::vector<float> storage(static_cast<std::size_t>(frames * (hidden + 8)), -7.0f);
    auto encoderOutput = std::make_shared<MLMultiArray>(storage.data(), std::vector<std::int64_t>{1, frames, hidden}, Type::float32,
                                                        std::vector<std::int64_t>{frames * (hidden + 8), hidden + 8, 1});
    // Maps a frame to its token and bin. The models keep no script position, so a frame gives the
    // same answer each time it is visited.
    const std::map<std::int64_t, std::pair<float, float>> tokens{{2, {300, 2}}, {4, {301, 0}}, {9, {302, 1}}};
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto scripted = tokens.find(t);
        encoderOutput->set({0, t, 0}, static_cast<double>(t));
        encoderOutput->set({0, t, 1}, scripted == tokens.end() ? blank : scripted->second.first);
        encoderOutput->set({0, t, 2}, scripted == tokens.end() ? 1 : scripted->second.second);
    }

    // Two layers, to match the first dimension of h_in and c_in.
    TdtDecoderState state(2);
    const auto hidden0 = state.hiddenState;
    const auto cell0 = state.cellState;
    TdtDecoderV3 decoder(ASRConfig(16000, TdtConfig::default_(), hidden), TdtModelInference{});
    const auto hypothesis = decoder.decodeWithTimings(encoderOutput, frames, frames, *decoderModel, *jointModel, state,
                                                      {.globalFrameOffset = 40}, std::nullopt, std::nullopt);

    // The zero-duration token at frame 4 comes twice: the second time moves time on by one.
    EXPECT_EQ(hypothesis.ySequence, (Ids{300, 301, 301, 302}));
    EXPECT_EQ(hypothesis.timestamps, (Ids{42, 44, 44, 49}));
    EXPECT_EQ(hypothesis.tokenDurations, (Ids{2, 0, 1, 1}));
    // Each joint step saw the prediction network's output for the token before it.
    const std::vector<float> confidences{0.8192f, 0.03f, 0.0301f, 0.0301f};
    // The tokens fed before were blank, 300, 301 and 301, and each is divided by 10000. The loop
    // below indexes by this size, hence ASSERT.
    ASSERT_EQ(hypothesis.tokenConfidences.size(), confidences.size());
    for (std::size_t i = 0; i < confidences.size(); ++i) EXPECT_FLOAT_EQ(hypothesis.tokenConfidences[i], confidences[i]);
    // Five steps (priming and four tokens) advanced the caller's own tensors; each cell state
    // was computed from the hidden state before that step wrote it.
    EXPECT_EQ(state.hiddenState, hidden0);
    EXPECT_EQ(state.cellState, cell0);
    EXPECT_EQ(state.hiddenState->floats(), std::vector<float>(2 * 640, 5.0f));
    // In the fifth step the hidden state came in as 4 and the token was 302. With the new hidden
    // state written first, this would be 5 + 302.
    EXPECT_EQ(state.cellState->floats(), std::vector<float>(2 * 640, 4.0f + 302.0f));
    EXPECT_EQ(state.timeJump, 0);
}

// The V2 decoder works with blank id 1024. A config with another blank id is rebuilt around that
// id, while one that already has it is taken over unchanged.
TEST(TdtDecoderV2, UsesBlank1024AndRebuildsOtherConfigurations) {
    const ASRConfig custom(16000, TdtConfig::default_(), ScriptedTdtModels::hiddenSize, 0, true, 480000, false, false, false, 3.0);
    const TdtDecoderV2 decoder(custom);
    EXPECT_EQ(decoder.config().tdtConfig().blankId, 1024);
    // This setting survives the rebuild, unlike the seam gap settings below, where 1.5 replaces
    // the 3.0 passed in.
    EXPECT_EQ(decoder.config().melChunkContextOverride(), false);
    EXPECT_TRUE(decoder.config().seamGapRepair());  // the defaults, not the given settings
    EXPECT_EQ(decoder.config().seamGapRepairMinGapSeconds(), 1.5);

    TdtConfig v2Config;
    v2Config.blankId = 1024;
    const ASRConfig alreadyV2(16000, v2Config, ScriptedTdtModels::hiddenSize, 2, true, 480000, std::nullopt, false, false, 3.0);
    EXPECT_EQ(TdtDecoderV2(alreadyV2).config(), alreadyV2);

    // The models need the decoder's blank id, or their blanks would be decoded as tokens.
    ScriptedTdtModels models(1024);
    models.script(1, {{.token = 7}});
    TdtDecoderState state(ScriptedTdtModels::decoderLayers);
    const auto hypothesis = TdtDecoderV2(alreadyV2).decodeWithTimings(models.encoderOutput(4), 4, 4, *models.decoder, *models.joint,
                                                                      state, {}, std::nullopt);
    EXPECT_EQ(hypothesis.ySequence, Ids{7});
    EXPECT_EQ(models.decoderTokens, (Ids{1024, 7}));
}

}  // namespace
}  // namespace sonavox
