/*
 * Drives the model's recovery window through fakes and checks its texts, its clipboard handling,
 * its place on the screen and its countdown. The fixture's tests put results into the model's
 * list, call showRecovery with a set of flags, and then read the title, footer and details from
 * the model, the presentations and frames from the fake window, and the contents from the fake
 * clipboard. The model must be wired to the window and launched first, which SetUp does. Time
 * moves when a test advances the fake loop. The table at the end calls RecoveryGeometry::place
 * directly and needs no model.
 */
#include <gtest/gtest.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"

namespace parlanto::app {
namespace {

// The order of the members matters: model is built from fakes.services(), so fakes must come
// before it, and model is destroyed before the window and the services.
class AppModelRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        model.recoveryWindow = &recovery;
        recovery.visible = false;
        // Passes a close of the window back to the model, which ends its countdown and the pill's
        // error in recoveryWindowDidClose.
        recovery.onClose = [this] { model.recoveryWindowDidClose(); };
        model.launch();
        fakes.loop.settle();
    }
    // The list runs from the newest to the oldest, so the result kept last has index 0.
    void keep(const core::DictationResult& result) {
        model.results.modify([&](auto& results) { results.insert(results.begin(), result); });
    }

    FakeServices fakes;
    FakeRecovery recovery;
    AppModel model{fakes.services()};
    // isComplete keeps its default here, which lets this text be copied automatically, unlike the
    // next one.
    core::DictationResult complete{.text = "Guten Morgen.", .original = "guten morgen"};
    core::DictationResult partial{.text = "Guten", .isComplete = false};
};

TEST_F(AppModelRecovery, AnAutomaticCopyCanBeUndone) {
    keep(complete);
    // As used in these tests, the first flag asks for an automatic copy, the second for a window
    // that closes by itself, the ID picks a result, the fourth reports a failure instead of a
    // result, and the last is the failure's title.
    model.showRecovery(true, true, std::nullopt, false, std::nullopt);
    EXPECT_EQ(fakes.clipboard.contents, "Guten Morgen.");
    // std::vector{false} has one element, so this also checks that the window was presented
    // exactly once.
    EXPECT_EQ(recovery.presentations, std::vector{false}) << "an automatic copy does not take the focus";
    EXPECT_TRUE(model.recoveryTransient.get());
    EXPECT_EQ(model.recoveryTitle(), "Kopiert");
    EXPECT_EQ(model.recoveryFooter(), "Mit Strg+V einfügen. Prüfe vorher das Zielfeld.");
    EXPECT_TRUE(model.recoveryHasCopy());

    model.undoRecoveryCopy();
    EXPECT_EQ(fakes.clipboard.contents, "vorher");
    EXPECT_EQ(model.recoveryTitle(), "Rückgängig");
    EXPECT_EQ(model.recoveryFooter(), "Mit Strg+V fügst du wieder den vorherigen Inhalt ein.");
    EXPECT_FALSE(model.recoveryCanUndo.get());
    // The first undo used up the saved contents. A second one must not restore anything, and says
    // that the clipboard has changed.
    model.undoRecoveryCopy();
    EXPECT_EQ(model.recoveryTitle(), "Zwischenablage geändert");
}

TEST_F(AppModelRecovery, AnIncompleteTextIsNeverCopiedByItself) {
    keep(partial);
    // The footer shows this reason until a copy by hand replaces it with a warning of its own, so
    // it is set before the window opens.
    model.recoveryReason.set("Dieses Ergebnis ist unvollständig und wird nicht automatisch eingefügt.");
    model.showRecovery(true, true, std::nullopt, false, std::nullopt);
    EXPECT_EQ(fakes.clipboard.contents, "vorher");
    EXPECT_EQ(model.recoveryTitle(), "Unvollständiger Text");
    EXPECT_EQ(model.recoveryFooter(), "Dieses Ergebnis ist unvollständig und wird nicht automatisch eingefügt.");
    model.copyResult(0);
    EXPECT_EQ(fakes.clipboard.contents, "Guten");
    EXPECT_EQ(model.recoveryFooter(), "Unvollständiger Teiltext. Vor dem Einfügen prüfen.");
}

TEST_F(AppModelRecovery, AnotherApplicationsCopyIsNoticedWithinATickAndKept) {
    keep(complete);
    model.showRecovery(true, true, std::nullopt, false, std::nullopt);
    fakes.clipboard.external("fremd");
    fakes.loop.advance(0.1);
    EXPECT_EQ(model.recoveryClipboardStatus.get(), "Zwischenablage geändert");
    EXPECT_EQ(model.recoveryTitle(), "Zwischenablage geändert");
    EXPECT_EQ(model.recoveryFooter(), "Deine neue Kopieraktion bleibt erhalten.");
    EXPECT_FALSE(model.recoveryCanUndo.get());
    EXPECT_FALSE(fakes.clipboard.saved) << "the saved clipboard is discarded";
    // The saved "vorher" is gone by now. An undo that still restored it would overwrite what the
    // person has just copied elsewhere.
    model.undoRecoveryCopy();
    EXPECT_EQ(fakes.clipboard.contents, "fremd");
}

TEST_F(AppModelRecovery, CopyProblemsAreShownAndNothingIsUndoable) {
    struct Case {
        RecoveryClipboard::CopyResult copy;
        const char* status;
        const char* footer;
    };
    const std::vector<Case> cases{
        {RecoveryClipboard::CopyResult::unavailable, "Zwischenablage unverändert",
         "Vorheriger Inhalt konnte nicht vollständig gesichert werden. Der Text bleibt im Menü Letzte Ergebnisse verfügbar."},
        {RecoveryClipboard::CopyResult::failed, "Kopieren nicht möglich",
         "Über das Zwischenablage-Symbol erneut versuchen. Der Text bleibt im Menü Letzte Ergebnisse verfügbar."},
    };
    keep(complete);
    // Both cases run on the same model, so the second also checks that the status left by the
    // first is replaced.
    for (const auto& c : cases) {
        fakes.clipboard.nextCopy = c.copy;
        model.showRecovery(true, true, std::nullopt, false, std::nullopt);
        EXPECT_EQ(model.recoveryClipboardStatus.get(), c.status);
        EXPECT_EQ(model.recoveryTitle(), "Nicht kopiert");
        EXPECT_EQ(model.recoveryFooter(), c.footer);
        EXPECT_FALSE(model.recoveryCanUndo.get());
        // The call asked for a window that closes by itself. A copy that did not work overrides
        // this.
        EXPECT_FALSE(model.recoveryTransient.get());
    }
}

TEST_F(AppModelRecovery, TheMenuReopensTheNewestResult) {
    keep(complete);
    // A failure is shown first so that openResults has a title to clear and a result to bring
    // back.
    model.showRecovery(false, false, std::nullopt, true, "Audio zu kurz");
    model.openResults();
    EXPECT_EQ(model.recoveryFailureTitle.get(), std::nullopt);
    EXPECT_EQ(model.recoveryResult()->id, complete.id);
    EXPECT_FALSE(model.recoveryTransient.get());
    // The failure came up without the focus, the menu's window with it. The extra parentheses keep
    // the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(recovery.presentations, (std::vector{false, true}));
}

TEST_F(AppModelRecovery, ShowingAnotherResultClearsTheClipboardState) {
    keep(complete);
    keep({.text = "Neuer Text."});
    model.showRecovery(true, true, std::nullopt, false, std::nullopt);
    ASSERT_EQ(model.recoveryTitle(), "Kopiert");
    // The second keep moved this result to index 1, so it is chosen by its ID. The copy made
    // before was of the other text and must not be offered for undo here.
    model.showRecovery(false, false, complete.id, false, std::nullopt);
    EXPECT_EQ(model.recoveryResult()->id, complete.id);
    EXPECT_EQ(model.recoveryClipboardStatus.get(), "");
    EXPECT_FALSE(model.recoveryHasCopy());
    EXPECT_EQ(model.recoveryTitle(), "Erkannter Text");
    EXPECT_EQ(model.recoveryDetails(), "Letzte Ergebnisse bleiben bis zum Beenden im Menü erreichbar.");
}

TEST_F(AppModelRecovery, AFailureReportShowsItsTitleAndReason) {
    keep(complete);
    model.recoveryReason.set("Mikrofonzugriff fehlt");
    recovery.lines = 20;
    model.showRecovery(false, false, std::nullopt, true, "Aufnahme nicht erkannt");
    EXPECT_FALSE(model.recoveryResult());
    EXPECT_EQ(model.recoveryTitle(), "Aufnahme nicht erkannt");
    EXPECT_EQ(model.recoveryFooter(), "Mikrofonzugriff fehlt");
    EXPECT_EQ(model.recoveryDetails(),
              "Mikrofonzugriff fehlt\n\nMikrofonzugriff fehlt\n\nLetzte Ergebnisse bleiben bis zum Beenden im Menü erreichbar.");
    EXPECT_EQ(model.recoveryTextHeight.get(), 160);
    ASSERT_FALSE(recovery.frames.empty());
    // 160 is the greatest height for a reason, and the rest of the window adds 64: 160 + 64 = 224.
    EXPECT_EQ(recovery.frames.back().height, 224);

    // Separate services and a model that was never launched have neither a result nor a failure
    // title, which leaves the general title.
    FakeServices empty;
    AppModel fresh{empty.services()};
    EXPECT_EQ(fresh.recoveryTitle(), "Diktat nicht verfügbar");
}

// The window goes to the pill's screen, wherever it stood before; without a pill, to the main screen.
TEST_F(AppModelRecovery, TheWindowStandsOnThePillsScreen) {
    keep(complete);
    FakePill pill;
    pill.screen = DesktopRect{1440, 0, 1920, 1080};
    pill.where = {2300, 1020, 200, 44};
    model.pill = &pill;
    model.showRecovery(false, true, std::nullopt, false, std::nullopt);
    ASSERT_FALSE(recovery.frames.empty());
    // The pill's centre is at 2300 + 100 = 2400, so a window 420 wide starts at 2400 - 210 = 2190.
    // Its bottom is 8 above the pill: 1020 - 8 - 88 = 924.
    EXPECT_EQ(recovery.frames.back(), (DesktopRect{2190, 924, 420, 88}));

    pill.screen = std::nullopt;
    pill.where = {600, 800, 200, 44};
    model.showRecovery(false, true, std::nullopt, false, std::nullopt);
    EXPECT_EQ(recovery.frames.back(), (DesktopRect{490, 704, 420, 88})) << "off every screen: the main screen";
}

TEST_F(AppModelRecovery, TheCountdownPausesUnderThePointerAndClosesTheWindow) {
    keep(complete);
    // Put the pill into an error so that the end of the test can see the close clear it.
    model.state.set(PillState::error);
    model.errorMessage.set("Fehler");
    model.showRecovery(false, true, std::nullopt, false, std::nullopt);
    fakes.loop.advance(2);
    // The countdown starts at 5 s, so 2 s later 3 s are left.
    EXPECT_NEAR(model.recoveryCountdownRemaining.get(), 3, 1e-9);
    model.hoverRecovery(true);
    EXPECT_TRUE(model.recoveryCountdownPaused.get());
    fakes.loop.advance(10);
    EXPECT_TRUE(recovery.visible);
    EXPECT_NEAR(model.recoveryCountdownRemaining.get(), 3, 1e-9);
    model.hoverRecovery(false);
    // 2.9 of the remaining 3 s keep the window open, and 0.2 s more pass the end. Neither check
    // falls on the exact moment of closing.
    fakes.loop.advance(2.9);
    EXPECT_TRUE(recovery.visible);
    fakes.loop.advance(0.2);
    EXPECT_FALSE(recovery.visible);
    // Closing returns the pill's error to the idle state.
    EXPECT_EQ(model.recoveryCountdownRemaining.get(), 0);
    EXPECT_FALSE(model.recoveryCountdown);
    // The fixture does not mark the models as installed, so the idle state is needsSetup and not
    // ready as in the session tests.
    EXPECT_EQ(model.state.get(), PillState::needsSetup);
    EXPECT_EQ(model.errorMessage.get(), std::nullopt);
    EXPECT_EQ(fakes.loop.activeTimers(), 1u) << "only the one-second refresh is left";

    // Opened while the pointer still rests there: paused from the start.
    model.hoverRecovery(true);
    model.showRecovery(false, true, std::nullopt, false, std::nullopt);
    EXPECT_TRUE(model.recoveryCountdownPaused.get());
    // 6 s are more than the whole countdown of 5 s, so a countdown that was running would have
    // closed the window.
    fakes.loop.advance(6);
    EXPECT_TRUE(recovery.visible);
}

TEST(RecoveryGeometry, HeightsAndPlacement) {
    const DesktopRect screen{0, 0, 1440, 900};
    const DesktopRect pill{620, 820, 200, 40};
    struct Case {
        const char* name;
        DesktopRect screen;
        std::optional<DesktopRect> pill;
        std::optional<double> text, reason;
        RecoveryGeometry expected;
        // The cause comes last and has a default, so the cases without one can leave it out.
        std::optional<double> cause = std::nullopt;
    };
    // Heights add up from 64 for the empty window. A text of 10.2 takes 22, giving 86, and a cause
    // of 20.4 above it takes another 31, giving 117. A text stops growing at 144 and a failure
    // reason at 160. With this pill the bottom edge stays at 812, 8 above it, while the top moves.
    // Sideways the window keeps 12 from the edges: at the right, 1440 - 12 - 420 = 1008. A screen
    // 400 wide leaves 400 - 24 = 376.
    const std::vector<Case> cases{
        {"no text", screen, pill, std::nullopt, std::nullopt, {{510, 748, 420, 64}, 0}},
        {"one line", screen, pill, 10.2, std::nullopt, {{510, 726, 420, 86}, 22}},
        {"long text", screen, pill, 1000, std::nullopt, {{510, 604, 420, 208}, 144}},
        {"long failure reason", screen, pill, 1000, 1000, {{510, 588, 420, 224}, 160}},
        {"short failure reason", screen, pill, std::nullopt, 12, {{510, 718, 420, 94}, 30}},
        {"a text with the cause above it", screen, pill, 10.2, std::nullopt, {{510, 695, 420, 117}, 22}, 20.4},
        {"a failure reason tells no cause", screen, pill, std::nullopt, 12, {{510, 718, 420, 94}, 30}, 20.4},
        {"no pill: bottom centre, 40 above the edge", screen, std::nullopt, std::nullopt, std::nullopt,
         {{510, 796, 420, 64}, 0}},
        {"pill at the right edge", screen, DesktopRect{1400, 820, 40, 40}, std::nullopt, std::nullopt,
         {{1008, 748, 420, 64}, 0}},
        {"pill at the left edge", screen, DesktopRect{0, 820, 40, 40}, std::nullopt, std::nullopt, {{12, 748, 420, 64}, 0}},
        {"pill at the top: 12 from the top", screen, DesktopRect{620, 10, 200, 40}, std::nullopt, std::nullopt,
         {{510, 12, 420, 64}, 0}},
        {"narrow screen", DesktopRect{0, 0, 400, 600}, std::nullopt, std::nullopt, std::nullopt, {{12, 496, 376, 64}, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(RecoveryGeometry::place(c.screen, c.pill, c.text, c.reason, c.cause), c.expected) << c.name;
}

}  // namespace
}  // namespace parlanto::app
