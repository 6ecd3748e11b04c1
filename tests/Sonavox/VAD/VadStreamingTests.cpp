/*
 * Drives VadManager::processStreamingChunk with scripted speech probabilities and checks which
 * chunk raises a speech start or end and at which sample. The manager takes the stream state with
 * a chunk and returns the next one, so the caller has to carry it along; the fixture's stream()
 * does that and collects the events. Positions are samples at 16 kHz, where the padding of 0.1 s
 * is 1,600 samples.
 */
#include <gtest/gtest.h>

#include "Sonavox/VAD/VadManager.hpp"
#include "tests/support/ScriptedVadModel.hpp"

namespace sonavox {
namespace {

using Kind = VadStreamEvent::Kind;
using testsupport::ScriptedVadModel;
using testsupport::scriptedChunk;

// Pairs an event with the chunk whose call returned it, since an end is reported later than the
// sample it points to.
struct Event {
    std::size_t chunk;
    Kind kind;
    std::int64_t sampleIndex;
    bool operator==(const Event&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Event's namespace to
// make failures readable.
std::ostream& operator<<(std::ostream& stream, const Event& event) {
    return stream << "{chunk " << event.chunk << (event.kind == Kind::speechStart ? " start " : " end ")
                  << event.sampleIndex << "}";
}

VadSegmentationConfig withSilence(double minSilenceDuration, double speechPadding = 0.1) {
    VadSegmentationConfig config;
    config.minSilenceDuration = minSilenceDuration;
    config.speechPadding = speechPadding;
    return config;
}

class VadStreamingTest : public ::testing::Test {
protected:
    // Streams chunks of the given probabilities (all 4,096 samples long unless `lengths` says otherwise).
    std::vector<Event> stream(const std::vector<float>& probabilities, const VadSegmentationConfig& config,
                              std::vector<std::size_t> lengths = {}) {
        lengths.resize(probabilities.size(), 4096);
        std::vector<Event> events;
        state_ = manager_.makeStreamState();
        for (std::size_t i = 0; i < probabilities.size(); ++i) {
            const auto result =
                manager_.processStreamingChunk(scriptedChunk(probabilities[i], lengths[i]), state_, config, false, 1);
            EXPECT_EQ(result.probability, probabilities[i]);
            if (result.event) {
                EXPECT_FALSE(result.event->time);
                events.push_back({i, result.event->kind, result.event->sampleIndex});
            }
            // Without this, the next chunk would be judged as the first of a stream, at sample
            // zero.
            state_ = result.state;
        }
        return events;
    }

    // Has to stay above manager_, whose initialiser calls model() on it: members are constructed
    // in declaration order.
    ScriptedVadModel scripted_;
    VadManager manager_{VadConfig::default_(), scripted_.model()};
    VadStreamState state_;
};

TEST_F(VadStreamingTest, TheInitialStateIsIdleAtSampleZero) {
    const auto state = manager_.makeStreamState();
    EXPECT_EQ(state, VadStreamState::initial());
    EXPECT_EQ(state.modelState, VadState::initial());
    EXPECT_FALSE(state.triggered);
    EXPECT_FALSE(state.tempEndSample);
    EXPECT_EQ(state.processedSamples, 0);
}

TEST_F(VadStreamingTest, SpeechStartsOnTheFirstChunkAtOrAboveTheThresholdMovedEarlierByThePadding) {
    // The padding would move this start to -1600, so it is clamped to sample 0.
    EXPECT_EQ(stream({0.9f}, {}), (std::vector<Event>{{0, Kind::speechStart, 0}}));
    EXPECT_TRUE(state_.triggered);
    EXPECT_EQ(state_.processedSamples, 4096);

    // The third chunk begins at 2 * 4096 = 8192, and 0.85 just reaches the threshold. The 0.9
    // after it raises no second start, as speech is already triggered.
    EXPECT_EQ(stream({0.1f, 0.5f, 0.85f, 0.9f}, {}), (std::vector<Event>{{2, Kind::speechStart, 8192 - 1600}}));
    // Four chunks give 4.0, not 5.0, because stream() began again with a fresh model state.
    EXPECT_EQ(state_.modelState.hiddenState, std::vector<float>(128, 4.0f)) << "the model state advances on every call";
}

TEST_F(VadStreamingTest, EventTimesAreRoundedToTheRequestedDecimals) {
    VadStreamState state;
    state.processedSamples = 8192;
    // The start is 8192 - 1600 = 6592 samples, or 0.412 s. The returned state is dropped, so each
    // pass starts from the same position.
    for (const auto& [resolution, expected] : std::vector<std::pair<int, double>>{{1, 0.4}, {3, 0.412}, {0, 0.0}}) {
        const auto result = manager_.processStreamingChunk(scriptedChunk(0.9f), state, {}, true, resolution);
        ASSERT_TRUE(result.event);
        EXPECT_EQ(result.event->sampleIndex, 6592);
        EXPECT_EQ(result.event->time, expected) << resolution;
        EXPECT_TRUE(result.event->isStart());
        EXPECT_FALSE(result.event->isEnd());
    }
    state.processedSamples = 8000;  // 0.5 s without padding: halves round away from zero
    EXPECT_EQ(manager_.processStreamingChunk(scriptedChunk(0.9f), state, withSilence(0.75, 0.0), true, 0).event->time, 1.0);
}

TEST_F(VadStreamingTest, ThresholdsFollowTheConfiguration) {
    // Computed rather than written as 0.70f, because the cases below need the exact float that the
    // manager compares with.
    const float silence = VadSegmentationConfig().effectiveNegativeThreshold(0.85f);
    EXPECT_NEAR(silence, 0.70f, 1e-6f);

    VadSegmentationConfig lowNegative;
    lowNegative.negativeThreshold = 0.3f;
    VadSegmentationConfig highNegative;
    highNegative.negativeThreshold = 0.9f;
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        VadSegmentationConfig config;
        std::vector<Event> expected;
    };
    // Speech needs a probability at or above its threshold, silence one strictly below the
    // negative threshold. Setting the negative threshold puts the speech threshold 0.15 above it:
    // with 0.3, 0.46 starts speech, 0.31 is not yet silence and 0.29 ends it. With 0.9 the sum of
    // 1.05 is capped at 1.0, which 0.99 misses.
    const std::vector<Case> cases{
        {"speech threshold counts as speech", {0.85f}, {}, {{0, Kind::speechStart, 0}}},
        {"just below it does not", {0.8499f}, {}, {}},
        {"silence threshold is not silence", {0.9f, silence, silence, silence, silence}, withSilence(0), {{0, Kind::speechStart, 0}}},
        {"below it is", {0.9f, silence - 0.01f}, withSilence(0), {{0, Kind::speechStart, 0}, {1, Kind::speechEnd, 4096 + 1600}}},
        {"negative 0.3 makes 0.45 speech", {0.46f, 0.31f, 0.29f}, [&] { auto c = lowNegative; c.minSilenceDuration = 0; return c; }(),
         {{0, Kind::speechStart, 0}, {2, Kind::speechEnd, 8192 + 1600}}},
        {"and 0.44 not", {0.44f}, lowNegative, {}},
        {"negative 0.9 caps speech at 1.0", {0.99f, 1.0f}, highNegative, {{1, Kind::speechStart, 4096 - 1600}}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(stream(testCase.probabilities, testCase.config), testCase.expected) << testCase.name;
    }
}

TEST_F(VadStreamingTest, SpeechEndsAfterTheMinimumSilenceAtTheStartOfTheSilencePlusPadding) {
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        double minSilence;
        std::vector<Event> expected;
    };
    // The wait counts from the end of the first silent chunk, but the reported end is that chunk's
    // start plus padding. In the first case 0.5 s is 8,000 samples and the first silent chunk ends
    // at 12288: the next brings 16384 - 12288 = 4096, too little, and the third 8192, enough.
    // Chunks between the thresholds add to the wait, but only one below the negative threshold
    // completes it.
    const std::vector<Case> cases{
        {"0.5 s: third silent chunk", {0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, 0.5,
         {{0, Kind::speechStart, 0}, {4, Kind::speechEnd, 8192 + 1600}}},
        {"0.75 s: fourth silent chunk", {0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 0.75,
         {{0, Kind::speechStart, 0}, {4, Kind::speechEnd, 4096 + 1600}}},
        {"not yet", {0.9f, 0.1f, 0.1f, 0.1f}, 0.75, {{0, Kind::speechStart, 0}}},
        {"a speech chunk cancels the pending end", {0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f}, 0.5,
         {{0, Kind::speechStart, 0}, {6, Kind::speechEnd, 16384 + 1600}}},
        {"chunks between the thresholds keep it pending and count", {0.9f, 0.1f, 0.75f, 0.1f}, 0.5,
         {{0, Kind::speechStart, 0}, {3, Kind::speechEnd, 4096 + 1600}}},
        {"but never complete it", {0.9f, 0.1f, 0.75f, 0.75f, 0.75f}, 0.5, {{0, Kind::speechStart, 0}}},
        {"zero: the first silent chunk", {0.9f, 0.9f, 0.1f, 0.9f}, 0,
         {{0, Kind::speechStart, 0}, {2, Kind::speechEnd, 8192 + 1600}, {3, Kind::speechStart, 12288 - 1600}}},
        {"silence outside speech does nothing", {0.1f, 0.1f, 0.1f}, 0, {}},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(stream(testCase.probabilities, withSilence(testCase.minSilence)), testCase.expected) << testCase.name;
    }
    EXPECT_FALSE(state_.triggered);
}

TEST_F(VadStreamingTest, TheEndIsWhereTheSilenceBeganWhateverTheChunkLengths) {
    // Speech ends at sample 8,192 in every case; padding 1,600.
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        std::vector<std::size_t> lengths;
        std::size_t endChunk;
    };
    // The minimum of 0.3 s is 4,800 samples. In the uneven case the first silent chunk ends at
    // 10192, the next adds 3,000 samples and the last makes it 6,000. Subtracting a fixed 4,096
    // from 10192 would place the silence at 6096 instead of 8192.
    const std::vector<Case> cases{
        {"short chunk completes the silence", {0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {4096, 4096, 4096, 4096, 1000}, 4},
        {"short chunk begins it", {0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {4096, 4096, 1000, 4096, 4096}, 4},
        {"uneven chunks throughout", {0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {5000, 3192, 2000, 3000, 3000}, 4},
    };
    for (const auto& testCase : cases) {
        const auto events = stream(testCase.probabilities, withSilence(0.3), testCase.lengths);
        EXPECT_EQ(events, (std::vector<Event>{{0, Kind::speechStart, 0}, {testCase.endChunk, Kind::speechEnd, 8192 + 1600}}))
            << testCase.name;
    }
}

TEST_F(VadStreamingTest, ProcessedSamplesCountRealChunkLengths) {
    stream({0.1f, 0.1f}, {}, {1000, 5000});
    EXPECT_EQ(state_.processedSamples, 6000);
    EXPECT_EQ(scripted_.calls().size(), 2u);
}

TEST_F(VadStreamingTest, APendingEndWithoutItsSilenceStartEndsOneChunkBeforeThePendingEnd) {
    VadStreamState state;
    state.triggered = true;
    // With no recorded silence start, the first silent chunk is taken to be 4,096 samples long.
    // The new chunk moves the count to 20480, which is 8192 past the pending end and more than the
    // 8,000 required, so speech ends at 9792.
    state.tempEndSample = 12288;
    state.processedSamples = 16384;
    const auto result = manager_.processStreamingChunk(scriptedChunk(0.1f), state, withSilence(0.5), false, 1);
    ASSERT_TRUE(result.event);
    EXPECT_EQ(result.event->sampleIndex, 12288 + 1600 - 4096);
}

TEST_F(VadStreamingTest, AFailedModelCallReturnsNothingAndTheSameStateCanBeRetried) {
    auto state = manager_.makeStreamState();
    scripted_.setFailing(true);
    // The failed call must not count its chunk: the retry still starts at sample 0 and ends at
    // 4096, not 8192.
    EXPECT_THROW(manager_.processStreamingChunk(scriptedChunk(0.9f), state, {}, false, 1), VadError);
    scripted_.setFailing(false);
    const auto result = manager_.processStreamingChunk(scriptedChunk(0.9f), state, {}, false, 1);
    ASSERT_TRUE(result.event);
    EXPECT_EQ(result.event->sampleIndex, 0);
    EXPECT_EQ(result.state.processedSamples, 4096);
}

}  // namespace
}  // namespace sonavox
