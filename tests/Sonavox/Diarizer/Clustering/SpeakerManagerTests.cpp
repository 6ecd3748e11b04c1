#include "Sonavox/Diarizer/Clustering/SpeakerManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/Concurrency/ManualDateClock.hpp"
#include "platform/Foundation/ReferenceDate.hpp"
#include "platform/Log/MemoryLogSink.hpp"

namespace sonavox {
namespace {

using Mode = SpeakerInitializationMode;

std::chrono::system_clock::time_point at(double seconds) {
    return *platform::foundation::dateFromReferenceInterval(seconds);
}

// A 256-value embedding pointing mostly along axis `axis`, tilted towards axis + 1 by `tilt`.
std::vector<float> voice(int axis, float tilt = 0) {
    std::vector<float> values(256, 0.0f);
    values[axis] = 1;
    values[axis + 1] = tilt;
    return values;
}

class SpeakerManagerTest : public ::testing::Test {
protected:
    ~SpeakerManagerTest() override { platform::log::setSink(previousSink_); }

    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& entry : logs_->entries()) {
            if (entry.category == "SpeakerManager") result.push_back(entry.message);
        }
        return result;
    }

    std::shared_ptr<platform::log::MemoryLogSink> logs_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_ = platform::log::setSink(logs_);
    platform::concurrency::ManualDateClock clock_{at(100)};
    SpeakerManager manager_{0.5f, 0.3f, 1.0f, 2.0f, clock_};
};

TEST_F(SpeakerManagerTest, AssignsJoinsAndOpensSpeakers) {
    const auto first = manager_.assignSpeaker(voice(0), 2);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(messages().back(), "Created new speaker 1 (distance to closest: inf)");

    clock_.advance(5);
    const auto again = manager_.assignSpeaker(voice(0), 3);
    EXPECT_EQ(again->id, "1");
    EXPECT_EQ(again->updateCount, 2);
    EXPECT_EQ(again->duration, 5);
    EXPECT_EQ(again->updatedAt, at(105));

    // Between the two thresholds: time only.
    const auto probe = voice(0, 1.5f);
    const float distance = manager_.findSpeaker(probe, 2.0f).distance;
    ASSERT_GE(distance, 0.3f);
    ASSERT_LT(distance, 0.5f);
    clock_.advance(5);
    const auto far = manager_.assignSpeaker(probe, 1.0f);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->id, "1");
    EXPECT_EQ(far->updateCount, 2);
    EXPECT_EQ(far->rawEmbeddings.size(), 2u);
    EXPECT_EQ(far->currentEmbedding, again->currentEmbedding);
    EXPECT_EQ(far->duration, 6);
    EXPECT_EQ(far->updatedAt, at(110));

    // No match and too short: nothing.
    EXPECT_EQ(manager_.assignSpeaker(voice(10), 0.5f), std::nullopt);
    EXPECT_EQ(messages().back(), "Audio segment too short (0.5s) to create new speaker");
    EXPECT_EQ(manager_.speakerCount(), 1);
    EXPECT_EQ(manager_.assignSpeaker(voice(10), 1)->id, "2");

    EXPECT_EQ(manager_.assignSpeaker(std::vector<float>(255, 1.0f), 5), std::nullopt);
    EXPECT_EQ(messages().back(), "Invalid embedding size: 255");
    EXPECT_EQ(manager_.speakerCount(), 2);

    // An all-zero embedding is at infinite distance from everyone and opens a speaker without history.
    const auto silent = manager_.assignSpeaker(std::vector<float>(256, 0.0f), 2);
    EXPECT_EQ(silent->id, "3");
    EXPECT_TRUE(silent->rawEmbeddings.empty());
}

TEST_F(SpeakerManagerTest, TheThresholdIsStrictToAssignInclusiveToFind) {
    manager_.assignSpeaker(voice(0), 2);
    const auto probe = voice(0, 1.0f);
    const float distance = manager_.findSpeaker(probe, 1.0f).distance;
    EXPECT_EQ(manager_.findSpeaker(probe, distance).id, "1");
    EXPECT_EQ(manager_.assignSpeaker(probe, 2, distance)->id, "2");
    EXPECT_EQ(manager_.findSpeaker(voice(100), 0.5f).id, std::nullopt);
    EXPECT_EQ(manager_.findMatchingSpeakers(probe, 2.0f),
              (std::vector<SpeakerManager::Candidate>{{"2", 0.0f}, {"1", distance}}));
}

TEST_F(SpeakerManagerTest, NumbersAreNeverReusedAndFollowStoredIds) {
    manager_.upsertSpeaker("10", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
    manager_.upsertSpeaker("abc", std::nullopt, voice(2), 1, {}, 1, std::nullopt, std::nullopt, true);
    manager_.upsertSpeaker("-3", std::nullopt, voice(4), 1, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(manager_.getSpeaker("abc")->name, "abc");
    EXPECT_EQ(manager_.assignSpeaker(voice(20), 2)->id, "11");
    EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"-3", "10", "11", "abc"}));

    manager_.upsertSpeaker("4", "Four", voice(6), 1, {}, 1, std::nullopt, std::nullopt, true);
    manager_.reset(true);
    EXPECT_EQ(manager_.permanentSpeakerIds(), (std::vector<std::string>{"4", "abc"}));
    EXPECT_EQ(manager_.assignSpeaker(voice(30), 2)->id, "5");
    manager_.reset(false);
    EXPECT_EQ(manager_.assignSpeaker(voice(30), 2)->id, "1");
    EXPECT_EQ(messages().back(), "Created new speaker 1 (distance to closest: inf)");

    // The largest number leaves none to give.
    manager_.upsertSpeaker(std::to_string(std::numeric_limits<std::int64_t>::max()), std::nullopt, voice(40), 1, {}, 1,
                           std::nullopt, std::nullopt, false);
    EXPECT_EQ(manager_.assignSpeaker(voice(50), 2), std::nullopt);
    EXPECT_EQ(messages().back(), "No speaker number left after 9223372036854775807");
}

TEST_F(SpeakerManagerTest, UpsertKeepsPermanenceAndStoresEmbeddingsAsGiven) {
    manager_.upsertSpeaker("7", "Seven", voice(0), 1, {}, 1, at(1), at(2), true);
    const std::vector<float> unnormalised(256, 2.0f);
    manager_.upsertSpeaker("7", std::nullopt, unnormalised, 3, {}, 9, std::nullopt, std::nullopt, false);
    const auto stored = manager_.getSpeaker("7");
    EXPECT_TRUE(stored->isPermanent);
    EXPECT_EQ(stored->currentEmbedding, unnormalised);
    EXPECT_EQ(stored->name, "Seven");
    EXPECT_EQ(stored->createdAt, at(1));
    EXPECT_EQ(stored->updatedAt, at(100));
    EXPECT_EQ(stored->updateCount, 9);
    EXPECT_EQ(messages().back(), "Updated existing speaker: 7");
}

TEST_F(SpeakerManagerTest, KnownSpeakersByModeAndPermanence) {
    manager_.upsertSpeaker("9", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
    manager_.initializeKnownSpeakers({Speaker("2", std::nullopt, voice(2)), Speaker("7", std::nullopt, voice(4))},
                                     Mode::skip, true);
    EXPECT_EQ(manager_.assignSpeaker(voice(50), 2)->id, "10");

    SpeakerManager fresh(0.5f, 0.3f, 1.0f, 2.0f, clock_);
    Speaker first("3", "A", voice(2)), second("3", "B", voice(4));
    fresh.initializeKnownSpeakers({first, second, Speaker("x", std::nullopt, std::vector<float>{1, 2})}, Mode::reset,
                                  false);
    EXPECT_EQ(fresh.speakerIds(), std::vector<std::string>{"3"});
    EXPECT_EQ(fresh.getSpeaker("3")->name, "B");

    struct Case {
        Mode mode;
        bool permanent;
        bool keep;
        const char* warning;
        const char* name;  // of the stored speaker afterwards
    };
    const Case cases[] = {
        {Mode::skip, false, true, "Speaker 5 is already initialized. Skipping new speaker.", "old"},
        {Mode::skip, true, true, "Speaker 5 is already initialized. Skipping new speaker.", "old"},
        {Mode::overwrite, true, true, "Failed to overwrite Speaker 5 because it is permanent. Skipping", "old"},
        {Mode::overwrite, true, false, "Speaker 5 is already initialized. Overwriting old speaker.", "new"},
        {Mode::overwrite, false, true, "Speaker 5 is already initialized. Overwriting old speaker.", "new"},
        {Mode::merge, true, true,
         "Failed to merge Speaker 5 into Speaker 5 because the existing speaker is permanent. Skipping", "old"},
        {Mode::merge, false, true, "Speaker 5 is already initialized. Merging with old speaker.", "new"},
    };
    for (const auto& test : cases) {
        SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f, clock_);
        manager.upsertSpeaker("5", "old", voice(0), 1, {}, 1, std::nullopt, std::nullopt, test.permanent);
        logs_->clear();
        Speaker incoming("5", "new", voice(2), 2);
        incoming.addRawEmbedding(RawEmbedding(platform::foundation::UUID(), voice(2), at(3)));
        manager.initializeKnownSpeakers({incoming}, test.mode, test.keep);
        const auto logged = messages();
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.front(), test.warning);
        EXPECT_EQ(manager.getSpeaker("5")->name, test.name);
        EXPECT_EQ(manager.speakerCount(), 1);
        if (test.mode == Mode::merge && std::string(test.name) == "new") {
            EXPECT_EQ(manager.getSpeaker("5")->rawEmbeddings.size(), 1u);
            EXPECT_FLOAT_EQ(manager.getSpeaker("5")->duration, 3);
        }
    }
    EXPECT_EQ(messages().back(), "Initialized with 1 known speakers, next ID will be: 6");
}

}  // namespace
}  // namespace sonavox
