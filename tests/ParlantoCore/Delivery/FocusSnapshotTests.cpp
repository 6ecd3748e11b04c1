/*
 * Checks how the focused target is captured before delivery and compared later, against an
 * in-memory desktop. A capture ends in one of three ways: no snapshot where nothing may be
 * delivered, an unreadable snapshot where the field cannot be read, or a readable one with text
 * and selection. The tests register an application, which also brings it to the front, take a
 * snapshot, change the desktop and compare again through the same access. The last test covers the
 * request for accessibility that goes out to other applications.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ParlantoCore/Delivery/FocusSnapshot.hpp"
#include "tests/ParlantoCore/Delivery/DesktopFixture.hpp"

namespace parlanto::core {
namespace {

using platform::accessibility::CFRange;
using platform::foundation::NSRange;
using testsupport::MemoryTextField;
namespace AXRole = platform::accessibility::AXRole;

// The process id under which the tests register the target application; other ids, such as 7 or
// editor + 1, stand for a different one.
constexpr pid_t editor = 4242;

TEST(FocusSnapshot, CapturesTheFocusedFieldAndAsksItsApplicationOnce) {
    DesktopFixture f;
    f.desktop.addApplication(editor, "org.gnome.TextEditor", MemoryTextField{.text = "Grüße 😀", .selection = {2, 3}});
    const auto snapshot = FocusSnapshot::capture(f.access);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->pid, editor);
    EXPECT_EQ(snapshot->bundleID, "org.gnome.TextEditor");
    EXPECT_EQ(snapshot->baseline, "Grüße 😀");
    EXPECT_EQ(snapshot->selection(), (NSRange{2, 3}));
    EXPECT_FALSE(snapshot->secure);
    EXPECT_TRUE(snapshot->window && snapshot->element);
    // This looks at the application a second time, so the single request expected below shows that
    // repeated looks do not ask again.
    EXPECT_TRUE(snapshot->isUnchanged(f.access));
    EXPECT_EQ(f.desktop.manualAccessibilityRequests, std::vector<pid_t>{editor});
}

TEST(FocusSnapshot, GivesNoSnapshotWhereNothingMayBeDeliveredAndAnUnreadableOneWhereTheFieldCannotBeRead) {
    struct Case {
        const char* name;
        // Runs after the application is registered and gets the stored field by reference, so a
        // case can spoil either the whole desktop or just the field.
        std::function<void(testsupport::InMemoryDesktop&, MemoryTextField&)> setUp;
        bool unreadable;
    };
    // The flag separates refusal from ignorance: false means that capture returns nothing at all,
    // true that it returns a snapshot marked unreadable. The two character count cases also hide
    // the value, because the text then has to come through its range, where the reported count
    // matters. A selection of {2, 2} ends at unit 4, past the three units of "abc".
    const Case cases[] = {
        {"not trusted", [](auto& d, auto&) { d.trusted = false; }, false},
        {"no application in front", [](auto& d, auto&) { d.activate(std::nullopt); }, false},
        {"password subrole", [](auto&, auto& field) { field.subrole = "AXSecureTextField"; }, false},
        {"password role", [](auto&, auto& field) { field.role = "AXSecureTextField"; }, false},
        {"secure keyboard input", [](auto& d, auto&) { d.secureInput = true; }, false},
        {"an application without accessibility", [](auto& d, auto&) { d.activate(editor + 1); }, true},
        {"no text at all",
         [](auto&, auto& field) {
             field.valueReadable = false;
             field.rangeTextReadable = false;
         },
         true},
        {"too many characters",
         [](auto&, auto& field) {
             field.valueReadable = false;
             field.reportedCharacterCount = 4'000'001;
         },
         true},
        {"negative character count",
         [](auto&, auto& field) {
             field.valueReadable = false;
             field.reportedCharacterCount = -1;
         },
         true},
        {"selection past the end", [](auto&, auto& field) { field.reportedSelection = CFRange{2, 2}; }, true},
        {"negative location", [](auto&, auto& field) { field.reportedSelection = CFRange{-1, 0}; }, true},
        {"negative length", [](auto&, auto& field) { field.reportedSelection = CFRange{1, -1}; }, true},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        // A fresh desktop for each case, since flags such as secure input would otherwise carry
        // over to the next one.
        const auto id = f.desktop.addApplication(editor, "org.gnome.TextEditor", MemoryTextField{.text = "abc"});
        c.setUp(f.desktop, f.desktop.field(id));
        const auto snapshot = FocusSnapshot::capture(f.access);
        if (!c.unreadable) {
            EXPECT_FALSE(snapshot) << c.name;
            continue;
        }
        ASSERT_TRUE(snapshot) << c.name;
        EXPECT_FALSE(snapshot->readable) << c.name;
        // An unreadable snapshot must not keep parts that were read before the failure, or a
        // caller could take them for a known field with known text.
        EXPECT_FALSE(snapshot->element || snapshot->window) << c.name;
        EXPECT_TRUE(snapshot->baseline.empty()) << c.name;
    }

    // This application's own window without a readable field is no target.
    DesktopFixture own;
    // The same unreadable field under a foreign identifier does give a snapshot, marked
    // unreadable; here the application's own identifier turns it into none.
    own.desktop.addApplication(editor, "com.tarvello.Parlanto", MemoryTextField{.valueReadable = false, .rangeTextReadable = false});
    EXPECT_FALSE(FocusSnapshot::capture(own.access));
}

// Text goes to a shell in a terminal emulator, and in a focused element that is a terminal (an
// editor's or a file manager's embedded one), whether or not their text can be read; such an
// element pastes as terminal emulators do. Where that cannot be told (a program no desktop entry
// describes, with a field that cannot be read; an application that leaves a read unanswered), an
// answer is checked as for a terminal.
TEST(FocusSnapshot, KnowsATerminalByItsApplicationOrItsFocusedElementAndTakesAnUntoldTargetForOne) {
    using platform::workspace::PasteKeystroke;
    struct Case {
        const char* name;
        bool terminalApplication;
        bool desktopEntry;
        std::string role;
        bool readable;
        bool answers;
        TextTarget target;
        PasteKeystroke keystroke;
    };
    const auto field = TextTarget::textField;
    const auto terminal = TextTarget::terminal;
    // The terminal emulator rows expect controlV because the in-memory desktop is told no other
    // keystroke for them. In this table only the role of the focused element changes it, to
    // controlShiftV.
    const auto controlV = PasteKeystroke::controlV;
    for (const auto& c : std::initializer_list<Case>{
             {"an editor's text field", false, true, AXRole::textArea, true, true, field, controlV},
             {"an application that shows nothing", false, true, AXRole::unknown, false, true, field, controlV},
             {"a program without an entry, with a field", false, false, AXRole::textField, true, true, field, controlV},
             {"a program without an entry that shows nothing", false, false, AXRole::unknown, false, true, terminal, controlV},
             {"an application that leaves a read unanswered", false, true, AXRole::textArea, false, false, terminal, controlV},
             {"a terminal emulator that shows its screen", true, true, AXRole::unknown, true, true, terminal, controlV},
             {"a terminal emulator that shows nothing", true, true, AXRole::unknown, false, true, terminal, controlV},
             {"a terminal element in an editor", false, true, AXRole::terminal, true, true, terminal,
              PasteKeystroke::controlShiftV},
             {"a terminal element without readable text", false, true, AXRole::terminal, false, true, terminal,
              PasteKeystroke::controlShiftV},
         }) {
        SCOPED_TRACE(c.name);
        DesktopFixture f;
        // Both ways to the text are switched together, because a field whose value is missing can
        // still be read through its range.
        f.desktop.addApplication(
            editor, "org.example.App",
            MemoryTextField{.role = c.role, .text = "ls", .valueReadable = c.readable, .rangeTextReadable = c.readable});
        if (c.terminalApplication) f.desktop.setTerminal(editor);
        if (!c.desktopEntry) f.desktop.setWithoutDesktopEntry(editor);
        // A callback that returns false leaves each read without an answer, which differs from a
        // field that answers but has no readable text: only the former clears the answered flag.
        if (!c.answers) f.desktop.answers = [] { return false; };
        const auto snapshot = FocusSnapshot::capture(f.access);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->readable, c.readable);
        EXPECT_EQ(snapshot->answered, c.answers);
        EXPECT_EQ(snapshot->textTarget, c.target);
        EXPECT_EQ(snapshot->pasteKeystroke, c.keystroke);
    }
}

TEST(FocusSnapshot, AnUnreadableTargetIsUnchangedWhileItsApplicationAndWindowStay) {
    DesktopFixture f;
    const auto id = f.desktop.addApplication(editor, "xterm", MemoryTextField{.valueReadable = false, .rangeTextReadable = false});
    // A keystroke set for the application must reach the snapshot as it is, even though the field
    // cannot be read.
    f.desktop.setPasteKeystroke(editor, platform::workspace::PasteKeystroke::none);
    const auto snapshot = FocusSnapshot::capture(f.access);
    ASSERT_TRUE(snapshot && !snapshot->readable);
    EXPECT_EQ(snapshot->pid, editor);
    EXPECT_EQ(snapshot->bundleID, "xterm");
    EXPECT_EQ(snapshot->pasteKeystroke, platform::workspace::PasteKeystroke::none);
    // There is no baseline to compare with, so typing cannot count as a change.
    f.desktop.type("ls");
    EXPECT_TRUE(snapshot->isUnchanged(f.access)) << "what it shows is unknown";
    f.desktop.field(id).valueReadable = true;
    EXPECT_TRUE(snapshot->isUnchanged(f.access)) << "a field that became readable is still that window";
    // The new window is as unreadable as the first and belongs to the same application, so only
    // the change of window can tell them apart.
    f.desktop.openWindow(editor, {.valueReadable = false, .rangeTextReadable = false});
    EXPECT_FALSE(snapshot->isUnchanged(f.access));
}

TEST(FocusSnapshot, ReadsTheWholeTextThroughTheRangeWhenTheValueIsMissing) {
    // The range may hand out its text plain or attributed; both must give the same baseline. The
    // application has no identifier here, which does not prevent a capture either.
    for (const bool attributed : {false, true}) {
        DesktopFixture f;
        f.desktop.addApplication(editor, std::nullopt,
                                 MemoryTextField{.text = "Straße",
                                                 .selection = {6, 0},
                                                 .valueReadable = false,
                                                 .rangeTextAttributed = attributed});
        const auto snapshot = FocusSnapshot::capture(f.access);
        ASSERT_TRUE(snapshot) << attributed;
        EXPECT_EQ(snapshot->baseline, "Straße");
    }
}

TEST(FocusSnapshot, IsUnchangedOnlyWhileApplicationWindowElementSelectionAndTextStay) {
    struct Case {
        const char* name;
        // Receives the id of the captured field, so a case can alter that field or put the focus
        // elsewhere.
        std::function<void(testsupport::InMemoryDesktop&, int field)> change;
    };
    // The other field, window and application show the same "abc" with the caret at 3, so equal
    // content must not hide a change of target. Secure input changes neither text nor focus, but a
    // target that may no longer receive text counts as changed too.
    const Case cases[] = {
        {"typed a character", [](auto& d, int) { d.type("x"); }},
        {"moved the caret", [](auto& d, int field) { d.field(field).selection = {0, 0}; }},
        {"selected the text", [](auto& d, int field) { d.field(field).selection = {0, 3}; }},
        {"other field of the window", [](auto& d, int) { d.focusField(editor, d.addField(editor, {.text = "abc", .selection = {3, 0}})); }},
        {"other window", [](auto& d, int) { d.openWindow(editor, {.text = "abc", .selection = {3, 0}}); }},
        {"other application",
         [](auto& d, int) { d.addApplication(7, "org.gnome.TextEditor", {.text = "abc", .selection = {3, 0}}); }},
        {"identifier gone", [](auto& d, int) { d.setBundleID(editor, std::nullopt); }},
        {"secure input", [](auto& d, int) { d.secureInput = true; }},
    };
    for (const auto& c : cases) {
        DesktopFixture f;
        const auto id = f.desktop.addApplication(editor, "org.gnome.TextEditor", {.text = "abc", .selection = {3, 0}});
        const auto snapshot = FocusSnapshot::capture(f.access);
        ASSERT_TRUE(snapshot);
        c.change(f.desktop, id);
        EXPECT_FALSE(snapshot->isUnchanged(f.access)) << c.name;
    }
}

// Whichever read of a capture the application leaves unanswered, the capture is unreadable and says
// so, never a snapshot of what was read until then; compared with an earlier snapshot it shows no
// change, while another application in front still does.
TEST(FocusSnapshot, AReadLeftUnansweredShowsNoChange) {
    DesktopFixture f;
    // Without a value the text is read through its range too.
    const auto id = f.desktop.addApplication(editor, "org.gnome.TextEditor", {.text = "abc", .selection = {3, 0}});
    // The second pass hides the value, which sends the capture down the path through the range,
    // with its own reads to leave unanswered.
    for (const bool valueReadable : {true, false}) {
        f.desktop.field(id).valueReadable = valueReadable;
        // Removes the callback left by the previous pass. It refers to a counter that no longer
        // exists, and the reference snapshot needs every read answered.
        f.desktop.answers = nullptr;
        const auto snapshot = FocusSnapshot::capture(f.access);
        ASSERT_TRUE(snapshot && snapshot->readable);
        // Counts the reads of one capture.
        int reads = 0;
        // The condition is true for each read, so this callback only counts and lets the capture
        // succeed.
        f.desktop.answers = [&] { return ++reads > 0; };
        ASSERT_TRUE(snapshot->isUnchanged(f.access));
        // Kept apart because the counter is reset before each of the captures below.
        const int readsOfACapture = reads;
        for (int unanswered = 1; unanswered <= readsOfACapture; ++unanswered) {
            SCOPED_TRACE("value readable " + std::to_string(valueReadable) + ", read " + std::to_string(unanswered));
            reads = 0;
            // Fails exactly one read: with unanswered at 2, the first read is answered, the second
            // is not, and later ones would be again.
            f.desktop.answers = [&] { return ++reads != unanswered; };
            const auto now = FocusSnapshot::capture(f.access);
            ASSERT_TRUE(now);
            EXPECT_FALSE(now->readable);
            EXPECT_FALSE(now->answered);
            // The counter must start over, or the comparison would begin past the chosen read and
            // find all its reads answered.
            reads = 0;
            EXPECT_EQ(snapshot->compare(f.access), FocusSnapshot::Comparison::unanswered);
        }
    }

    // As in the loop, the old callback must go before the next read, since the variables it refers
    // to are out of scope.
    f.desktop.answers = nullptr;
    const auto snapshot = FocusSnapshot::capture(f.access);
    f.desktop.addApplication(7, "org.gnome.Terminal");
    // With no read answered, the difference must come from which application is in front. That
    // outranks the missing answers, so the result is changed and not unanswered.
    f.desktop.answers = [] { return false; };
    EXPECT_EQ(snapshot->compare(f.access), FocusSnapshot::Comparison::changed);
}

TEST(WebAccessibility, AsksEveryOtherApplicationOnceEvenWhenTheWriteFails) {
    DesktopFixture f;
    // The request is recorded although the write fails, which lets the list below show that a
    // failure leads to no second attempt.
    f.desktop.manualAccessibilityFails = true;
    // Neither the application itself nor an absent one is asked.
    f.web.enable(platform::workspace::RunningApplication{10, "com.tarvello.Parlanto", {}});
    f.web.enable(std::nullopt);
    EXPECT_TRUE(f.desktop.manualAccessibilityRequests.empty());

    f.web.enable(platform::workspace::RunningApplication{11, "org.mozilla.firefox", {}});
    f.web.enable(platform::workspace::RunningApplication{11, "org.mozilla.firefox", {}});
    // A missing identifier is no obstacle while the own one is known, as the two then cannot be
    // the same.
    f.web.enable(platform::workspace::RunningApplication{12, std::nullopt, {}});
    EXPECT_EQ(f.desktop.manualAccessibilityRequests, (std::vector<pid_t>{11, 12}));

    // Once the own identifier is unknown as well, an application without one is left alone.
    // Process 14 is then not asked because the desktop is no longer trusted, so the list stays at
    // 11 and 12.
    f.desktop.ownBundleID.reset();
    f.web.enable(platform::workspace::RunningApplication{13, std::nullopt, {}});
    f.desktop.trusted = false;
    f.web.enable(platform::workspace::RunningApplication{14, "org.gnome.Nautilus", {}});
    EXPECT_EQ(f.desktop.manualAccessibilityRequests, (std::vector<pid_t>{11, 12}));
}

}  // namespace
}  // namespace parlanto::core
