/*
 * Exercises three functions that follow token decoding: one gives tokens start and end seconds,
 * one averages their confidences, and one cuts from a new chunk what the previous one already
 * held. The tests pass short literal lists and compare the results. The delay variable and the log
 * sink belong to the whole process, so the tests clear or restore them to stay independent of
 * their order.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager+TokenProcessing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/Log/MemoryLogSink.hpp"

namespace sonavox {
namespace {

using Vocabulary = std::unordered_map<std::int64_t, std::string>;
using Ids = std::vector<std::int64_t>;

// U+2581 marks a word start and comes out as a space, so id 7 reads " a b".
const Vocabulary vocabulary{{5, "\u2581hel"}, {6, "lo"}, {7, "\u2581a\u2581b"}};

// Clears the delay variable on both sides of a test, since a value left by the shell or an earlier
// test would shift the expected times.
class TokenTimingsTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }
    void TearDown() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }

    static void expectSpans(const std::vector<TokenTiming>& timings, const std::vector<std::pair<double, double>>& expected) {
        ASSERT_EQ(timings.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_DOUBLE_EQ(timings[i].startTime, expected[i].first) << i;
            EXPECT_DOUBLE_EQ(timings[i].endTime, expected[i].second) << i;
        }
    }
};

TEST_F(TokenTimingsTest, TurnsFramesIntoSecondsWithTheEmissionDelay) {
    // One frame is 0.08 s and the default delay one frame, so frame 10 starts at (10 - 1) * 0.08 =
    // 0.72. Without durations a token ends where the next starts, at 0.88, and the last one gets a
    // single frame.
    auto timings = createTokenTimings(vocabulary, {5, 6}, {10, 12}, {0.9f, 0.8f}, {});
    expectSpans(timings, {{0.72, 0.88}, {0.88, 0.96}});
    EXPECT_EQ(timings[0], (TokenTiming{" hel", 5, timings[0].startTime, timings[0].endTime, 0.9f}));
    EXPECT_EQ(timings[1].token, "lo");

    // A duration sets the end itself: three frames from 0.72 give 0.96, past the next token's
    // start. A duration of 0 still yields one frame.
    expectSpans(createTokenTimings(vocabulary, {5, 6}, {10, 12}, {0.9f, 0.8f}, {3, 0}), {{0.72, 0.96}, {0.88, 0.96}});
    expectSpans(createTokenTimings(vocabulary, {5}, {0}, {0.9f}, {}), {{0, 0.08}});
    // Equal timestamps keep their order; the later token starts where the next begins.
    timings = createTokenTimings(vocabulary, {6, 5, 7}, {12, 10, 10}, {0.1f, 0.2f, 0.3f}, {});
    EXPECT_EQ(timings[0].tokenId, 5);
    EXPECT_EQ(timings[1].tokenId, 7);
    EXPECT_EQ(timings[1].token, " a b");
    EXPECT_EQ(timings[2].tokenId, 6);
    // Ids 5 and 7 share frame 10. Ending 5 where 7 starts would leave it no length, so it gets one
    // frame, up to 0.80.
    expectSpans(timings, {{0.72, 0.80}, {0.72, 0.88}, {0.88, 0.96}});
}

TEST_F(TokenTimingsTest, ReadsTheDelayAtEveryCall) {
    // The delay is subtracted from frame 10: -2 gives 12 * 0.08 = 0.96 and +3 gives 7 * 0.08 =
    // 0.56. Text such as "2.5" or "abc", or a number too large for 64 bits, falls back to one
    // frame. A delay of 20 would go below zero, so the start is held at 0.
    const std::pair<const char*, double> delays[] = {
        {"0", 0.80}, {"-2", 0.96}, {"+3", 0.56}, {"2.5", 0.72}, {" 1", 0.72}, {"abc", 0.72}, {"", 0.72},
        {"99999999999999999999", 0.72}, {"20", 0.0},
    };
    for (const auto& [value, start] : delays) {
        setenv("TDT_EMISSION_DELAY_FRAMES", value, 1);
        const auto timings = createTokenTimings(vocabulary, {5}, {10}, {0.9f}, {});
        ASSERT_EQ(timings.size(), 1u);
        EXPECT_DOUBLE_EQ(timings[0].startTime, start) << value;
    }
    // The most negative delay does not overflow the frame arithmetic.
    setenv("TDT_EMISSION_DELAY_FRAMES", "-9223372036854775808", 1);
    EXPECT_GT(createTokenTimings(vocabulary, {5}, {10}, {0.9f}, {})[0].startTime, 7e17);
}

TEST_F(TokenTimingsTest, MismatchedListsGiveNoTimingsOrDropTokens) {
    EXPECT_TRUE(createTokenTimings(vocabulary, {}, {}, {}, {}).empty());
    EXPECT_TRUE(createTokenTimings(vocabulary, {5, 6, 7}, {1, 2}, {0.1f, 0.2f, 0.3f}, {}).empty());
    EXPECT_TRUE(createTokenTimings(vocabulary, {5, 6}, {1, 2}, {0.1f}, {}).empty());
    // Durations may be fewer than the tokens, but a token without one is left out. The unknown id
    // is not the cause, as it reads "token_9000" below.
    const auto timings = createTokenTimings(vocabulary, {5, 6, 9000}, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {1, 1});
    EXPECT_EQ(timings.size(), 2u);
    EXPECT_EQ(createTokenTimings(vocabulary, {9000}, {3}, {0.3f}, {})[0].token, "token_9000");
}

TEST(CalculateConfidence, AveragesWithinBoundsAndFallsBackWithAWarning) {
    const auto sink = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(sink);
    const AppLogger logger("ASR");
    // The mean is held between 0.1 and 1.0, so two confidences of 0.05 give 0.1. A list that does
    // not match the token count gives 0.5 instead of a mean.
    const std::tuple<std::int64_t, bool, std::vector<float>, float> cases[] = {
        {0, true, {}, 0.1f},       {2, false, {0.9f}, 0.5f},       {2, false, {0.05f, 0.05f}, 0.1f},
        {3, false, {1, 1, 1}, 1.0f}, {2, false, {0.6f, 0.8f}, 0.7f}, {1, false, {NAN}, 1.0f},
        {2, false, {}, 0.5f},
    };
    for (const auto& [count, isEmpty, confidences, expected] : cases) {
        EXPECT_FLOAT_EQ(calculateConfidence(count, isEmpty, confidences, logger), expected) << count;
    }
    // The warnings come from the two rows giving two tokens one confidence or none; the empty
    // result in the first row does not warn.
    EXPECT_EQ(sink->messagesContaining("Expected token confidences but got none - this should not happen").size(), 2u);
    platform::log::setSink(previous);
}

class RemoveDuplicateTokenSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { previousSink = platform::log::setSink(sink); }
    void TearDown() override { platform::log::setSink(previousSink); }

    DeduplicatedTokens remove(const Ids& previous, const Ids& current, const std::optional<Ids>& previousTimestamps = {},
                              const std::optional<Ids>& currentTimestamps = {}, std::int64_t frameTolerance = 10,
                              const std::optional<std::unordered_set<std::int64_t>>& punctuation = {}) {
        return removeDuplicateTokenSequence(previous, current, 12, previousTimestamps, currentTimestamps, frameTolerance,
                                            punctuation, 20, logger);
    }

    std::shared_ptr<platform::log::MemoryLogSink> sink = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink;
    const AppLogger logger{"ASR"};
};

TEST_F(RemoveDuplicateTokenSequenceTest, DropsTheExactOverlapFirst) {
    const auto result = remove({1, 2, 3}, {2, 3, 4, 5});
    EXPECT_EQ(result.deduped, (Ids{4, 5}));
    EXPECT_EQ(result.removedCount, 2);
    EXPECT_EQ(sink->messagesContaining("Found exact suffix-prefix overlap of length 2").size(), 1u);
}

TEST_F(RemoveDuplicateTokenSequenceTest, DropsEverythingUpToARepeatNearTheStart) {
    // No suffix of the previous list starts the current one, but 3, 4 occurs in both. The
    // unmatched 9 in front goes with the pair, so 1 + 2 = 3 tokens are removed.
    const auto result = remove({1, 2, 3, 4, 5}, {9, 3, 4, 7});
    EXPECT_EQ(result.deduped, (Ids{7}));
    EXPECT_EQ(result.removedCount, 3);
    EXPECT_EQ(sink->messagesContaining("Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)").size(), 1u);
    // Only the last 15 previous tokens are searched.
    Ids longPrevious{3, 4};
    for (int i = 0; i < 15; ++i) longPrevious.push_back(100 + i);
    EXPECT_EQ(remove(longPrevious, {9, 3, 4, 7}).removedCount, 0);
}

TEST_F(RemoveDuplicateTokenSequenceTest, MatchesFramesWithinTheTolerance) {
    // The first two rows show that the limit is inclusive: 100 against 110 and 104 against 114 are
    // 10 frames apart, which a tolerance of 10 accepts and 9 refuses.
    const std::tuple<std::optional<Ids>, std::optional<Ids>, std::int64_t, std::int64_t> cases[] = {
        {Ids{100, 104}, Ids{110, 114, 120}, 10, 2},
        {Ids{100, 104}, Ids{110, 114, 120}, 9, 0},
        {Ids{-1, -1}, Ids{500, 600, 700}, 0, 2},       // a token without a frame matches any equal id
        {Ids{100, 104}, std::nullopt, 0, 2},           // no current timestamps: ids alone
        {Ids{100}, Ids{900, 904, 920}, 0, 2},          // timestamps that do not cover the ids are ignored
    };
    for (const auto& [previousTimestamps, currentTimestamps, tolerance, removed] : cases) {
        const auto result = remove({5, 6}, {5, 6, 7}, previousTimestamps, currentTimestamps, tolerance);
        EXPECT_EQ(result.removedCount, removed) << tolerance;
        EXPECT_EQ(result.deduped.size(), 3u - static_cast<std::size_t>(removed));
    }
}

TEST_F(RemoveDuplicateTokenSequenceTest, DropsAnEchoedSentenceMark) {
    const std::unordered_set<std::int64_t> punctuation{99};
    auto result = remove({10, 99}, {99, 20}, Ids{1, 2}, Ids{2, 8}, 10, punctuation);
    EXPECT_EQ(result.deduped, (Ids{20}));
    EXPECT_EQ(result.removedCount, 1);
    // Counted with what follows, and the timestamps stay paired after the echo is dropped.
    result = remove({30, 31, 99}, {99, 30, 31, 40}, Ids{1, 2, 3}, Ids{3, 1, 2, 9}, 0, punctuation);
    // With 99 and its frame 3 gone, 30 and 31 stand at frames 1 and 2 as before, which a tolerance
    // of 0 requires.
    EXPECT_EQ(result.deduped, (Ids{40}));
    EXPECT_EQ(result.removedCount, 3);
    // Not a punctuation token, or no set: kept.
    EXPECT_EQ(remove({10, 98}, {98, 20}, {}, {}, 10, punctuation).removedCount, 0);
    // One equal id is too short for the ordinary overlap, so without the set the mark stays.
    EXPECT_EQ(remove({10, 99}, {99, 20}).removedCount, 0);
    result = remove({10, 99}, {99}, {}, {}, 10, punctuation);
    EXPECT_TRUE(result.deduped.empty());
    EXPECT_EQ(result.removedCount, 1);
}

TEST_F(RemoveDuplicateTokenSequenceTest, EmptyListsChangeNothingAndLogNothing) {
    EXPECT_EQ(remove({}, {1, 2}).deduped, (Ids{1, 2}));
    EXPECT_EQ(remove({}, {1, 2}).removedCount, 0);
    EXPECT_TRUE(remove({1, 2}, {}).deduped.empty());
    EXPECT_TRUE(sink->entries().empty());
}

}  // namespace
}  // namespace sonavox
