#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"
#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "platform/Events/ModifierFlag.hpp"
#include "tests/ParlantoCore/Delivery/DesktopFixture.hpp"

namespace parlanto::core {
namespace {

using platform::events::KeyEvent;
using platform::pasteboard::PasteboardItem;
using platform::pasteboard::stringType;
using testsupport::MemoryTextField;
namespace ModifierFlag = platform::events::ModifierFlag;

constexpr pid_t editor = 4242;
const char* const confirmedByValue = "Vollständiger Text im ursprünglichen Ziel bestätigt.";
const char* const notConfirmed =
    "Das Einfügen konnte nicht bestätigt werden. Prüfe das Textfeld, bevor du den Text erneut einfügst.";
// How long a delivery watches the previous clipboard after putting it back.
constexpr double restoreSettle = 0.3;
const char* const focusChanged =
    "Fokus, Auswahl oder Textfeld haben sich verändert. Text aus dem Wiederherstellungsfenster verwenden.";
const char* const notRestored = " Die vorherige Zwischenablage konnte nicht wiederhergestellt werden.";

// An editor in front whose field holds "Liebe Grüße" with the caret after "Liebe ", and a
// clipboard that holds what the user copied before.
struct DeliveryFixture : DesktopFixture {
    int field = desktop.addApplication(editor, "org.gnome.TextEditor",
                                       MemoryTextField{.text = "Liebe Grüße", .selection = {6, 0}});
    DeliveryCoordinator coordinator{access, board, time, time};

    DeliveryFixture() {
        PasteboardItem item;
        item.setString("vorher", stringType);
        board.takeOver({item});
    }
    std::optional<FocusSnapshot> target() { return FocusSnapshot::capture(access); }
    std::string clipboardText() { return board.stringForType(stringType).value_or("<none>"); }
    double slept() {
        const auto sleeps = time.sleeps();
        return std::accumulate(sleeps.begin(), sleeps.end(), 0.0);
    }
};

TEST(DeliveryCoordinator, PastesConfirmsAndRestoresTheClipboard) {
    DeliveryFixture f;
    const auto outcome = f.coordinator.deliver("schöne ", f.target());
    EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::confirmed, confirmedByValue, true}));
    EXPECT_EQ(f.desktop.field(f.field).text, "Liebe schöne Grüße");
    EXPECT_EQ(f.clipboardText(), "vorher");
    EXPECT_FALSE(ClipboardSnapshot::currentNonce(f.board));
    EXPECT_EQ(f.desktop.posted, (std::vector<KeyEvent>{{9, true, ModifierFlag::control}, {9, false, ModifierFlag::control}}));
}

// An editor's or a file manager's terminal panel is a terminal by its element's role alone: it
// gets the terminal's Control+Shift+V, where Control+V would reach the shell as a control character.
TEST(DeliveryCoordinator, ATerminalKnownByItsRoleAloneGetsTheTerminalsPasteKeystroke) {
    DeliveryFixture f;
    f.desktop.field(f.field).role = platform::accessibility::AXRole::terminal;
    EXPECT_EQ(f.coordinator.deliver("ls ", f.target()).status, DeliveryStatus::confirmed);
    const auto controlShift = ModifierFlag::control | ModifierFlag::shift;
    EXPECT_EQ(f.desktop.posted, (std::vector<KeyEvent>{{9, true, controlShift}, {9, false, controlShift}}));
}

// Whatever text reaches it, the delivery pastes or sets no control character but the line break and
// the tab: a carriage return or an escape would act in the target instead of reading as text.
TEST(DeliveryCoordinator, InsertsNoControlCharacterButLineBreakAndTab) {
    const std::pair<std::string, std::string> cases[] = {
        {"und\r ", "und "},
        {"weiter\r\n; rm -rf temp\n", "weiter\n; rm -rf temp\n"},
        {"rot\x1b[31m\a\b\x7f\u0085\u009b ", "rot[31m "},
        {std::string("eins\0\tzwei ", 11), "eins\tzwei "},
    };
    for (const auto& [dictated, inserted] : cases) {
        DeliveryFixture f;
        EXPECT_EQ(f.coordinator.deliver(dictated, f.target()).status, DeliveryStatus::confirmed) << inserted;
        EXPECT_EQ(f.desktop.field(f.field).text, "Liebe " + inserted + "Grüße");
        EXPECT_EQ(f.clipboardText(), "vorher");
    }
    DesktopFixture f;
    f.desktop.addApplication(editor, "com.apple.TextEdit",
                             MemoryTextField{.role = "AXTextArea", .text = "abc", .selection = {1, 1}, .selectedTextSettable = true});
    DeliveryCoordinator coordinator{f.access, f.board, f.time, f.time};
    EXPECT_EQ(coordinator.deliver("X\x1b]0;Y\r", FocusSnapshot::capture(f.access)).status, DeliveryStatus::confirmed);
    EXPECT_EQ(f.desktop.field(*f.desktop.focusedField()).text, "aX]0;Yc");
}

TEST(DeliveryCoordinator, RefusesBeforeTouchingAnything) {
    struct Case {
        const char* name;
        std::string text;
        bool withTarget;
        std::function<void(DeliveryFixture&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"empty text", "", true, [](auto&) {}, focusChanged},
        {"no target", "Text", false, [](auto&) {}, focusChanged},
        {"typed meanwhile", "Text", true, [](auto& f) { f.desktop.type("!"); }, focusChanged},
        {"no key events", "Text", true, [](auto& f) { f.desktop.eventsAvailable = false; },
         "Zwischenablage oder Ziel nicht sicher lesbar. Wiederherstellung verwenden."},
        {"clipboard unreadable", "Text", true, [](auto& f) { f.board.setItemsReadable(false); },
         "Zwischenablage oder Ziel nicht sicher lesbar. Wiederherstellung verwenden."},
    };
    for (const auto& c : cases) {
        DeliveryFixture f;
        const auto target = c.withTarget ? f.target() : std::nullopt;
        c.change(f);
        const auto outcome = f.coordinator.deliver(c.text, target);
        EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::notAttempted, c.reason, false})) << c.name;
        EXPECT_TRUE(f.desktop.posted.empty()) << c.name;
        EXPECT_EQ(f.board.writeCount(), 0) << c.name;
    }

    DeliveryFixture f;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(f.coordinator.deliver("Text", f.target(), stop.get_token()).reason, "Diktat verworfen");
}

TEST(DeliveryCoordinator, WaitsForModifiersToBeReleased) {
    DeliveryFixture briefly;
    briefly.desktop.holdModifiers(ModifierFlag::shift, briefly.time.now() + 0.3);
    EXPECT_EQ(briefly.coordinator.deliver("schöne ", briefly.target()).status, DeliveryStatus::confirmed);
    EXPECT_NEAR(briefly.slept(), 0.3 + restoreSettle, 0.021);

    DeliveryFixture held;
    held.desktop.holdModifiers(ModifierFlag::option, held.time.now() + 2);
    const auto outcome = held.coordinator.deliver("schöne ", held.target());
    EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::notAttempted,
                                        "Tastenkürzel noch gehalten; Text bitte aus dem Ergebnisfenster kopieren.", false}));
    EXPECT_NEAR(held.slept(), 1.5, 0.021);
    EXPECT_EQ(held.board.writeCount(), 0);
}

TEST(DeliveryCoordinator, SetsTheSelectedTextDirectlyOnlyInTheKnownEditor) {
    DesktopFixture f;
    f.desktop.addApplication(editor, "com.apple.TextEdit",
                             MemoryTextField{.role = "AXTextArea", .text = "abc", .selection = {1, 1}, .selectedTextSettable = true});
    DeliveryCoordinator coordinator{f.access, f.board, f.time, f.time};
    EXPECT_EQ(coordinator.deliver("XY", FocusSnapshot::capture(f.access)).status, DeliveryStatus::confirmed);
    EXPECT_EQ(f.desktop.field(*f.desktop.focusedField()).text, "aXYc");
    EXPECT_EQ(f.board.writeCount(), 0);
    EXPECT_TRUE(f.desktop.posted.empty());

    EXPECT_TRUE(DeliveryCoordinator::usesDirectSelection("com.apple.TextEdit", "AXTextField"));
    EXPECT_FALSE(DeliveryCoordinator::usesDirectSelection("com.apple.TextEdit", "AXComboBox"));
    EXPECT_FALSE(DeliveryCoordinator::usesDirectSelection("com.apple.TextEdit", std::nullopt));
    EXPECT_FALSE(DeliveryCoordinator::usesDirectSelection(std::nullopt, "AXTextArea"));
    EXPECT_FALSE(DeliveryCoordinator::usesDirectSelection("org.gnome.TextEditor", "AXTextArea"));
}

TEST(DeliveryCoordinator, ConfirmsWhatTheFieldShowsInItsOwnForm) {
    DeliveryFixture f;
    f.desktop.field(f.field).selection = {11, 0};
    f.desktop.onPaste = [&] { f.desktop.type("Zeile eins\r\nZeile\u00A0zwei\n"); };
    const auto outcome = f.coordinator.deliver("Zeile eins\nZeile zwei", f.target());
    EXPECT_EQ(outcome.status, DeliveryStatus::confirmed);
}

TEST(DeliveryCoordinator, ReportsUncertaintyAfterTheKeystrokeWithoutRetrying) {
    // The paste does nothing: the target never reads the clipboard, which keeps the dictation
    // once the target has had 10 s to read it. The user's copy is lost, and the outcome says so.
    DeliveryFixture nothing;
    nothing.desktop.onPaste = [] {};
    const auto unread = nothing.coordinator.deliver("schöne ", nothing.target());
    EXPECT_EQ(unread, (DeliveryOutcome{DeliveryStatus::uncertain, std::string(notConfirmed) + notRestored, true,
                                       PreviousClipboard::notRestored}));
    EXPECT_TRUE(unread.shouldShowRecovery());
    EXPECT_NEAR(nothing.slept(), 10, 1e-6);
    EXPECT_EQ(nothing.desktop.pastes, 1);
    EXPECT_EQ(nothing.clipboardText(), "schöne ");
    EXPECT_FALSE(nothing.coordinator.restored());
    // An empty clipboard before loses nothing.
    DeliveryFixture empty;
    empty.board.takeOver({});
    empty.desktop.onPaste = [] {};
    EXPECT_EQ(empty.coordinator.deliver("schöne ", empty.target()),
              (DeliveryOutcome{DeliveryStatus::uncertain, notConfirmed, true}));

    // A line break alone that never arrives is not taken for a confirmed insertion.
    DeliveryFixture lineBreak;
    lineBreak.desktop.field(lineBreak.field).selection = {11, 0};
    lineBreak.desktop.onPaste = [] {};
    EXPECT_EQ(lineBreak.coordinator.deliver("\n", lineBreak.target()).status, DeliveryStatus::uncertain);

    // The user switches to another application during verification and stays there.
    DeliveryFixture switched;
    switched.desktop.onPaste = [&] {
        switched.desktop.pasteIntoFocusedField();
        switched.desktop.addApplication(7, "org.gnome.Terminal");
    };
    EXPECT_EQ(switched.coordinator.deliver("schöne ", switched.target()),
              (DeliveryOutcome{DeliveryStatus::uncertain,
                               "Fokus während der Zustellung verändert. Keine automatische Wiederholung.", true}));
}

// A field that cannot be read gets the dictation through its application's paste keystroke, never
// confirmed, unless it answers by the time of the delivery; an application whose keys paste no
// clipboard gets nothing.
TEST(DeliveryCoordinator, PastesIntoAnUnreadableFieldWithItsApplicationsKeystrokeAndLeavesItUnconfirmed) {
    using platform::workspace::PasteKeystroke;
    const char* const unreadable =
        "Textfeld nicht lesbar; das Einfügen konnte nicht bestätigt werden. Prüfe das Textfeld, bevor du den Text "
        "erneut einfügst.";
    struct Case {
        PasteKeystroke keystroke;
        std::vector<KeyEvent> posted;
        DeliveryOutcome outcome;
    };
    const auto controlShift = ModifierFlag::control | ModifierFlag::shift;
    const auto controlAlt = ModifierFlag::control | ModifierFlag::option;
    const Case cases[] = {
        {PasteKeystroke::controlV,
         {{9, true, ModifierFlag::control}, {9, false, ModifierFlag::control}},
         {DeliveryStatus::uncertain, unreadable, true}},
        {PasteKeystroke::controlShiftV, {{9, true, controlShift}, {9, false, controlShift}}, {DeliveryStatus::uncertain, unreadable, true}},
        {PasteKeystroke::controlAltV, {{9, true, controlAlt}, {9, false, controlAlt}}, {DeliveryStatus::uncertain, unreadable, true}},
        {PasteKeystroke::none,
         {},
         {DeliveryStatus::notAttempted,
          "Textfeld nicht lesbar und kein Einfügen per Tastenkürzel möglich. Text aus dem Wiederherstellungsfenster "
          "verwenden."}},
    };
    for (const auto& c : cases) {
        DeliveryFixture f;
        f.desktop.field(f.field).valueReadable = false;
        f.desktop.field(f.field).rangeTextReadable = false;
        f.desktop.setPasteKeystroke(editor, c.keystroke);
        const auto target = f.target();
        ASSERT_TRUE(target && !target->readable);
        EXPECT_EQ(f.coordinator.deliver("schöne ", target), c.outcome);
        EXPECT_EQ(f.desktop.posted, c.posted);
        // The target read the dictation at once: the previous clipboard is back.
        EXPECT_EQ(f.clipboardText(), "vorher");
    }

    // A field that answers by the time of the delivery is confirmed as it is then.
    DeliveryFixture late;
    late.desktop.field(late.field).valueReadable = false;
    late.desktop.field(late.field).rangeTextReadable = false;
    const auto early = late.target();
    late.desktop.field(late.field).valueReadable = true;
    late.desktop.field(late.field).rangeTextReadable = true;
    EXPECT_EQ(late.coordinator.deliver("schöne ", early), (DeliveryOutcome{DeliveryStatus::confirmed, confirmedByValue, true}));
    EXPECT_EQ(late.desktop.field(late.field).text, "Liebe schöne Grüße");

    // Another window in front meanwhile: nothing is sent.
    DeliveryFixture moved;
    moved.desktop.field(moved.field).valueReadable = false;
    moved.desktop.field(moved.field).rangeTextReadable = false;
    const auto target = moved.target();
    moved.desktop.openWindow(editor, {.valueReadable = false, .rangeTextReadable = false});
    EXPECT_EQ(moved.coordinator.deliver("schöne ", target), (DeliveryOutcome{DeliveryStatus::notAttempted, focusChanged}));
    EXPECT_TRUE(moved.desktop.posted.empty());
}

// The focus moves within the target's window before the delivery, from a field that cannot be read
// (its answer checked as for a text field) to a terminal panel: the panel gets the dictation only as
// checked for a terminal, with the terminal's paste keystroke, and without such a text nothing. Moved
// to another field, or from a terminal, the text goes as it is.
TEST(DeliveryCoordinator, AFocusMovedToATerminalOfTheWindowGetsOnlyTheTextCheckedForOne) {
    namespace AXRole = platform::accessibility::AXRole;
    const std::string formatted = "Git status\nrm temp\nordner";
    const std::string forTerminal = "git status rm temp ordner";
    const auto control = ModifierFlag::control;
    const auto controlShift = ModifierFlag::control | ModifierFlag::shift;
    struct Case {
        const char* name;
        std::string pressedRole, movedRole;
        bool movedReadable;
        bool givesTerminalText;
        DeliveryStatus status;
        std::string inserted;
        std::vector<KeyEvent> posted;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"to a terminal panel that shows its text", AXRole::textField, AXRole::terminal, true, true,
              DeliveryStatus::confirmed, forTerminal, {{9, true, controlShift}, {9, false, controlShift}}},
             {"to a terminal panel that shows nothing", AXRole::textField, AXRole::terminal, false, true,
              DeliveryStatus::uncertain, forTerminal, {{9, true, controlShift}, {9, false, controlShift}}},
             {"to a terminal panel, no text checked for one", AXRole::textField, AXRole::terminal, true, false,
              DeliveryStatus::notAttempted, "", {}},
             {"to another field", AXRole::textField, AXRole::textArea, true, true, DeliveryStatus::confirmed,
              formatted, {{9, true, control}, {9, false, control}}},
             {"from a terminal panel to a field", AXRole::terminal, AXRole::textArea, true, false,
              DeliveryStatus::confirmed, formatted, {{9, true, control}, {9, false, control}}},
         }) {
        SCOPED_TRACE(c.name);
        DeliveryFixture f;
        f.desktop.field(f.field) = {.role = c.pressedRole, .valueReadable = false, .rangeTextReadable = false};
        const auto target = f.target();
        ASSERT_TRUE(target && !target->readable);
        const auto moved = f.desktop.addField(
            editor, {.role = c.movedRole, .valueReadable = c.movedReadable, .rangeTextReadable = c.movedReadable});
        f.desktop.focusField(editor, moved);

        DeliveryCoordinator::ForTerminal checked;
        if (c.givesTerminalText) checked = [&] { return forTerminal; };
        const auto outcome = f.coordinator.deliver(formatted, target, {}, checked);

        EXPECT_EQ(outcome.status, c.status) << outcome.reason;
        EXPECT_EQ(f.desktop.field(moved).text, c.inserted);
        EXPECT_EQ(f.desktop.posted, c.posted);
        EXPECT_EQ(f.clipboardText(), "vorher");
    }
}

// A busy desktop: the target stops answering for a while (as a process stopped for a moment does)
// at one of the checks. Its focus is read again until it answers, and the dictation arrives
// confirmed; a look that went unanswered is never taken for a change.
TEST(DeliveryCoordinator, ATargetThatAnswersLateIsReadAgainAndConfirmed) {
    struct Case {
        const char* name;
        // The target stops answering for three seconds at the first read after this holds.
        std::function<bool(DeliveryFixture&, bool clipboardRead)> from;
    };
    const Case cases[] = {
        {"before the delivery", [](auto&, bool) { return true; }},
        {"once the clipboard was read", [](auto&, bool clipboardRead) { return clipboardRead; }},
        {"once the dictation was written", [](auto& f, bool) { return f.board.writeCount() > 0; }},
        {"once the paste was sent", [](auto& f, bool) { return f.desktop.pastes > 0; }},
    };
    for (const auto& c : cases) {
        DeliveryFixture f;
        const auto target = f.target();
        bool clipboardRead = false;
        f.board.onNextAccess([&] { clipboardRead = true; });
        std::optional<double> stoppedAt;
        f.desktop.answers = [&] {
            if (!stoppedAt && c.from(f, clipboardRead)) stoppedAt = f.time.now();
            return !stoppedAt || f.time.now() >= *stoppedAt + 3;
        };
        EXPECT_EQ(f.coordinator.deliver("schöne ", target), (DeliveryOutcome{DeliveryStatus::confirmed, confirmedByValue, true}))
            << c.name;
        EXPECT_TRUE(stoppedAt) << c.name;
        EXPECT_EQ(f.desktop.field(f.field).text, "Liebe schöne Grüße") << c.name;
        EXPECT_EQ(f.clipboardText(), "vorher") << c.name;
    }
}

// Only a change seen refuses as one; a target that stays unanswered is refused as unreadable,
// with nothing sent, whether it was readable when the dictation began or unanswered then too, and
// whichever check of the delivery it first leaves unanswered.
TEST(DeliveryCoordinator, ATargetThatStaysUnansweredIsRefusedAsUnreadableAndAChangeStillAsAChange) {
    const DeliveryOutcome unreadable{DeliveryStatus::notAttempted,
                                     "Zwischenablage oder Ziel nicht sicher lesbar. Wiederherstellung verwenden."};
    const double never = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool answeredAtStart;
        // Run after the target was captured, before the delivery.
        std::function<void(DeliveryFixture&)> meanwhile;
        // How long after it falls silent the target answers again.
        double silence;
        DeliveryOutcome outcome;
        // Asked at each read during the delivery: whether the target falls silent now (at the
        // delivery's first read when not given).
        std::function<bool(DeliveryFixture&, bool clipboardRead)> fallsSilent = {};
        bool dictationWritten = false;
    };
    const Case cases[] = {
        {"never answers again", true, [](auto&) {}, never, unreadable},
        {"unanswered from the start", false, [](auto&) {}, never, unreadable},
        {"typed, then busy for a moment", true, [](auto& f) { f.desktop.type("!"); }, 2,
         {DeliveryStatus::notAttempted, focusChanged}},
        {"another application in front", true, [](auto& f) { f.desktop.addApplication(7, "org.gnome.Terminal"); },
         never, {DeliveryStatus::notAttempted, focusChanged}},
        {"silent once the clipboard was read", true, [](auto&) {}, never, unreadable,
         [](auto&, bool clipboardRead) { return clipboardRead; }},
        {"silent once the dictation was written", true, [](auto&) {}, never, unreadable,
         [](auto& f, bool) { return f.board.writeCount() > 0; }, true},
    };
    for (const auto& c : cases) {
        DeliveryFixture f;
        bool delivering = false;
        bool answering = c.answeredAtStart;
        double answersAgainAt = never;
        bool clipboardRead = false;
        f.desktop.answers = [&] {
            if (delivering && answering && (!c.fallsSilent || c.fallsSilent(f, clipboardRead))) {
                answering = false;
                answersAgainAt = f.time.now() + c.silence;
            }
            return answering || f.time.now() >= answersAgainAt;
        };
        const auto target = f.target();
        ASSERT_TRUE(target) << c.name;
        EXPECT_EQ(target->readable, c.answeredAtStart) << c.name;
        EXPECT_EQ(target->answered, c.answeredAtStart) << c.name;
        c.meanwhile(f);
        f.board.onNextAccess([&] { clipboardRead = true; });
        delivering = true;
        const double started = f.time.now();
        EXPECT_EQ(f.coordinator.deliver("schöne ", target), c.outcome) << c.name;
        EXPECT_TRUE(f.desktop.posted.empty()) << c.name;
        EXPECT_EQ(f.board.writeCount() > 0, c.dictationWritten) << c.name;
        EXPECT_EQ(f.clipboardText(), "vorher") << c.name;
        EXPECT_LT(f.time.now() - started, 7) << c.name;
    }

    // Unanswered when the dictation began, answering by its delivery: confirmed as it is then.
    DeliveryFixture late;
    bool answering = false;
    late.desktop.answers = [&] { return answering; };
    const auto early = late.target();
    answering = true;
    EXPECT_EQ(late.coordinator.deliver("schöne ", early), (DeliveryOutcome{DeliveryStatus::confirmed, confirmedByValue, true}));
}

// The previous clipboard comes back once the target has read the dictation, however late within
// the wait; never before, so a slow target does not paste what the user copied earlier.
TEST(DeliveryCoordinator, RestoresOnlyAfterTheTargetReadTheDictation) {
    // Read during the paste, though the field cannot show it.
    DeliveryFixture read;
    std::optional<std::string> pasted;
    read.desktop.onPaste = [&] { pasted = read.board.fetch(stringType); };
    EXPECT_EQ(read.coordinator.deliver("schöne ", read.target()).status, DeliveryStatus::uncertain);
    EXPECT_EQ(pasted, "schöne ");
    EXPECT_NEAR(read.slept(), 1.5 + restoreSettle, 1e-9);
    EXPECT_EQ(read.clipboardText(), "vorher");

    // Read only after the field was watched: the dictation was still there to read.
    DeliveryFixture late;
    late.desktop.onPaste = [&] {
        late.board.onNextAccess([&] { pasted = late.board.fetch(stringType); });
    };
    pasted.reset();
    EXPECT_EQ(late.coordinator.deliver("schöne ", late.target()).status, DeliveryStatus::uncertain);
    EXPECT_EQ(pasted, "schöne ");
    EXPECT_EQ(late.clipboardText(), "vorher");

    // A stop while waiting leaves the unread dictation on the clipboard.
    DeliveryFixture stopped;
    std::stop_source stop;
    stopped.desktop.onPaste = [&] { stopped.board.onNextAccess([&] { stop.request_stop(); }); };
    EXPECT_EQ(stopped.coordinator.deliver("schöne ", stopped.target(), stop.get_token()).status, DeliveryStatus::uncertain);
    EXPECT_EQ(stopped.clipboardText(), "schöne ");
}

TEST(DeliveryCoordinator, DeliversOverAClipboardTooLargeToKeepAndSaysItIsLost) {
    DeliveryFixture f;
    PasteboardItem image;
    image.setData(std::string(ClipboardSnapshot::maximumBytes + 1, 'p'), "image/png");
    f.board.takeOver({image});
    const auto outcome = f.coordinator.deliver("schöne ", f.target());
    EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::confirmed,
                                        std::string(confirmedByValue) +
                                            " Die vorherige Zwischenablage war zu groß und konnte nicht erhalten werden.",
                                        true, PreviousClipboard::tooLarge}));
    EXPECT_EQ(f.desktop.field(f.field).text, "Liebe schöne Grüße");
    EXPECT_EQ(f.clipboardText(), "schöne ");
}

TEST(DeliveryCoordinator, LeavesAnotherWritersClipboardInPlace) {
    DeliveryFixture f;
    f.desktop.onPaste = [&] {
        f.desktop.pasteIntoFocusedField();
        PasteboardItem item;
        item.setString("von anderswo", stringType);
        f.board.takeOver({item});
    };
    EXPECT_EQ(f.coordinator.deliver("schöne ", f.target()).status, DeliveryStatus::confirmed);
    EXPECT_EQ(f.clipboardText(), "von anderswo");
}

// Another program answers the writes of this application's by taking the clipboard: one that keeps
// the clipboard's content, one that takes it again with the dictation (as a manager answers an empty
// clipboard with its last item) or with a text of its own. The dictation is pasted where the
// clipboard holds exactly it and refused where it holds anything else; the previous clipboard comes
// back, put back once more over a copy of the dictation, never over another text, or the outcome
// says it did not.
TEST(DeliveryCoordinator, AProgramThatTakesTheClipboardAfterAWrite) {
    const std::string dictation = "schöne ";
    const std::string own = "eigener Text";
    const std::string restored = std::string(confirmedByValue) +
                                 " Die vorherige Zwischenablage konnte nicht wiederhergestellt werden.";
    struct Case {
        const char* name;
        // What it takes the clipboard with after this application's write number `write` (0 is the
        // dictation's) of `written`; none: nothing.
        std::function<std::optional<std::string>(int write, const std::string& written)> takes;
        DeliveryOutcome outcome;
        std::string field;
        std::string clipboard;
        // The clipboard's text before the delivery; none: empty.
        std::optional<std::string> before = "vorher";
    };
    const Case cases[] = {
        {"keeps every copy", [](int, const std::string& written) { return written; },
         {DeliveryStatus::confirmed, confirmedByValue, true}, "Liebe schöne Grüße", "vorher"},
        {"takes the dictation again after the restore",
         [&](int write, const std::string&) { return write == 1 ? std::optional(dictation) : std::nullopt; },
         {DeliveryStatus::confirmed, confirmedByValue, true}, "Liebe schöne Grüße", "vorher"},
        {"takes the dictation again after every restore",
         [&](int write, const std::string&) { return write > 0 ? std::optional(dictation) : std::nullopt; },
         {DeliveryStatus::confirmed, restored, true, PreviousClipboard::notRestored}, "Liebe schöne Grüße", dictation},
        {"takes its own text after the restore",
         [&](int write, const std::string&) { return write == 1 ? std::optional(own) : std::nullopt; },
         {DeliveryStatus::confirmed, restored, true, PreviousClipboard::notRestored}, "Liebe schöne Grüße", own},
        {"takes its own text after the dictation's write",
         [&](int write, const std::string&) { return write == 0 ? std::optional(own) : std::nullopt; },
         {DeliveryStatus::notAttempted,
          std::string("Ein anderes Programm hat die Zwischenablage vor dem Einfügen übernommen. Text aus dem "
                      "Wiederherstellungsfenster verwenden.") + notRestored,
          false, PreviousClipboard::notRestored},
         "Liebe Grüße", own},
        {"takes the previous text back after the dictation's write",
         [&](int write, const std::string&) { return write == 0 ? std::optional<std::string>("vorher") : std::nullopt; },
         {DeliveryStatus::notAttempted,
          "Ein anderes Programm hat die Zwischenablage vor dem Einfügen übernommen. Text aus dem "
          "Wiederherstellungsfenster verwenden."},
         "Liebe Grüße", "vorher"},
        {"refills an emptied clipboard with its last item",
         [&](int, const std::string& written) { return written.empty() ? std::optional(dictation) : std::nullopt; },
         {DeliveryStatus::confirmed, confirmedByValue, true}, "Liebe schöne Grüße", dictation, std::nullopt},
    };
    for (const auto& c : cases) {
        DeliveryFixture f;
        if (!c.before) f.board.takeOver({});
        int writes = 0;
        f.board.onReplaced([&](const std::vector<PasteboardItem>& items) {
            const auto written = items.empty() ? std::nullopt : items.front().dataForType(stringType);
            if (const auto taken = c.takes(writes++, written.value_or(""))) {
                PasteboardItem item;
                item.setString(*taken, stringType);
                f.board.takeOver({item});
            }
        });
        EXPECT_EQ(f.coordinator.deliver(dictation, f.target()), c.outcome) << c.name;
        EXPECT_EQ(f.desktop.field(f.field).text, c.field) << c.name;
        EXPECT_EQ(f.clipboardText(), c.clipboard) << c.name;
    }
}

// A client of the desktop, numbered as its window is, that takes the clipboard or selects text.
struct Take {
    std::uint64_t client;
    std::string text;
    bool selects = false;
    // The person works in the client's application as it acts.
    bool inFront = false;
    // Seconds that pass before it acts.
    double after = 0;
};

// Runs one group of takes each time the watch waits for the desktop's next report, as other programs
// that act between its looks do; the desktop reports no more once they are done.
void takeInTurn(DeliveryFixture& f, std::vector<std::vector<Take>> steps) {
    f.board.onFollowersWaiting([&f, steps = std::move(steps), next = std::make_shared<std::size_t>(0)] {
        if (*next == steps.size()) return false;
        for (const auto& take : steps[*next]) {
            f.time.advance(take.after);
            if (take.inFront) f.board.focus(take.client);
            if (take.selects) {
                f.board.select(take.text, take.client);
                continue;
            }
            PasteboardItem item;
            item.setString(take.text, stringType);
            f.board.takeOver({item}, take.client);
        }
        ++*next;
        return true;
    });
}

// After the outcome the clipboard is watched by the desktop's reports of who takes it: a program that
// takes it with the dictation again, however often, gets the previous clipboard put back, up to ten
// times, after which the outcome says that it was not restored. The person's own copy ends the watch
// and stays: the one their target or another window in front makes, however soon a manager takes it
// over, and the text they selected there that a manager copies to the clipboard within moments.
// Anything else on the clipboard ends the watch too and stays. A watch that gave up leaves what it
// watched to the next delivery.
TEST(DeliveryCoordinator, WatchesThePutBackClipboardAfterTheOutcome) {
    const std::string dictation = "schöne ";
    const DeliveryOutcome confirmed{DeliveryStatus::confirmed, confirmedByValue, true};
    constexpr std::uint64_t manager = 77;
    constexpr std::uint64_t editor = 78;
    struct Case {
        const char* name;
        // Given the target's client.
        std::function<std::vector<std::vector<Take>>(std::uint64_t)> steps;
        DeliveryOutcome outcome;
        std::string clipboard;
    };
    const auto offers = [&](int count) {
        return std::vector<std::vector<Take>>(count, {{manager, dictation}});
    };
    const Case cases[] = {
        {"a manager offers the dictation again ten times", [&](auto) { return offers(10); }, confirmed, "vorher"},
        {"a manager offers it again eleven times",
         [&](auto) { return offers(11); },
         {DeliveryStatus::confirmed, std::string(confirmedByValue) + notRestored, true, PreviousClipboard::notRestored},
         dictation},
        {"the person copies the dictation in the target, a manager offers it later",
         [&](auto target) { return std::vector<std::vector<Take>>{{{target, dictation}}, {{manager, dictation}}}; },
         confirmed, dictation},
        {"the person copies the dictation in another window, a manager offers it later",
         [&](auto) {
             return std::vector<std::vector<Take>>{{{editor, dictation, false, true}}, {{manager, dictation}}};
         },
         confirmed, dictation},
        {"a manager takes the person's copy over at once",
         [&](auto target) { return std::vector<std::vector<Take>>{{{target, dictation}, {manager, dictation}}}; },
         confirmed, dictation},
        {"the person selects the dictation, a manager copies the selection",
         [&](auto target) {
             return std::vector<std::vector<Take>>{{{target, dictation, true}, {manager, dictation}}, {{manager, dictation}}};
         },
         confirmed, dictation},
        {"the person selects the dictation in another window, a manager copies the selection",
         [&](auto) {
             return std::vector<std::vector<Take>>{{{editor, dictation, true, true}, {manager, dictation}},
                                                   {{manager, dictation}}};
         },
         confirmed, dictation},
        {"the person selects the dictation, a manager copies the selection 0.3 s later",
         [&](auto target) {
             return std::vector<std::vector<Take>>{{{target, dictation, true}},
                                                   {{manager, dictation, false, false, 0.3}}};
         },
         confirmed, dictation},
        {"the person selects the dictation, a manager offers it again 0.4 s later",
         [&](auto target) {
             return std::vector<std::vector<Take>>{{{target, dictation, true}},
                                                   {{manager, dictation, false, false, 0.4}}};
         },
         confirmed, "vorher"},
        {"the person selects other text, a manager offers the dictation again",
         [&](auto target) { return std::vector<std::vector<Take>>{{{target, "Liebe", true}}, {{manager, dictation}}}; },
         confirmed, "vorher"},
        {"a manager keeps the previous clipboard, then offers the dictation again",
         [&](auto) { return std::vector<std::vector<Take>>{{{manager, "vorher"}}, {{manager, dictation}}}; },
         confirmed, "vorher"},
        {"another program takes it with its own text",
         [&](auto) { return std::vector<std::vector<Take>>{{{manager, "eigener Text"}}, {{manager, dictation}}}; },
         confirmed, "eigener Text"},
    };
    for (const auto& c : cases) {
        DeliveryFixture f;
        const auto target = f.target();
        const auto outcome = f.coordinator.deliver(dictation, target);
        ASSERT_EQ(outcome, confirmed) << c.name;
        ASSERT_TRUE(f.coordinator.restored()) << c.name;
        takeInTurn(f, c.steps(target->applicationWindow));
        const auto watched = f.coordinator.watchRestored(*f.coordinator.restored(), outcome, {});
        EXPECT_EQ(watched.outcome, c.outcome) << c.name;
        EXPECT_EQ(watched.unfinished.has_value(), c.outcome.previousClipboard == PreviousClipboard::notRestored)
            << c.name;
        EXPECT_EQ(f.clipboardText(), c.clipboard) << c.name;
    }

    // A put-back that cannot be written says so.
    DeliveryFixture failing;
    const auto delivered = failing.coordinator.deliver(dictation, failing.target());
    ASSERT_TRUE(failing.coordinator.restored());
    takeInTurn(failing, {{{manager, dictation}}});
    failing.board.failWrites(1);
    const auto unwritten = failing.coordinator.watchRestored(*failing.coordinator.restored(), delivered, {});
    EXPECT_EQ(unwritten.outcome.previousClipboard, PreviousClipboard::notRestored) << unwritten.outcome.reason;
    EXPECT_TRUE(unwritten.unfinished);

    // A stop ends the watch at once, unfinished.
    DeliveryFixture stopped;
    const auto outcome = stopped.coordinator.deliver(dictation, stopped.target());
    std::stop_source stop;
    stop.request_stop();
    const auto start = stopped.time.now();
    const auto watched = stopped.coordinator.watchRestored(*stopped.coordinator.restored(), outcome, stop.get_token());
    EXPECT_EQ(watched.outcome, outcome);
    ASSERT_TRUE(watched.unfinished);
    EXPECT_EQ(watched.unfinished->dictations, std::vector<std::string>{dictation});
    EXPECT_EQ(stopped.time.now(), start);
}

// The next delivery takes an unfinished watch over: a dictation of it offered again stands for the
// previous clipboard it kept, which comes back after the next dictation too, also where it is offered
// again just as the next delivery puts that clipboard back, and the next watch looks out for both
// dictations. Other content on the clipboard by then is the person's, kept as usual. A delivery
// refused before it writes leaves the watch as it was handed.
TEST(DeliveryCoordinator, TheNextDeliveryTakesAnUnfinishedWatchOver) {
    struct Case {
        const char* name;
        // On the clipboard when the next delivery starts; none: the previous clipboard.
        std::optional<std::string> found;
        std::string clipboard;
        std::vector<std::string> watched;
        // Another program takes the clipboard with this text as the next delivery puts it back.
        std::optional<std::string> offeredInPutBack = std::nullopt;
    };
    const Case cases[] = {
        {"the first dictation offered again", "schöne ", "vorher", {"schöne ", "liebe "}},
        {"the previous clipboard", std::nullopt, "vorher", {"schöne ", "liebe "}},
        {"a new copy", "neu kopiert", "neu kopiert", {"liebe "}},
        {"the first dictation offered in the put-back", std::nullopt, "vorher", {"schöne ", "liebe "}, "schöne "},
    };
    for (const auto& c : cases) {
        DeliveryFixture f;
        ASSERT_EQ(f.coordinator.deliver("schöne ", f.target()).status, DeliveryStatus::confirmed) << c.name;
        std::stop_source stop;
        stop.request_stop();
        const auto watched = f.coordinator.watchRestored(*f.coordinator.restored(), {}, stop.get_token());
        ASSERT_TRUE(watched.unfinished) << c.name;
        if (c.found) {
            PasteboardItem item;
            item.setString(*c.found, stringType);
            f.board.takeOver({item});
        }

        int writes = 0;
        f.board.onReplaced([&](const std::vector<PasteboardItem>&) {
            if (++writes != 2 || !c.offeredInPutBack) return;
            PasteboardItem item;
            item.setString(*c.offeredInPutBack, stringType);
            f.board.takeOver({item});
        });

        DeliveryCoordinator next{f.access, f.board, f.time, f.time};
        next.handOver(*watched.unfinished);
        const auto outcome = next.deliver("liebe ", f.target());

        EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << c.name << ": " << outcome.reason;
        EXPECT_EQ(outcome.previousClipboard, PreviousClipboard::kept) << c.name;
        EXPECT_EQ(f.desktop.field(f.field).text, "Liebe schöne liebe Grüße") << c.name;
        EXPECT_EQ(f.clipboardText(), c.clipboard) << c.name;
        ASSERT_TRUE(next.restored()) << c.name;
        EXPECT_EQ(next.restored()->dictations, c.watched) << c.name;
    }

    DeliveryFixture f;
    f.coordinator.deliver("schöne ", f.target());
    std::stop_source stop;
    stop.request_stop();
    const auto watched = f.coordinator.watchRestored(*f.coordinator.restored(), {}, stop.get_token());
    ASSERT_TRUE(watched.unfinished);
    DeliveryCoordinator refused{f.access, f.board, f.time, f.time};
    refused.handOver(*watched.unfinished);
    EXPECT_EQ(refused.deliver("liebe ", std::nullopt).status, DeliveryStatus::notAttempted);
    ASSERT_TRUE(refused.restored());
    EXPECT_EQ(refused.restored()->dictations, std::vector<std::string>{"schöne "});
}

TEST(DeliveryCoordinator, AFailedClipboardWriteLeavesThePreviousContent) {
    DeliveryFixture f;
    f.board.failWrites(1);
    EXPECT_EQ(f.coordinator.deliver("schöne ", f.target()),
              (DeliveryOutcome{DeliveryStatus::failed, "Zwischenablage konnte nicht geschrieben werden", false}));
    EXPECT_EQ(f.clipboardText(), "vorher");
    EXPECT_TRUE(f.desktop.posted.empty());
}

TEST(DeliveryCoordinator, PreflightClassifiesTheTarget) {
    const DeliveryOutcome refused{DeliveryStatus::notAttempted,
                                  "Ziel nicht sicher verifizierbar; Text steht zur Wiederherstellung bereit.", false};
    EXPECT_EQ(DeliveryCoordinator::preflight(true, true, true), refused);
    EXPECT_EQ(DeliveryCoordinator::preflight(false, false, true), refused);
    EXPECT_EQ(DeliveryCoordinator::preflight(true, false, false), refused);
    EXPECT_EQ(DeliveryCoordinator::preflight(true, false, true),
              (DeliveryOutcome{DeliveryStatus::uncertain, "Ziel geprüft; Zustellung muss noch bestätigt werden.", false}));
}

}  // namespace
}  // namespace parlanto::core
