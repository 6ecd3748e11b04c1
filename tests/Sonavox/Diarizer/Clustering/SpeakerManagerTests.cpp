/*
 * Checks how the speaker manager assigns embeddings to speakers, numbers new ones, and stores,
 * merges, removes and reports on them. The fixture gives each test a manager driven by a
 * hand-advanced clock and swaps the process-wide log sink for one in memory, because several
 * operations report refusal through the log alone. Embeddings are built along chosen axes, so
 * distances between voices are easy to predict. Tests usually store speakers, clear the log, run
 * one operation, and then compare both the stored state and the exact messages.
 */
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

// Points in time are small offsets in seconds from the platform's reference date, so tests can
// write at(105) for five seconds after the clock's start at 100.
std::chrono::system_clock::time_point at(double seconds) {
    return *platform::foundation::dateFromReferenceInterval(seconds);
}

// A 256-value embedding pointing mostly along axis `axis`, tilted towards axis + 1 by `tilt`.
std::vector<float> voice(int axis, float tilt = 0) {
    // Two positions are written, so axis may be at most 254. A tilt leaves the vector longer than
    // 1. Voices on axes at least two apart share no nonzero position and are orthogonal, which is
    // why the tests step through 0, 2, 4 and so on; a tilt of 1 gives a cosine of 1/sqrt(2) to the
    // untilted voice.
    std::vector<float> values(256, 0.0f);
    values[axis] = 1;
    values[axis + 1] = tilt;
    return values;
}

class SpeakerManagerTest : public ::testing::Test {
protected:
    // The sink is global to the process, so the previous one is put back; otherwise later tests
    // would log into this fixture's sink. The body runs before the members are destroyed.
    ~SpeakerManagerTest() override { platform::log::setSink(previousSink_); }

    // Filters by category, so entries from other components cannot disturb the expected lists.
    // Managers that a test creates itself are included, since they share the sink.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& entry : logs_->entries()) {
            if (entry.category == "SpeakerManager") result.push_back(entry.message);
        }
        return result;
    }

    // The manager's entries as "info: text" or "error: text" (warnings reach the sink as errors).
    std::vector<std::string> leveled() const {
        std::vector<std::string> result;
        for (const auto& entry : logs_->entries()) {
            if (entry.category != "SpeakerManager") continue;
            const bool info = entry.type == platform::log::OSLogType::info;
            // A level other than these two fails the test here, instead of being passed off as an
            // error in the result.
            EXPECT_TRUE(info || entry.type == platform::log::OSLogType::error) << entry.message;
            result.push_back((info ? "info: " : "error: ") + entry.message);
        }
        return result;
    }

    // Stores a speaker of duration 1 without history. The default update time equals the clock's
    // start, so such a speaker counts as just updated unless a test gives an older time.
    void store(const std::string& id, const std::vector<float>& embedding, bool permanent = false,
               double updatedAt = 100, std::int64_t updateCount = 1) {
        manager_.upsertSpeaker(id, std::nullopt, embedding, 1, {}, updateCount, std::nullopt, at(updatedAt), permanent);
    }

    // The order of these members matters. logs_ must exist before setSink installs it, and
    // previousSink_ keeps what setSink returns, the sink to restore. The clock precedes the
    // manager that reads it, so it also outlives it.
    std::shared_ptr<platform::log::MemoryLogSink> logs_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_ = platform::log::setSink(logs_);
    platform::concurrency::ManualDateClock clock_{at(100)};
    // The tests below bear out the first three values: a match must be closer than 0.5, the stored
    // embedding is updated below 0.3, and a new speaker needs at least 1 second of audio.
    SpeakerManager manager_{0.5f, 0.3f, 1.0f, 2.0f, clock_};
};

TEST_F(SpeakerManagerTest, AssignsJoinsAndOpensSpeakers) {
    const auto first = manager_.assignSpeaker(voice(0), 2);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    // With no speaker stored there is no closest one, so the logged distance is infinite.
    EXPECT_EQ(messages().back(), "Created new speaker 1 (distance to closest: inf)");

    clock_.advance(5);
    // An identical voice is at distance 0, below both thresholds: the update count rises from 1 to
    // 2, the duration becomes 2 + 3 = 5, and the update time follows the clock.
    const auto again = manager_.assignSpeaker(voice(0), 3);
    EXPECT_EQ(again->id, "1");
    EXPECT_EQ(again->updateCount, 2);
    EXPECT_EQ(again->duration, 5);
    EXPECT_EQ(again->updatedAt, at(105));

    // Between the two thresholds: time only.
    const auto probe = voice(0, 1.5f);
    // A tilt of 1.5 gives a cosine distance of 1 - 1/sqrt(3.25), about 0.445. The assertions on it
    // guard the premise of this step, that the probe falls between 0.3 and 0.5.
    const float distance = manager_.findSpeaker(probe, 2.0f).distance;
    ASSERT_GE(distance, 0.3f);
    ASSERT_LT(distance, 0.5f);
    clock_.advance(5);
    const auto far = manager_.assignSpeaker(probe, 1.0f);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->id, "1");
    // Update count, history and stored embedding stay as they were, while the duration grows from
    // 5 to 6 and the update time moves on. A doubtful match therefore cannot pull the speaker's
    // embedding away.
    EXPECT_EQ(far->updateCount, 2);
    EXPECT_EQ(far->rawEmbeddings.size(), 2u);
    EXPECT_EQ(far->currentEmbedding, again->currentEmbedding);
    EXPECT_EQ(far->duration, 6);
    EXPECT_EQ(far->updatedAt, at(110));

    // No match and too short: nothing.
    EXPECT_EQ(manager_.assignSpeaker(voice(10), 0.5f), std::nullopt);
    EXPECT_EQ(messages().back(), "Audio segment too short (0.5s) to create new speaker");
    EXPECT_EQ(manager_.speakerCount(), 1);
    // Exactly 1 second is enough, so the minimum is inclusive. The id is "2", which shows that the
    // refused attempt before it used up no number.
    EXPECT_EQ(manager_.assignSpeaker(voice(10), 1)->id, "2");

    // One value short of 256: refused before matching, although 5 seconds would be long enough to
    // open a speaker.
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
    // The threshold is taken from the measured distance, not from a constant, so the next two
    // calls test exact equality without rounding trouble.
    const float distance = manager_.findSpeaker(probe, 1.0f).distance;
    EXPECT_EQ(manager_.findSpeaker(probe, distance).id, "1");
    // At a distance equal to the threshold, finding accepts speaker 1 but assigning does not, so a
    // second speaker is opened from the probe itself.
    EXPECT_EQ(manager_.assignSpeaker(probe, 2, distance)->id, "2");
    EXPECT_EQ(manager_.findSpeaker(voice(100), 0.5f).id, std::nullopt);
    // Nearest first: speaker 2 was created from this very probe and is at distance 0.
    EXPECT_EQ(manager_.findMatchingSpeakers(probe, 2.0f),
              (std::vector<SpeakerManager::Candidate>{{"2", 0.0f}, {"1", distance}}));
}

TEST_F(SpeakerManagerTest, NumbersAreNeverReusedAndFollowStoredIds) {
    // The next number follows the highest numeric id stored, here 10. "abc" is no number and "-3"
    // is lower, so neither moves it, and the next speaker becomes 11.
    manager_.upsertSpeaker("10", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
    manager_.upsertSpeaker("abc", std::nullopt, voice(2), 1, {}, 1, std::nullopt, std::nullopt, true);
    manager_.upsertSpeaker("-3", std::nullopt, voice(4), 1, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(manager_.getSpeaker("abc")->name, "abc");
    EXPECT_EQ(manager_.assignSpeaker(voice(20), 2)->id, "11");
    // The ids come back sorted as strings, not by number or in stored order.
    EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"-3", "10", "11", "abc"}));

    // Storing "4" while the counter is already past 11 prepares the reset: with just "4" and "abc"
    // left, numbering restarts after the highest remaining number, at 5. A reset that keeps nobody
    // starts again at 1.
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
    // Voice and duration would justify a new speaker, but the number after the largest 64-bit
    // value does not exist, so the assignment gives nothing instead of wrapping round.
    EXPECT_EQ(manager_.assignSpeaker(voice(50), 2), std::nullopt);
    EXPECT_EQ(messages().back(), "No speaker number left after 9223372036854775807");
}

TEST_F(SpeakerManagerTest, UpsertKeepsPermanenceAndStoresEmbeddingsAsGiven) {
    manager_.upsertSpeaker("7", "Seven", voice(0), 1, {}, 1, at(1), at(2), true);
    // Has length 32, since 256 values of 2 squared sum to 1024. Finding it unchanged afterwards
    // proves that upsert does not normalise.
    const std::vector<float> unnormalised(256, 2.0f);
    // Passing nullopt keeps the stored name and creation time but sets the update time to the
    // clock's now. The false at the end does not lift permanence; that takes revokePermanence or
    // resetPermanentFlags.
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
    // Already stored when 2 and 7 are added, so the next number must come from the stored speakers
    // as well as the new ones: 10, not 8.
    manager_.upsertSpeaker("9", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
    manager_.initializeKnownSpeakers({Speaker("2", std::nullopt, voice(2)), Speaker("7", std::nullopt, voice(4))},
                                     Mode::skip, true);
    EXPECT_EQ(manager_.assignSpeaker(voice(50), 2)->id, "10");

    SpeakerManager fresh(0.5f, 0.3f, 1.0f, 2.0f, clock_);
    // Two speakers with the same id in one list: the later one, "B", is what remains. The entry
    // with a two-value embedding is left out instead of being stored.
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
    // The keep flag matters only when the stored speaker is permanent: overwrite and merge are
    // then refused. Skip leaves the old speaker in place either way.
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
        // Drops the message from storing the old speaker, so that the first entry left is the one
        // about the id conflict.
        logs_->clear();
        Speaker incoming("5", "new", voice(2), 2);
        // Gives the incoming speaker a history entry the old one lacks, which makes a merge
        // visible in the history size.
        incoming.addRawEmbedding(RawEmbedding(platform::foundation::UUID(), voice(2), at(3)));
        manager.initializeKnownSpeakers({incoming}, test.mode, test.keep);
        const auto logged = messages();
        ASSERT_FALSE(logged.empty());
        // The first message is compared because a summary follows the warnings at the end of
        // initialisation.
        EXPECT_EQ(logged.front(), test.warning);
        EXPECT_EQ(manager.getSpeaker("5")->name, test.name);
        EXPECT_EQ(manager.speakerCount(), 1);
        if (test.mode == Mode::merge && std::string(test.name) == "new") {
            EXPECT_EQ(manager.getSpeaker("5")->rawEmbeddings.size(), 1u);
            // Merging adds the durations, 1 stored and 2 incoming; an overwrite would have left 2.
            EXPECT_FLOAT_EQ(manager.getSpeaker("5")->duration, 3);
        }
    }
    EXPECT_EQ(messages().back(), "Initialized with 1 known speakers, next ID will be: 6");
}

TEST_F(SpeakerManagerTest, PermanenceIsMarkedRevokedAndReset) {
    store("1", voice(0));
    store("2", voice(2), true);
    logs_->clear();
    manager_.makeSpeakerPermanent("1");
    // Marking a speaker that is already permanent is accepted and logged again. An unknown id
    // neither throws nor creates a speaker; the log is the sole sign of it.
    manager_.makeSpeakerPermanent("1");
    manager_.makeSpeakerPermanent("9");
    manager_.revokePermanence("2");
    manager_.revokePermanence("9");
    EXPECT_EQ(leveled(), (std::vector<std::string>{
                             "info: Marking speaker 1 as permanent.",
                             "info: Marking speaker 1 as permanent.",
                             "error: Failed to mark speaker 9 as permanent (speaker not found).",
                             "info: Revoking permanence from speaker 2.",
                             "error: Failed to revoke permanence from speaker 9 (speaker not found).",
                         }));
    EXPECT_EQ(manager_.permanentSpeakerIds(), std::vector<std::string>{"1"});
    // Revoking permanence takes away the flag, not the speaker.
    EXPECT_EQ(manager_.speakerCount(), 2);
    manager_.makeSpeakerPermanent("2");
    manager_.resetPermanentFlags();
    EXPECT_TRUE(manager_.permanentSpeakerIds().empty());
}

TEST_F(SpeakerManagerTest, RemovalsSpareProtectedSpeakersAndKeepTheNumbering) {
    store("1", voice(0), true);
    store("2", voice(2));
    store("3", voice(4));
    logs_->clear();
    // The second argument protects permanent speakers; the same call with false further down does
    // remove speaker 1.
    manager_.removeSpeaker("1", true);
    manager_.removeSpeaker("3", true);
    manager_.removeSpeaker("3", true);
    EXPECT_EQ(leveled(), (std::vector<std::string>{
                             "error: Failed to remove speaker: 1 (Speaker is permanent)",
                             "info: Removing speaker: 3",
                             "error: Failed to remove speaker: 3 (Speaker not found)",
                         }));
    // Speaker 3 is gone, yet its number is not given out again: the next one is 4.
    EXPECT_EQ(manager_.assignSpeaker(voice(20), 2)->id, "4");
    manager_.removeSpeaker("1", false);
    EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"2", "4"}));

    // The predicate sees every speaker once, in stored order; permanent ones stay by default.
    manager_.makeSpeakerPermanent("4");
    // Stored last but first in string order, so the sequence seen by the predicate can be told
    // apart from the sorted order of speakerIds.
    store("0", voice(6));
    logs_->clear();
    std::vector<std::string> seen;
    manager_.removeSpeakers([&](const Speaker& speaker) {
        seen.push_back(speaker.id);
        // Asks for every speaker to be removed. The predicate is still called for the permanent
        // "4", but its answer has no effect there and no message is logged.
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "4", "0"}));
    EXPECT_EQ(leveled(), (std::vector<std::string>{"info: Removing speaker 2 based on predicate",
                                                   "info: Removing speaker 0 based on predicate"}));
    EXPECT_EQ(manager_.speakerIds(), std::vector<std::string>{"4"});
    manager_.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(manager_.speakerCount(), 0);
}

TEST_F(SpeakerManagerTest, InactivityIsStrictlyBeforeTheCutoff) {
    store("early", voice(0), false, 49.999);
    store("exact", voice(2), false, 50);
    store("idle", voice(4), true, 10);
    logs_->clear();
    // 49.999 lies before the cutoff and goes, exactly 50 stays, and "idle" at 10 stays because it
    // is permanent and protected.
    manager_.removeSpeakersInactive(at(50), true);
    EXPECT_EQ(leveled(), std::vector<std::string>{"info: Removing speaker early due to inactivity"});
    EXPECT_EQ(manager_.speakerIds(), (std::vector<std::string>{"exact", "idle"}));

    // By interval: the cutoff is now (100) minus the interval.
    manager_.removeSpeakersInactive(50.0, false);
    EXPECT_EQ(manager_.speakerIds(), std::vector<std::string>{"exact"});
    // An interval that is not a number removes nobody, even with protection off.
    manager_.removeSpeakersInactive(std::nan(""), false);
    EXPECT_EQ(manager_.speakerCount(), 1);
    store("now", voice(6));
    // A zero interval puts the cutoff at now, 100. The speaker updated at exactly 100 survives
    // because the comparison is strict, while "exact" at 50 is removed.
    manager_.removeSpeakersInactive(0.0, false);
    EXPECT_EQ(manager_.speakerIds(), std::vector<std::string>{"now"});
}

TEST_F(SpeakerManagerTest, MergeAbsorbsTheSourceUnlessRefused) {
    manager_.upsertSpeaker("1", "One", voice(0), 2, {RawEmbedding(platform::foundation::UUID(), voice(0), at(1))}, 3,
                           at(5), at(6), true);
    manager_.upsertSpeaker("2", "Two", voice(2), 4, {RawEmbedding(platform::foundation::UUID(), voice(2), at(2))}, 4,
                           at(7), at(8), true);
    logs_->clear();
    // Refusals in turn: a speaker into itself, an unknown destination, an unknown source, and a
    // permanent source under protection. They change nothing and, unlike failed removals, log
    // nothing.
    manager_.mergeSpeaker("1", "1", "X", false);
    manager_.mergeSpeaker("1", "9", "X", false);
    manager_.mergeSpeaker("9", "1", "X", false);
    manager_.mergeSpeaker("2", "1", "X", true);
    EXPECT_EQ(manager_.speakerCount(), 2);
    EXPECT_EQ(manager_.getSpeaker("1")->name, "One");
    EXPECT_TRUE(messages().empty());

    clock_.advance(1);
    // Protection is off, so the permanent source may be absorbed. Without a new name the
    // destination keeps its own.
    manager_.mergeSpeaker("2", "1", std::nullopt, false);
    EXPECT_EQ(manager_.speakerIds(), std::vector<std::string>{"1"});
    const auto merged = *manager_.getSpeaker("1");
    EXPECT_EQ(merged.name, "One");
    // Durations add up as 2 + 4 and update counts as 3 + 4. The creation time stays the
    // destination's, while the update time is the clock's now, 101.
    EXPECT_EQ(merged.duration, 6);
    EXPECT_EQ(merged.updateCount, 7);
    EXPECT_EQ(merged.rawEmbeddings.size(), 2u);
    EXPECT_EQ(merged.createdAt, at(5));
    EXPECT_EQ(merged.updatedAt, at(101));
    EXPECT_TRUE(merged.isPermanent);
    // Both voices weigh the same despite their different durations and counts: the mean has 0.5 on
    // axes 0 and 2, and scaling it to length 1 gives sqrt(0.5), about 0.707, on each.
    EXPECT_NEAR(merged.currentEmbedding[0], std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(merged.currentEmbedding[2], std::sqrt(0.5f), 1e-6f);
    // The number of the absorbed speaker 2 is not given out again.
    EXPECT_EQ(manager_.assignSpeaker(voice(20), 2)->id, "3");
}

TEST_F(SpeakerManagerTest, MergeablePairsByPermanence) {
    using Pairs = std::vector<SpeakerManager::MergeablePair>;
    struct Case {
        std::vector<bool> permanent;  // of "1", "2", "3"
        bool exclude;
        Pairs pairs;
        std::vector<std::string> logged;
    };
    // In a pair the first id is the one to merge away and the second the one to keep. Normally the
    // later speaker goes into the earlier one, but a permanent later speaker is kept instead,
    // which turns {"2", "1"} into {"1", "2"}. With exclusion on, a pair of two permanent speakers
    // is left out and logged.
    const Case cases[] = {
        {{false, false, false}, true, Pairs{{"2", "1"}, {"3", "1"}, {"3", "2"}}, {}},
        {{false, true, false}, true, Pairs{{"1", "2"}, {"3", "1"}, {"3", "2"}}, {}},
        {{true, true, false},
         true,
         Pairs{{"3", "1"}, {"3", "2"}},
         {"info: findMergeablePairs: Skipping 1 and 2 as both are permanent"}},
        {{true, true, false}, false, Pairs{{"1", "2"}, {"3", "1"}, {"3", "2"}}, {}},
    };
    for (const auto& test : cases) {
        SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f, clock_);
        for (int k = 0; k < 3; ++k) {
            // Tilts of 0, 0.1 and 0.2 keep these three voices within the default threshold of each
            // other; "far" is orthogonal to them and must appear in no pair.
            manager.upsertSpeaker(std::to_string(k + 1), std::nullopt, voice(0, 0.1f * static_cast<float>(k)), 1, {},
                                  1, std::nullopt, std::nullopt, test.permanent[k]);
        }
        manager.upsertSpeaker("far", std::nullopt, voice(50), 1, {}, 1, std::nullopt, std::nullopt, false);
        logs_->clear();
        EXPECT_EQ(manager.findMergeablePairs(std::nullopt, test.exclude), test.pairs);
        EXPECT_EQ(leveled(), test.logged);
        // The search proposes pairs and merges nothing, so all four speakers are still stored.
        EXPECT_EQ(manager.speakerCount(), 4);
    }
    // A given threshold replaces the manager's: these two are about 0.02 apart.
    SpeakerManager manager(0.5f, 0.3f, 1.0f, 2.0f, clock_);
    manager.upsertSpeaker("1", std::nullopt, voice(0), 1, {}, 1, std::nullopt, std::nullopt, false);
    manager.upsertSpeaker("2", std::nullopt, voice(0, 0.2f), 1, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_TRUE(manager.findMergeablePairs(0.01f).empty());
    EXPECT_EQ(manager.findMergeablePairs(0.05f), (Pairs{{"2", "1"}}));
}

TEST_F(SpeakerManagerTest, ReassignsOneSegmentBetweenHistories) {
    // Separate ids for each segment; they are how the test tells which history entry moved.
    const platform::foundation::UUID moved, kept, other;
    manager_.upsertSpeaker("1", std::nullopt, voice(0), 2,
                           {RawEmbedding(moved, voice(0), at(1)), RawEmbedding(kept, voice(0, 0.5f), at(2))}, 2,
                           at(1), at(2), false);
    manager_.upsertSpeaker("2", std::nullopt, voice(2), 1, {RawEmbedding(other, voice(2), at(3))}, 1, at(1), at(3),
                           false);
    // A copy taken before the move, to show that nothing but the source's history changes.
    const auto before = *manager_.getSpeaker("1");
    logs_->clear();
    EXPECT_TRUE(manager_.reassignSegment(moved, "1", "2"));
    EXPECT_EQ(leveled(), std::vector<std::string>{"info: Reassigned segment " + moved.uuidString() + " from 1 to 2"});
    const auto source = *manager_.getSpeaker("1");
    const auto destination = *manager_.getSpeaker("2");
    ASSERT_EQ(source.rawEmbeddings.size(), 1u);
    EXPECT_EQ(source.rawEmbeddings[0].segmentId, kept);
    ASSERT_EQ(destination.rawEmbeddings.size(), 2u);
    // The moved entry is appended behind the destination's own.
    EXPECT_EQ(destination.rawEmbeddings[1].segmentId, moved);
    // Moving a segment does not recompute either speaker's embedding, nor does it take time off
    // the source.
    EXPECT_EQ(source.currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(source.duration, before.duration);
    EXPECT_EQ(source.updatedAt, before.updatedAt);
    EXPECT_EQ(destination.currentEmbedding, voice(2));

    logs_->clear();
    // The segment has already left speaker 1, so repeating the same call fails.
    EXPECT_FALSE(manager_.reassignSegment(moved, "1", "2"));
    EXPECT_FALSE(manager_.reassignSegment(kept, "1", "9"));
    // Moving a segment onto the same speaker succeeds and must neither lose nor duplicate it,
    // hence the count of 1 below.
    EXPECT_TRUE(manager_.reassignSegment(kept, "1", "1"));
    EXPECT_EQ(leveled(), (std::vector<std::string>{
                             "error: Segment " + moved.uuidString() + " not found in speaker 1",
                             "error: One or both speakers not found: from=1, to=9",
                             "info: Reassigned segment " + kept.uuidString() + " from 1 to 1",
                         }));
    EXPECT_EQ(manager_.getSpeaker("1")->rawEmbeddings.size(), 1u);
}

TEST_F(SpeakerManagerTest, GlobalStatistics) {
    logs_->clear();
    // With no speakers the statistics are zeros, not a division by zero, and nothing is logged.
    const auto none = manager_.getGlobalSpeakerStats();
    EXPECT_EQ(none.totalSpeakers, 0);
    EXPECT_EQ(none.totalDuration, 0);
    EXPECT_TRUE(messages().empty());

    manager_.upsertSpeaker("1", std::nullopt, voice(0), 1.25f, {RawEmbedding(platform::foundation::UUID(), voice(0), at(1))},
                           5, std::nullopt, std::nullopt, false);
    manager_.upsertSpeaker("2", std::nullopt, voice(2), 2.5f, {}, 25, std::nullopt, std::nullopt, false);
    const auto stats = manager_.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    EXPECT_EQ(stats.totalDuration, 3.75f);
    // Confidence is a tenth of the update count per speaker: 5 and 25 give 0.5 and 2.5, on average
    // 1.5. The returned average is capped at 1, while the log shows 1.50. Capping each speaker
    // first would have given 0.75.
    EXPECT_EQ(stats.averageConfidence, 1.0f);
    // Counts speakers with at least one history entry; speaker 2 was stored without one.
    EXPECT_EQ(stats.speakersWithHistory, 1);
    EXPECT_EQ(leveled().back(), "info: Global stats - Speakers: 2, Duration: 3.8s, Avg confidence: 1.50, With history: 1");

    // A single speaker with 3 updates gives 0.3, below the cap, so the scaling itself shows.
    SpeakerManager one(0.5f, 0.3f, 1.0f, 2.0f, clock_);
    one.upsertSpeaker("1", std::nullopt, voice(0), 1, {}, 3, std::nullopt, std::nullopt, false);
    EXPECT_FLOAT_EQ(one.getGlobalSpeakerStats().averageConfidence, 0.3f);
}

}  // namespace
}  // namespace sonavox
