/*
 * Checks how a speaker stores segments in two lists, finalized and tentative, through appends,
 * pops, finalizing, snapshots and concurrent use. append picks the list from the segment's own
 * flag, appendFinalized and appendTentative override that flag, and popLast drains the tentative
 * list before the finalized one. Expected segments are mostly built with the finalized flag set
 * even where the stored one is tentative, so the comparisons rely on segment equality ignoring
 * that flag.
 */
#include "Sonavox/Diarizer/DiarizerSpeaker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace sonavox {
namespace {

// The last argument is the length of a frame in seconds: 10 finalized and 5 tentative frames at
// 0.08 give the durations 0.8 and 1.2 checked below.
DiarizerSegment segment(std::int64_t start, std::int64_t end, bool finalized = true) {
    return DiarizerSegment(0, start, end, finalized, 0.08f);
}

TEST(DiarizerSpeaker, DescriptionFollowsTheName) {
    DiarizerSpeaker speaker(platform::foundation::UUID(), 2, std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.rename("Ada");
    EXPECT_EQ(speaker.description(), "Ada");
    speaker.rename(std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.reassign(5);
    EXPECT_EQ(speaker.index(), 5);
}

TEST(DiarizerSpeaker, AppendsAndPopsTentativeFirst) {
    DiarizerSpeaker speaker(platform::foundation::UUID(), 0, std::nullopt);
    const auto finalized = segment(0, 10, true);
    speaker.append(finalized);
    speaker.append(segment(20, 25, false));
    EXPECT_EQ(speaker.finalizedSegments(), std::vector{finalized});
    EXPECT_EQ(speaker.tentativeSegments(), std::vector{segment(20, 25)});
    EXPECT_EQ(speaker.segmentCount(), 2);
    EXPECT_NEAR(speaker.speechDuration(), 1.2f, 1e-6);
    EXPECT_NEAR(speaker.finalizedSpeechDuration(), 0.8f, 1e-6);
    EXPECT_EQ(speaker.numSpeechFrames(), 15);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 5);
    EXPECT_EQ(speaker.lastSegment(), segment(20, 25));

    // The segment is flagged finalized yet lands in the tentative list, because the method called
    // decides here and not the flag.
    speaker.appendTentative(finalized);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 2);
    EXPECT_EQ(speaker.popLastTentative(), finalized);

    EXPECT_EQ(speaker.popLast(), segment(20, 25));
    EXPECT_EQ(speaker.popLast(), finalized);
    EXPECT_EQ(speaker.popLast(), std::nullopt);
    EXPECT_FALSE(speaker.hasSegments());

    // The reverse case: a segment flagged tentative goes into the finalized list, so
    // popLast(false) finds nothing to take while popLast(true) returns it.
    speaker.appendFinalized(segment(1, 2, false));
    EXPECT_EQ(speaker.popLast(false), std::nullopt);
    EXPECT_EQ(speaker.popLast(true), segment(1, 2));
    EXPECT_EQ(speaker.popLastFinalized(), std::nullopt);
}

TEST(DiarizerSpeaker, ConditionalPopLeavesEverythingUnlessAccepted) {
    DiarizerSpeaker speaker(platform::foundation::UUID(), 0, std::nullopt);
    int calls = 0;
    // The comma expression counts the call and then accepts, so a count of 0 shows that an empty
    // speaker never consults the predicate.
    EXPECT_EQ(speaker.popLastIf([&](const DiarizerSegment&) { return ++calls, true; }), std::nullopt);
    EXPECT_EQ(calls, 0);

    speaker.append(segment(0, 10, true));
    speaker.append(segment(12, 14, false));
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment&) { return false; }), std::nullopt);
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.segmentCount(), 2);  // and the lock is free again
    // The candidate offered is the last tentative segment, [12, 14), not the finalized one before
    // it.
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& candidate) { return candidate.startFrame == 12; }),
              segment(12, 14));
    EXPECT_EQ(speaker.segmentCount(), 1);
}

TEST(DiarizerSpeaker, FinalizeMovesTentativeSegmentsUnchanged) {
    DiarizerSpeaker speaker(platform::foundation::UUID(), 0, std::nullopt);
    speaker.append(segment(0, 4, true));
    speaker.append(segment(5, 6, false));
    speaker.append(segment(7, 9, false));
    speaker.finalize();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    const auto finalized = speaker.finalizedSegments();
    ASSERT_EQ(finalized, (std::vector{segment(0, 4), segment(5, 6), segment(7, 9)}));
    // Moving to the finalized list does not rewrite the flag, so a segment's list and its
    // isFinalized can disagree after finalize().
    EXPECT_FALSE(finalized[1].isFinalized);
    EXPECT_FALSE(finalized[2].isFinalized);

    speaker.clearTentative(true);
    speaker.rename("kept");
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.name(), "kept");
}

TEST(DiarizerSpeaker, SnapshotsRollBackAndRebuild) {
    const platform::foundation::UUID id;
    DiarizerSpeaker speaker(id, 1, std::nullopt);
    speaker.append(segment(0, 4, true));
    const auto snapshot = speaker.takeSnapshot();

    speaker.rename("Grace");
    speaker.reassign(3);
    speaker.append(segment(5, 9, false));
    // With true the current name survives while index and segments return to the snapshot; with
    // false, below, the name goes back as well.
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Grace");
    EXPECT_EQ(speaker.index(), 1);
    EXPECT_EQ(speaker.finalizedSegments(), std::vector{segment(0, 4)});
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), std::nullopt);
    EXPECT_EQ(speaker.id(), id);

    const DiarizerSpeaker rebuilt(snapshot);
    // A speaker built from a snapshot copies index and segments but gets an identity of its own,
    // whereas rollback keeps the id.
    EXPECT_NE(rebuilt.id(), id);
    EXPECT_EQ(rebuilt.index(), 1);
    EXPECT_EQ(rebuilt.finalizedSegments(), snapshot.finalizedSegments);
}

// Readers during appends, renames and pops: run under ThreadSanitizer to prove the locking.
TEST(DiarizerSpeaker, ReadersRunBesideWriters) {
    DiarizerSpeaker speaker(platform::foundation::UUID(), 0, std::nullopt);
    std::atomic<bool> done = false;
    std::thread reader([&] {
        std::int64_t seen = 0;
        while (!done) {
            seen += speaker.numSpeechFrames() + speaker.segmentCount();
            seen += static_cast<std::int64_t>(speaker.description().size() + speaker.takeSnapshot().finalizedSegments.size());
        }
        EXPECT_GE(seen, 0);
    });
    for (int i = 0; i < 2000; ++i) {
        // Even steps append finalized segments and odd ones tentative, so the pops on multiples of
        // 3 touch both lists while the reader runs.
        speaker.append(segment(i, i + 1, i % 2 == 0));
        if (i % 100 == 0) speaker.rename("speaker " + std::to_string(i));
        if (i % 3 == 0) speaker.popLast();
    }
    // Finalizing before done is set leaves the reader running beside this call too.
    speaker.finalize();
    done = true;
    reader.join();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
}

}  // namespace
}  // namespace sonavox
