/*
 * Checks how the feedback on a practice dictation moves from recording, with or without a
 * processing phase, to its end. `begin` sets the current id and the later calls carry one: a call
 * with another id, or after the end, must change nothing, which the tests show by comparing the
 * whole object with an earlier copy. How a dictation ends depends on its text, on whether it is
 * complete, and on whether it was finished, failed or cancelled.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/PracticeSession/PracticeFeedback.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::UUID;
using Phase = PracticeFeedback::Phase;

DictationResult result(const std::string& text, bool complete) {
    return {.text = text, .original = text, .isComplete = complete};
}

TEST(PracticeFeedback, FinishDecidesByTextAndCompleteness) {
    struct Case {
        const char* name;
        DictationResult result;
        bool accepted;
        Phase phase;
        bool keepsResult;
        const char* message;
    };
    // `finish` returns true only for a complete text with something in it. The blank case is
    // marked complete and still fails without keeping a result, so blankness outweighs
    // completeness.
    const std::vector<Case> cases{
        {"complete", result("Hallo Welt.", true), true, Phase::recognized, true,
         "Dieser Text wurde erkannt. Er wurde nicht in eine andere App eingefügt."},
        {"incomplete", result("Hallo", false), false, Phase::partial, true,
         "Nur ein Teil wurde erkannt. Bitte wiederhole das Probediktat."},
        {"blank", result(" \n\t \n", true), false, Phase::failed, false,
         "Keine Sprache erkannt. Bitte sprich einen ganzen Satz und versuche es erneut."},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // Finishing straight from recording must end exactly as finishing after `processing` does.
        for (bool viaProcessing : {false, true}) {
            PracticeFeedback feedback;
            const UUID id;
            feedback.begin(id);
            if (viaProcessing) feedback.processing(id);
            EXPECT_EQ(feedback.finish(id, each.result), each.accepted);
            EXPECT_EQ(feedback.phase(), each.phase);
            EXPECT_EQ(feedback.message(), each.message);
            EXPECT_EQ(feedback.result().has_value(), each.keepsResult);
            EXPECT_FALSE(feedback.isActive());
            EXPECT_EQ(feedback.succeeded(), each.phase == Phase::recognized);
            // The dictation has ended: nothing more reaches it.
            const auto ended = feedback;
            feedback.cancel(id);
            feedback.fail(id, "später", std::nullopt);
            EXPECT_FALSE(feedback.finish(id, result("Noch einmal.", true)));
            EXPECT_EQ(feedback, ended);
        }
    }
}

TEST(PracticeFeedback, CallsForAnotherDictationChangeNothing) {
    PracticeFeedback feedback;
    // Both ids are default-constructed, and the test relies on their being different.
    const UUID current;
    const UUID other;
    feedback.begin(current);
    const auto started = feedback;
    feedback.processing(other);
    feedback.fail(other, "Fehler", std::nullopt);
    feedback.cancel(other);
    EXPECT_FALSE(feedback.finish(other, result("Hallo Welt.", true)));
    EXPECT_EQ(feedback, started);
    EXPECT_EQ(feedback.phase(), Phase::recording);

    // Before any `begin` there is no current dictation, so even a complete text is refused and the
    // object stays equal to a new one.
    PracticeFeedback idle;
    idle.processing(current);
    idle.cancel(current);
    EXPECT_FALSE(idle.finish(current, result("Hallo Welt.", true)));
    EXPECT_EQ(idle, PracticeFeedback());
}

TEST(PracticeFeedback, ProcessingOnlyFollowsRecordingAndCancelClearsTheResult) {
    PracticeFeedback feedback;
    const UUID id;
    feedback.begin(id);
    feedback.processing(id);
    const auto processing = feedback;
    // A repeated call during processing is ignored, and the dictation still counts as active.
    feedback.processing(id);
    EXPECT_EQ(feedback, processing);
    EXPECT_TRUE(feedback.isActive());

    feedback.cancel(id);
    EXPECT_EQ(feedback.phase(), Phase::cancelled);
    EXPECT_FALSE(feedback.result());
    EXPECT_EQ(feedback.message(), "Probediktat abgebrochen. Es wurde kein Text eingefügt.");

    // A new dictation starts afresh.
    const UUID next;
    // Starting again after a cancellation must also clear its message, or the old notice would
    // stand beside the new recording.
    feedback.begin(next);
    EXPECT_EQ(feedback.phase(), Phase::recording);
    EXPECT_EQ(feedback.message(), "");
}

TEST(PracticeFeedback, FailKeepsAPartialResult) {
    PracticeFeedback withPartial;
    const UUID id;
    withPartial.begin(id);
    // With a partial result the phase becomes partial instead of failed, but the message remains
    // the one passed in, not the text `finish` uses for incomplete results.
    withPartial.fail(id, "Abgebrochen", result("Hal", false));
    EXPECT_EQ(withPartial.phase(), Phase::partial);
    EXPECT_EQ(withPartial.result()->text, "Hal");
    EXPECT_EQ(withPartial.message(), "Abgebrochen");

    PracticeFeedback without;
    without.begin(id);
    without.fail(id, "Mikrofon fehlt", std::nullopt);
    EXPECT_EQ(without.phase(), Phase::failed);
    EXPECT_FALSE(without.result());
}

}  // namespace
}  // namespace parlanto::core
