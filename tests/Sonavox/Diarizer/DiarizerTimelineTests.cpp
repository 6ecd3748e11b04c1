/*
 * Checks the timeline as a whole: chunks go in, finalized and tentative predictions are kept, and
 * segments are handed to one speaker per slot. Each step replaces the previous tentative part, and
 * finalize() turns what is left of it into final frames and segments. The tests also cover refused
 * input, bounded storage, resets, speaker replacement, snapshots and reading during writes.
 * Speakers are shared objects, so several tests hold on to one and watch it change through later
 * timeline calls.
 */
#include "Sonavox/Diarizer/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "Sonavox/Diarizer/DiarizerTimelineError.hpp"

namespace sonavox {
namespace {

// With two slots, each pair of values in the tests below is one frame: slot 0 first, then slot 1.
DiarizerTimelineConfig twoSlots() { return DiarizerTimelineConfig::default_(2, 0.08f); }

// Comparisons with this helper cover slot and bounds; it sets no activity and marks the segment
// finalized, yet is expected to equal tentative segments that have an activity.
DiarizerSegment segment(std::int64_t slot, std::int64_t start, std::int64_t end) {
    return DiarizerSegment(slot, start, end, true, 0.08f);
}

TEST(DiarizerTimeline, RefusesMisalignedChunksWithNothingChanged) {
    DiarizerTimeline timeline(twoSlots());
    // Gives the timeline something to lose: one finalized frame, one tentative frame and an open
    // run in slot 0.
    timeline.addPredictions({0.9f, 0.1f}, {0.9f, 0.1f});
    const auto before = timeline.takeSnapshot();
    // Runs a call that must throw, checks the error's details, and then compares the stored state
    // with the snapshot taken before the first bad call. The count is the length of the offending
    // array, not a number of frames.
    const auto expectError = [&](const std::function<void()>& call, DiarizerTimelineError::Kind kind,
                                 std::int64_t count) {
        try {
            call();
            // ADD_FAILURE records the missing exception without throwing, so the state checks
            // below still run.
            ADD_FAILURE() << "no error";
        } catch (const DiarizerTimelineError& error) {
            EXPECT_EQ(error.kind(), kind);
            EXPECT_EQ(error.count(), count);
            EXPECT_EQ(error.numSpeakers(), 2);
        }
        const auto after = timeline.takeSnapshot();
        EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
        EXPECT_EQ(after.tentativePredictions, before.tentativePredictions);
        EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
        EXPECT_EQ(after.scratches, before.scratches);
        EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);
    };
    using Kind = DiarizerTimelineError::Kind;
    expectError([&] { timeline.addPredictions({1, 2, 3, 4, 5}, {}); }, Kind::misalignedFinalizedPredictions, 5);
    // The finalized half is well formed here, so it must not be applied before the tentative half
    // has been checked.
    expectError([&] { timeline.addPredictions({1, 2}, {1}); }, Kind::misalignedTentativePredictions, 1);
    // rebuild replaces the whole content, so it too has to refuse bad input before clearing
    // anything.
    expectError([&] { timeline.rebuild({1, 2, 3}, {}, true, true); }, Kind::misalignedFinalizedPredictions, 3);
    // Declared frame counts that are not the arrays' own would move the frame count wrongly.
    expectError([&] { timeline.addChunk({0, {0.9f, 0.1f}, 3, {}, 0}); }, Kind::misalignedFinalizedPredictions, 2);
    expectError([&] { timeline.addChunk({0, {}, 0, {0.9f, 0.1f}, 0}); }, Kind::misalignedTentativePredictions, 2);
    EXPECT_THROW(DiarizerTimeline({1, 2, 3}, twoSlots(), true), DiarizerTimelineError);
}

TEST(DiarizerTimeline, StepsReplaceTentativeSegments) {
    DiarizerTimeline timeline(twoSlots());
    auto update = timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.1f}, {});
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    // The run reaches the last known frame and may still grow, so it is reported as tentative
    // although its frames are finalized.
    EXPECT_TRUE(update.finalizedSegments.empty());
    ASSERT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments[0], segment(0, 0, 2));
    EXPECT_FLOAT_EQ(update.tentativeSegments[0].activity, 0.9f);
    const auto speakers = timeline.speakers();
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers.at(0)->name(), std::nullopt);

    // Frame 2 is finalized and frames 3 and 4 are tentative. Slot 0 falls silent at frame 3, but
    // on tentative evidence alone, so [0, 3) stays tentative; slot 1 speaks in [3, 5).
    update = timeline.addPredictions({0.9f, 0.1f}, {0.1f, 0.9f, 0.1f, 0.9f});
    EXPECT_EQ(update.tentativeSegments, (std::vector{segment(0, 0, 3), segment(1, 3, 5)}));
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegments(), std::vector{segment(0, 0, 3)});
    // Frame 3 is now finalized as silence in both slots. That closes [0, 3) for slot 0, and the
    // [3, 5) guessed for slot 1 disappears.
    update = timeline.addPredictions({0.1f, 0.1f}, {});
    EXPECT_EQ(update.finalizedSegments, std::vector{segment(0, 0, 3)});
    EXPECT_TRUE(update.tentativeSegments.empty());
    EXPECT_EQ(timeline.speakers().at(1)->tentativeSegmentCount(), 0);
    // Four finalized frames at 0.08 s give 0.32 s.
    EXPECT_FLOAT_EQ(timeline.duration(), 0.32f);
}

TEST(DiarizerTimeline, StoresOnlyTheLatestFinalizedFrames) {
    auto config = twoSlots();
    config.maxStoredFrames = 3;
    DiarizerTimeline timeline(config);
    // Each value spells its position as frame plus slot / 10, so 4.1 is frame 4 of slot 1 and a
    // wrong offset shows at once.
    timeline.addPredictions({0, 0.1f, 1, 1.1f, 2, 2.1f}, {});
    timeline.addPredictions({3, 3.1f, 4, 4.1f}, {5, 5.1f});
    // Of five finalized frames the last three stay, 2 to 4, making 6 values. The frame count still
    // includes the dropped ones, and frame numbers remain absolute.
    EXPECT_EQ(timeline.finalizedPredictions().size(), 6u);
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    // Frame 1 has been dropped from storage, and a lookup outside the stored range answers NaN
    // rather than failing.
    EXPECT_TRUE(std::isnan(timeline.probability(0, 1)));
    EXPECT_EQ(timeline.probability(0, 2), 2);
    EXPECT_EQ(timeline.probability(1, 4), 4.1f);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 5)));  // the cursor
    EXPECT_TRUE(std::isnan(timeline.probability(2, 4)));
    // Tentative frames continue the absolute numbering: with five finalized frames the single
    // tentative one is frame 5, so 4 and 6 both give NaN.
    EXPECT_EQ(timeline.tentativeProbability(1, 5), 5.1f);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 4)));
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 6)));

    // Storing nothing must not stop the count, since later frames get their numbers from it.
    config.maxStoredFrames = 0;
    DiarizerTimeline none(config);
    none.addPredictions({0.9f, 0.1f, 0.9f, 0.1f}, {});
    EXPECT_TRUE(none.finalizedPredictions().empty());
    EXPECT_EQ(none.numFinalizedFrames(), 2);
    EXPECT_TRUE(std::isnan(none.probability(0, 1)));
}

TEST(DiarizerTimeline, FinalizeEndsTheSessionOnce) {
    DiarizerTimeline timeline(twoSlots());
    // Slot 0 speaks in frame 0 and slot 1 in the tentative frame 2, so finalize() has both a
    // closed segment and a tentative one to deal with.
    timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {0.1f, 0.9f});
    timeline.finalize();
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegments(), std::vector{segment(0, 0, 1)});
    const auto moved = timeline.speakers().at(1)->finalizedSegments();
    ASSERT_EQ(moved, std::vector{segment(1, 2, 3)});
    // The segment moved into the finalized list with its flag unchanged, as
    // DiarizerSpeaker::finalize() does.
    EXPECT_FALSE(moved[0].isFinalized);
    const auto snapshot = timeline.takeSnapshot();
    // A second call finds no tentative frames or segments left, so neither predictions nor
    // segments may be added again.
    timeline.finalize();
    EXPECT_EQ(timeline.takeSnapshot().finalizedPredictions, snapshot.finalizedPredictions);
    EXPECT_EQ(timeline.speakers().at(1)->finalizedSegmentCount(), 1);
}

// Finalizing in the middle of a run and going on: no frame is covered twice.
TEST(DiarizerTimeline, FinalizeInTheMiddleOfARunRepeatsNothing) {
    // Both variants end with three frames of speech, either all finalized or one finalized and two
    // tentative, and must give the same segments.
    for (const bool tentativeRun : {false, true}) {
        DiarizerTimeline timeline(DiarizerTimelineConfig::default_(1, 0.08f));
        if (tentativeRun) {
            timeline.addPredictions({0.9f}, {0.9f, 0.9f});
        } else {
            timeline.addPredictions({0.9f, 0.9f, 0.9f}, {});
        }
        timeline.finalize();
        // Frame 3 goes on with the same speech. Had finalize() left the run open, this step would
        // report [0, 4) and cover frames 0 to 2 twice; instead a new run starts at 3.
        timeline.addPredictions({0.9f, 0.1f, 0.1f}, {});
        const auto segments = timeline.speakers().at(0)->finalizedSegments();
        ASSERT_EQ(segments.size(), 2u) << tentativeRun;
        EXPECT_EQ(segments[0], segment(0, 0, 3));
        EXPECT_EQ(segments[1], segment(0, 3, 4));
    }
    // rebuild(isComplete: true) finalizes the same way.
    DiarizerTimeline rebuilt(DiarizerTimelineConfig::default_(1, 0.08f));
    const auto update = rebuilt.rebuild({0.9f}, {0.9f}, false, true);
    // The update still lists [0, 2) as tentative, although by the time rebuild returns the speaker
    // holds it as finalized.
    EXPECT_EQ(update.tentativeSegments, std::vector{segment(0, 0, 2)});
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(rebuilt.numTentativeFrames(), 0);
    EXPECT_EQ(rebuilt.speakers().at(0)->tentativeSegmentCount(), 0);
    rebuilt.addPredictions({0.9f, 0.1f}, {});
    EXPECT_EQ(rebuilt.speakers().at(0)->finalizedSegments(), (std::vector{segment(0, 0, 2), segment(0, 2, 3)}));
}

TEST(DiarizerTimeline, ResetsKeepChosenSpeakers) {
    DiarizerTimeline timeline(twoSlots());
    timeline.addPredictions({0.9f, 0.9f, 0.1f, 0.1f}, {});
    // Holding the map from before the reset lets the comparison below check that the same speaker
    // objects stay, not equal copies.
    const auto first = timeline.speakers();
    first.at(0)->rename("Ada");
    timeline.reset(true);
    EXPECT_EQ(timeline.speakers(), first);
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Ada");
    EXPECT_EQ(timeline.speakers().at(1)->index(), 1);
    EXPECT_FALSE(timeline.hasSegments());
    EXPECT_EQ(timeline.numFrames(), 0);

    using Kept = DiarizerTimeline::KeptOnReset;
    // Sets up one unnamed speaker with a segment in slot 0 and a named one without segments in
    // slot 1, so that the choices can be told apart by the slots that remain. Kept speakers lose
    // their segments in each case.
    const auto kept = [&](Kept choice) {
        DiarizerTimeline session(twoSlots());
        session.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {});
        session.upsertSpeaker("Named", 1);
        session.reset(DiarizerTimeline::keeps(choice));
        std::vector<std::int64_t> slots;
        for (const auto& [slot, speaker] : session.speakers()) {
            slots.push_back(slot);
            EXPECT_FALSE(speaker->hasSegments());
        }
        return slots;
    };
    EXPECT_EQ(kept(Kept::nothing), (std::vector<std::int64_t>{}));
    EXPECT_EQ(kept(Kept::namedSpeakers), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(kept(Kept::allSpeakers), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(kept(Kept::speakersWithoutSegments), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(kept(Kept::speakersWithSegments), (std::vector<std::int64_t>{0}));
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimeline, PlacesNamesAndRemovesSpeakers) {
    DiarizerTimeline timeline(twoSlots());
    timeline.addPredictions({0.9f, 0.1f}, {});
    const auto atZero = timeline.speakers().at(0);
    // With no slot given, the speaker goes into a free one: slot 0 was taken by the speech above,
    // so this is slot 1.
    const auto atOne = timeline.upsertSpeaker("Bo", std::nullopt);
    ASSERT_TRUE(atOne);
    EXPECT_EQ(atOne->index(), 1);
    // Null means no place was found: first because both slots are taken, then because 2 and -1 lie
    // outside the slots 0 and 1.
    EXPECT_EQ(timeline.upsertSpeaker("C", std::nullopt), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("C", 2), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("C", -1), nullptr);
    atZero->rename("Ann");
    // Addressing an occupied slot updates the speaker already there, and a missing name clears the
    // old one instead of leaving it.
    EXPECT_EQ(timeline.upsertSpeaker(std::nullopt, 0), atZero);
    EXPECT_EQ(atZero->name(), std::nullopt);

    // The scratches hold the per-slot state of runs in progress; an index out of range must leave
    // them alone even when clearing is requested.
    const auto scratches = timeline.takeSnapshot().scratches;
    EXPECT_EQ(timeline.removeSpeaker(-1, true), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(2, true), nullptr);
    EXPECT_EQ(timeline.takeSnapshot().scratches, scratches);
    EXPECT_EQ(timeline.removeSpeaker(1, false), atOne);
    EXPECT_EQ(timeline.removeSpeaker(1, false), nullptr);
    EXPECT_TRUE(scratches[0].speaking);
    // Passing true also drops the run in progress, so speech that continues in the slot would
    // begin a new segment rather than extend the old one.
    EXPECT_EQ(timeline.removeSpeaker(0, true), atZero);
    EXPECT_FALSE(timeline.takeSnapshot().scratches[0].speaking);
}

TEST(DiarizerTimeline, AnEnrolledSpeakerTakesOverTheSpeechInProgress) {
    DiarizerTimeline timeline(twoSlots());
    timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.1f}, {});
    const auto previous = timeline.speakers().at(0);
    ASSERT_EQ(previous->tentativeSegments(), std::vector{segment(0, 0, 2)});
    // Index 7 is deliberately not a slot of this timeline; placing the speaker in slot 0 has to
    // overwrite it.
    auto enrolled = std::make_shared<DiarizerSpeaker>(platform::foundation::UUID(), 7, "Eve");
    // The final true hands over the unfinished speech: the tentative segment moves from the
    // previous speaker to the new one, and the run stays open.
    EXPECT_EQ(timeline.upsertSpeaker(enrolled, 0, true), enrolled);
    EXPECT_EQ(enrolled->index(), 0);
    EXPECT_EQ(enrolled->tentativeSegments(), std::vector{segment(0, 0, 2)});
    EXPECT_FALSE(previous->hasSegments());
    // Silence closes the run, and the segment reaches the enrolled speaker with its original start
    // at frame 0, before the enrolment.
    timeline.addPredictions({0.1f, 0.1f, 0.1f, 0.1f}, {});
    EXPECT_EQ(enrolled->finalizedSegments(), std::vector{segment(0, 0, 2)});

    // Without the transfer, the speech in progress is forgotten.
    auto fresh = std::make_shared<DiarizerSpeaker>(platform::foundation::UUID(), 0, "Fay");
    // Frame 4 opens a run in slot 1. Replacing the speaker without a transfer discards it, so the
    // silence that follows has no [4, 5) to deliver.
    timeline.addPredictions({0.1f, 0.9f}, {});
    timeline.upsertSpeaker(fresh, 1, false);
    timeline.addPredictions({0.1f, 0.1f, 0.1f, 0.1f}, {});
    EXPECT_FALSE(fresh->hasSegments());
}

TEST(DiarizerTimeline, SnapshotsRollBackAndRestore) {
    DiarizerTimeline timeline(twoSlots());
    // At the snapshot slot 0 has [0, 1) finalized and [2, 3) tentative, and slot 1 has no speaker
    // yet.
    timeline.addPredictions({0.9f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.1f});
    const auto snapshot = timeline.takeSnapshot();
    EXPECT_EQ(snapshot.numFinalizedFrames, 2);
    EXPECT_EQ(snapshot.speakers.size(), 1u);

    timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
    const auto later = timeline.speakers().at(1);
    // With true a speaker that appeared after the snapshot stays, segments included, while
    // predictions and frame count go back.
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.speakers().at(1), later);
    EXPECT_TRUE(later->hasSegments());
    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(timeline.tentativePredictions(), (std::vector<float>{0.9f, 0.1f}));

    // The same chunk goes in again as frames 2 and 3, which shows that the rolled-back timeline
    // accepts further input.
    timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
    // With false the speakers have to match the snapshot too, so the one in slot 1 is removed.
    timeline.rollback(snapshot, false);
    EXPECT_FALSE(timeline.speakers().contains(1));
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegments(), snapshot.speakers.at(0).tentativeSegments);

    auto config = twoSlots();
    config.storeSegments = false;
    // The configuration passed in wins over the snapshot's content: its speakers are left out, but
    // predictions and frame count are restored.
    const DiarizerTimeline restored(snapshot, config);
    EXPECT_TRUE(restored.speakers().empty());
    EXPECT_EQ(restored.numFinalizedFrames(), 2);
    EXPECT_EQ(restored.finalizedPredictions(), snapshot.finalizedPredictions);
    const DiarizerTimeline withSpeakers(DiarizerTimeline::ConfiguredSnapshot{twoSlots(), snapshot});
    ASSERT_EQ(withSpeakers.speakers().size(), 1u);
    // Speakers rebuilt from a snapshot get new ids, so they cannot be matched to the originals by
    // id.
    EXPECT_NE(withSpeakers.speakers().at(0)->id(), timeline.speakers().at(0)->id());
}

TEST(DiarizerTimeline, BuildsAWholeRecordingInOneCall) {
    // Three frames marked as complete. Slot 1 is still speaking in the last one, and completing
    // the recording is what closes its [1, 3).
    const DiarizerTimeline timeline({0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f}, twoSlots(), true);
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.numTentativeFrames(), 0);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegments(), std::vector{segment(0, 0, 2)});
    EXPECT_EQ(timeline.speakers().at(1)->finalizedSegments(), std::vector{segment(1, 1, 3)});
    EXPECT_FLOAT_EQ(timeline.finalizedDuration(), 0.24f);
}

TEST(DiarizerTimelineDeathTest, BrokenPreconditionsAreFatal) {
    // EXPECT_DEATH runs the statement in a child process and matches the text against its error
    // output, so the abort does not end the test run.
    EXPECT_DEATH(DiarizerTimeline{DiarizerTimelineConfig::default_(0, 0.08f)}, "precondition failed");
    auto config = twoSlots();
    config.maxStoredFrames = -1;
    EXPECT_DEATH(DiarizerTimeline{config}, "precondition failed");
    DiarizerTimeline timeline(twoSlots());
    // A negative slot is fatal, unlike a slot past the end, which gives NaN as tested above.
    EXPECT_DEATH(timeline.probability(-1, 0), "precondition failed");
    EXPECT_DEATH(timeline.tentativeProbability(-1, 0), "precondition failed");
}

// A reader takes speakers, snapshots and segments while chunks go in: run under ThreadSanitizer to
// prove the lock order (timeline, then speaker).
TEST(DiarizerTimeline, ReadersRunBesideChunks) {
    DiarizerTimeline timeline(twoSlots());
    std::atomic<bool> done = false;
    // The reader's views only grow, hold whole segments, and its last one (taken once the writer
    // is done) is the final timeline.
    std::int64_t lastFrames = 0;
    std::size_t lastSegments = 0;
    // These plain variables are shared without a lock: the reader alone touches them while it
    // runs, and the main thread reads them after join().
    bool consistent = true;
    std::thread reader([&] {
        for (bool last = false; !last;) {
            // The flag is read before the views are taken. If it was already true, the writer had
            // finished and this pass sees the final state; reading it afterwards could end the
            // loop on an outdated view.
            last = done;
            const auto snapshot = timeline.takeSnapshot();
            consistent = consistent && snapshot.numFinalizedFrames >= lastFrames;
            lastFrames = snapshot.numFinalizedFrames;
            // Restarted on each pass, so the value left at the end counts the segments of the last
            // view alone.
            lastSegments = 0;
            for (const auto& [slot, speaker] : timeline.speakers()) {
                for (const auto& segment : speaker->finalizedSegments()) {
                    consistent = consistent && segment.startFrame < segment.endFrame;
                    ++lastSegments;
                }
            }
        }
    });
    for (int chunk = 0; chunk < 500; ++chunk) {
        // a is silent on every third chunk and b speaks on every fifth, so runs keep opening and
        // closing in both slots. The tentative frame swaps the two values, which makes tentative
        // segments come and go.
        const float a = chunk % 3 ? 0.9f : 0.1f, b = chunk % 5 ? 0.1f : 0.9f;
        timeline.addPredictions({a, b, a, b}, {b, a});
        if (chunk % 100 == 0) timeline.upsertSpeaker("reader's friend", 1);
    }
    // Has to come before done is set, or the reader's last pass could miss the segments that
    // finalizing adds.
    timeline.finalize();
    done = true;
    reader.join();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(lastFrames, timeline.numFinalizedFrames());
    std::size_t segments = 0;
    for (const auto& [slot, speaker] : timeline.speakers()) segments += speaker->finalizedSegments().size();
    // Without this, the comparison below would also hold for two empty timelines.
    EXPECT_GT(segments, 0u);
    EXPECT_EQ(lastSegments, segments);
}

}  // namespace
}  // namespace sonavox
