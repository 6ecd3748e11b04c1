/*
 * Exercises the free functions behind speaker matching: distance, validation, the assignment
 * decision, creation, and the upkeep of embedding histories. The functions take their inputs as
 * arguments and return new values, so histories are passed in and the updated copies are
 * inspected. Refusals appear as an infinite distance, false, an empty optional or a failure value,
 * and several also leave a log message. Tests that read those messages use a fixture that captures
 * the log in memory.
 */
#include "Sonavox/Diarizer/Clustering/SpeakerUtilities.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/Concurrency/ManualDateClock.hpp"
#include "platform/Foundation/ReferenceDate.hpp"
#include "platform/Log/MemoryLogSink.hpp"

namespace sonavox {
namespace {

using platform::foundation::UUID;
namespace utilities = SpeakerUtilities;

// Stands for the distance of a pair that cannot be compared, and doubles as a bad component in the
// validation test.
constexpr float inf = std::numeric_limits<float>::infinity();

std::chrono::system_clock::time_point at(double seconds) {
    return *platform::foundation::dateFromReferenceInterval(seconds);
}

// Swaps the process-wide log sink for an in-memory one during each test and puts the former sink
// back afterwards, so that later tests do not log into this one.
class SpeakerUtilitiesTest : public ::testing::Test {
protected:
    ~SpeakerUtilitiesTest() override { platform::log::setSink(previousSink_); }

    // Keeps only the entries of the category under test, in logging order, so that messages from
    // other code cannot upset the exact comparisons.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& entry : logs_->entries()) {
            if (entry.category == "SpeakerUtilities") result.push_back(entry.message);
        }
        return result;
    }

    // Must stay declared before previousSink_, whose initialiser installs this sink; members are
    // initialised in declaration order.
    std::shared_ptr<platform::log::MemoryLogSink> logs_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_ = platform::log::setSink(logs_);
};

struct DistanceCase {
    const char* name;
    std::vector<float> a;
    std::vector<float> b;
    float expected;
    // The exact messages the call must log; empty means it must log nothing.
    std::vector<std::string> logged;
};

TEST_F(SpeakerUtilitiesTest, CosineDistance) {
    // s is about 0.7071, so the expected distance 1 - s is about 0.2929. The scaled row has length
    // 2 and dot product 1.414, and dividing gives the same cosine.
    const float s = 1 / std::sqrt(2.0f);
    const std::vector<DistanceCase> cases = {
        {"itself", {0.6f, 0.8f}, {0.6f, 0.8f}, 0, {}},
        {"its negation", {0.6f, 0.8f}, {-0.6f, -0.8f}, 2, {}},
        {"orthogonal", {1, 0}, {0, 1}, 1, {}},
        {"unit vectors use the dot product", {s, s}, {1, 0}, 1 - s, {}},
        {"scaled, the same through the division", {2 * s, 2 * s}, {1, 0}, 1 - s, {}},
        {"lengths 3 and 4", {1, 0, 0}, {1, 0, 0, 0}, inf, {"Invalid embeddings: a.count=3, b.count=4"}},
        {"both empty", {}, {}, inf, {"Invalid embeddings: a.count=0, b.count=0"}},
        {"a zero vector", {0, 0}, {1, 0}, inf, {"Zero magnitude embedding detected"}},
    };
    for (const auto& test : cases) {
        // Without this, messages of earlier rows would count against the current one.
        logs_->clear();
        const float distance = utilities::cosineDistance(test.a, test.b);
        // Infinity needs an exact comparison: the difference of two infinities is NaN, which no
        // tolerance accepts.
        if (std::isinf(test.expected)) {
            EXPECT_EQ(distance, test.expected) << test.name;
        } else {
            EXPECT_NEAR(distance, test.expected, 1e-6) << test.name;
        }
        EXPECT_EQ(messages(), test.logged) << test.name;
    }
}

TEST_F(SpeakerUtilitiesTest, ValidatesEmbeddingsWithTheirMessages) {
    // The magnitude is the root of 0.005, about 0.0707, and so below the minimum of 0.1.
    EXPECT_FALSE(utilities::validateEmbedding(std::vector<float>{0.05f, 0.05f}, 0.1f));
    // An infinite component gives an infinite energy, which passes the magnitude check and is
    // caught by the separate check for finite values.
    EXPECT_FALSE(utilities::validateEmbedding(std::vector<float>{1, inf}, 0.1f));
    EXPECT_FALSE(utilities::validateEmbedding({}, 0.1f));
    // A magnitude equal to the minimum is refused; it has to be above it.
    EXPECT_FALSE(utilities::validateEmbedding(std::vector<float>{0.1f}, 0.1f));
    EXPECT_TRUE(utilities::validateEmbedding(std::vector<float>{0.3f, 0.4f}, 0.1f));
    // NaN makes the energy NaN: it fails as a low magnitude.
    EXPECT_FALSE(utilities::validateEmbedding(std::vector<float>{100, std::nanf("")}, 0.1f));
    // Five messages for six calls, in call order: the accepted embedding logs nothing.
    EXPECT_EQ(messages(), (std::vector<std::string>{"Low magnitude embedding: 0.07071068", "Embedding contains NaN or Inf",
                                                    "Empty embedding", "Low magnitude embedding: 0.1",
                                                    "Low magnitude embedding: nan"}));
}

TEST(SpeakerUtilities, AssignmentDecisions) {
    const auto config = AssignmentConfig::current();
    EXPECT_EQ(config, AssignmentConfig::macOS());
    EXPECT_EQ(AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    // Assigning and updating are decided separately. At distance 0.1 even half a second is
    // assigned, but only the longer segment updates the speaker. At equal duration, 0.4 updates
    // and 0.5 does not, so updating has a stricter distance limit than assigning.
    const Case cases[] = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.6f, 0.5f, false, false, "Duration too short"},
        {0.65f, 5.0f, false, false, "Distance too far"},
        {1.5f, 5.0f, false, false, "Distance too far"},
    };
    for (const auto& test : cases) {
        const auto decision = utilities::shouldAssignSpeaker(test.distance, test.duration, config);
        // The third member is the confidence, 1 minus the distance. It is not clamped: distance
        // 1.5 gives -0.5.
        EXPECT_EQ(decision, (AssignmentDecision{test.assign, test.update, 1 - test.distance, test.reason}))
            << test.distance << " " << test.duration;
    }
}

TEST_F(SpeakerUtilitiesTest, FindsAndCreatesSpeakers) {
    const std::vector<float> x = {1, 0};
    // Against (1, 0) the first candidate is at distance 1 and the other two tie at about 0.293.
    // The earlier of the tied pair must win.
    const std::vector<Speaker> candidates = {Speaker("a", std::nullopt, std::vector<float>{0, 1}),
                                             Speaker("b", std::nullopt, std::vector<float>{1, 1}),
                                             Speaker("c", std::nullopt, std::vector<float>{1, 1})};
    const auto closest = utilities::findClosestSpeaker(x, candidates);
    ASSERT_TRUE(closest.speaker);
    EXPECT_EQ(closest.speaker->id, "b");
    EXPECT_EQ(utilities::findClosestSpeaker(x, {}).distance, inf);

    const platform::concurrency::ManualDateClock clock(at(50));
    const auto refused = utilities::validateSpeakerCreation("7", std::nullopt, 3, x, AssignmentConfig::macOS(), clock);
    ASSERT_TRUE(std::holds_alternative<SpeakerCreationFailure>(refused));
    EXPECT_EQ(std::get<SpeakerCreationFailure>(refused).reason, "Duration 3.0 < minimum 4.0");
    // The same refusal through createSpeaker: the reason goes to the log and the caller receives
    // just an empty optional.
    EXPECT_EQ(utilities::createSpeaker("7", std::nullopt, 3, x, AssignmentConfig::macOS(), clock), std::nullopt);
    EXPECT_EQ(messages().back(), "Failed to create speaker: Duration 3.0 < minimum 4.0");
    // Five seconds satisfy the duration minimum, so this call gets as far as the embedding check.
    const auto invalid = utilities::validateSpeakerCreation("7", "N", 5, std::vector<float>{0, 0},
                                                            AssignmentConfig::macOS(), clock);
    EXPECT_EQ(std::get<SpeakerCreationFailure>(invalid).reason, "Invalid embedding: failed quality checks");

    const auto created = utilities::createSpeaker("7", std::nullopt, 5, std::vector<float>{3, 4},
                                                  AssignmentConfig::macOS(), clock);
    ASSERT_TRUE(created);
    // The missing name is built from the id.
    EXPECT_EQ(created->name, "Speaker 7");
    EXPECT_EQ(created->duration, 5);
    EXPECT_NEAR(created->currentEmbedding[0], 0.6f, 1e-6);
    EXPECT_EQ(created->createdAt, at(50));
    EXPECT_EQ(created->updateCount, 1);
    EXPECT_FALSE(created->isPermanent);
}

TEST_F(SpeakerUtilitiesTest, UpdatesAndHistories) {
    const std::vector<float> x = {3, 0}, y = {0, 2};
    // Alpha is the weight of the first argument: 1 keeps the old embedding, 0 takes the new one,
    // and either way the result is normalised. Exact comparison works because the components come
    // out as 0 and 1.
    EXPECT_EQ(utilities::updateEmbedding(x, y, 1), (std::vector<float>{1, 0}));
    EXPECT_EQ(utilities::updateEmbedding(x, y, 0), (std::vector<float>{0, 1}));
    EXPECT_EQ(utilities::updateEmbedding(x, std::vector<float>{1, 0, 0}, 0.5f), std::nullopt);
    EXPECT_EQ(messages().back(), "Invalid embeddings for update");

    std::vector<RawEmbedding> history;
    for (int i = 0; i < 3; ++i) history.push_back(RawEmbedding(UUID(), x, at(i)));
    // The history already holds the maximum of 3, so the oldest entry makes room for the new one.
    const auto full = utilities::addRawEmbedding(history, UUID(), y, at(9), 3);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->updated.size(), 3u);
    EXPECT_EQ(full->updated.front().segmentId, history[1].segmentId);
    EXPECT_TRUE(full->shouldRecalculate);
    const auto first = utilities::addRawEmbedding({}, UUID(), y, at(9), 3);
    EXPECT_EQ(first->updated.size(), 1u);
    // Recalculation is not requested for histories of one or two entries, but it is for the three
    // above and the four further down.
    EXPECT_FALSE(first->shouldRecalculate);
    const auto second = utilities::addRawEmbedding(first->updated, UUID(), y, at(9), 3);
    EXPECT_EQ(second->updated.size(), 2u);
    EXPECT_FALSE(second->shouldRecalculate);
    // Kept in a variable because the logged message names the segment id.
    const UUID bad;
    EXPECT_EQ(utilities::addRawEmbedding({}, bad, std::vector<float>{0, 0}, at(0), 3), std::nullopt);
    EXPECT_EQ(messages().back(), "Invalid embedding for segment " + bad.uuidString());

    // Taking out the only entry succeeds, but with nothing left to average no recalculation is
    // requested.
    const auto removed = utilities::removeRawEmbedding(first->updated, first->updated[0].segmentId);
    EXPECT_TRUE(removed.updated.empty());
    EXPECT_TRUE(removed.removed);
    EXPECT_FALSE(removed.shouldRecalculate);
    const auto missing = utilities::removeRawEmbedding(history, UUID());
    EXPECT_EQ(missing.updated.size(), 3u);
    EXPECT_FALSE(missing.removed);

    const platform::concurrency::ManualDateClock clock(at(77));
    // The segment lasts 0.5 against a minimum of 1, so nothing is folded in.
    EXPECT_EQ(utilities::updateSpeakerWithSegment(x, history, 1, y, 0.5f, UUID(), 0.5f, 1, clock), std::nullopt);
    // The durations add up to 1 + 2 = 3, and alpha 0 makes the main embedding the normalised y.
    const auto folded = utilities::updateSpeakerWithSegment(x, history, 1, y, 2, UUID(), 0, 1, clock);
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->updatedDuration, 3);
    EXPECT_EQ(folded->updatedRawEmbeddings.size(), 4u);
    EXPECT_EQ(folded->updatedRawEmbeddings.back().timestamp, at(77));
    EXPECT_EQ(folded->updatedMainEmbedding, (std::vector<float>{0, 1}));
    EXPECT_TRUE(folded->shouldRecalculate);
}

TEST(SpeakerUtilities, MergesAndAverages) {
    std::vector<RawEmbedding> a, b;
    for (int i = 0; i < 30; ++i) a.push_back(RawEmbedding(UUID(), std::vector<float>{1, 0}, at(2 * i)));
    for (int i = 0; i < 25; ++i) b.push_back(RawEmbedding(UUID(), std::vector<float>{0, 1}, at(2 * i + 1)));
    // The times 0 to 58 and 1 to 49 are distinct, 55 in all. Keeping the newest 50 drops 0 to 4,
    // so the last one left is 5.
    const auto merged = utilities::mergeSpeakers(a, 1, b, 2, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front().timestamp, at(58));
    EXPECT_EQ(merged.mergedRaw.back().timestamp, at(5));
    EXPECT_EQ(merged.mergedDuration, 3);
    ASSERT_TRUE(merged.newMainEmbedding);
    // Below the limit the second history is appended unsorted. Newest first would put an entry of
    // a at index 10, not b's first.
    const auto small = utilities::mergeSpeakers({a.begin(), a.begin() + 10}, 0, {b.begin(), b.begin() + 5}, 0, 50);
    ASSERT_EQ(small.mergedRaw.size(), 15u);
    EXPECT_EQ(small.mergedRaw[10].segmentId, b[0].segmentId);
    EXPECT_EQ(utilities::mergeSpeakers({}, 0, {}, 0, 50).newMainEmbedding, std::nullopt);

    // The first vector sets the length, so the three-value one is skipped. The mean (0.5, 0.5) is
    // then normalised to about (0.707, 0.707).
    const auto mean = utilities::averageEmbeddings({{1, 0}, {0, 1}, {1, 1, 1}});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], 1 / std::sqrt(2.0f), 1e-6);
    EXPECT_NEAR((*mean)[1], 1 / std::sqrt(2.0f), 1e-6);
    EXPECT_EQ(utilities::averageEmbeddings({}), std::nullopt);
}

}  // namespace
}  // namespace sonavox
