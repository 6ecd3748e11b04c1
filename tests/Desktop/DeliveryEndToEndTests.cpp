#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "ParlantoCore/Delivery/AXAccess.hpp"
#include "ParlantoCore/Delivery/ClipboardRecovery.hpp"
#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"
#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Accessibility/AXAttribute.hpp"
#include "platform/Events/X11/X11Keyboard.hpp"
#include "platform/Pasteboard/Qt/QtPasteboard.hpp"
#include "platform/Workspace/X11/X11Workspace.hpp"
#include "tests/Desktop/ClipboardOwner.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace parlanto::core {
namespace {

using namespace std::chrono_literals;
using testsupport::DesktopSession;
using testsupport::SpawnedProcess;

// This process inside a private X11 session with the accessibility bus, as the application:
// a Qt event loop that serves the clipboard, and the real desktop backends.
class DeliveryEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const auto missing = DesktopSession::missingProgram(true)) {
            skipReason = *missing + " is not installed (packages xvfb, dbus, at-spi2-core)";
            return;
        }
        try {
            session = new DesktopSession(true);
        } catch (const std::exception& error) {
            startupError = error.what();
            return;
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "DesktopTests";
        static char* argv[] = {name, nullptr};
        application = new QGuiApplication(argc, argv);
        accessibility = new platform::accessibility::ATSPIAccessibility;
    }
    static void TearDownTestSuite() {
        delete accessibility;
        delete application;
        delete session;
    }

    void SetUp() override {
        if (!startupError.empty()) FAIL() << "the X11 session did not start: " << startupError;
        if (!session) GTEST_SKIP() << skipReason;
        desktop = std::make_unique<Desktop>();
    }

    // Runs the Qt event loop until `done` holds or `timeout` passes.
    static bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    SpawnedProcess launchTextField(std::vector<std::string> options) const {
        options.insert(options.begin(), DESKTOP_TEXT_FIELD);
        return session->launch(options, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb"});
    }

    // A terminal whose program is `cat` writing into `file` what reaches it, character by character,
    // with the terminal line's echo on: the terminal shows what it sends to the program.
    SpawnedProcess launchTerminal(const std::string& terminal, const std::filesystem::path& file,
                                  const std::vector<std::string>& options = {}) const {
        const auto home = scratch / "home";
        std::vector<std::string> arguments{*DesktopSession::program(terminal)};
        arguments.insert(arguments.end(), options.begin(), options.end());
        if (terminal == "xfce4-terminal") arguments.insert(arguments.end(), {"--disable-server", "-x"});
        else arguments.push_back("-e");
        arguments.insert(arguments.end(), {"sh", "-c", "stty -icanon; exec cat > " + file.string()});
        // Qt's on the accessibility bus, as every other toolkit's.
        return session->launch(arguments, {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                           "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    }

    // The environment of `program` on a fresh account, with the desktop's accessibility on; LibreOffice's
    // profile named outright, so that it shares no single-instance pipe with one another test runs.
    std::vector<std::string> freshAccount(const std::string& program) const {
        const auto home = scratch / ("home-" + program);
        return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
                "UserInstallation=file://" + (home / "libreoffice").string(),
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "SAL_USE_VCLPLUGIN=gtk3"};
    }

    // Gives the keyboard focus to a window of the process group `group` once one is shown, as a
    // person's click does in this session without a window manager; the process of that window,
    // none when no window was shown within `limit`.
    static std::optional<pid_t> focusWindowOf(pid_t group, std::chrono::milliseconds limit = 30s) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return std::nullopt;
        std::optional<pid_t> owner;
        const Atom processID = XInternAtom(display, "_NET_WM_PID", False);
        const bool focused = spinUntil([&] {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            bool found = false;
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
                for (unsigned i = 0; i < count && !found; ++i) {
                    Atom type = 0;
                    int format = 0;
                    unsigned long items = 0, after = 0;
                    unsigned char* data = nullptr;
                    XWindowAttributes attributes;
                    if (XGetWindowProperty(display, children[i], processID, 0, 1, False, XA_CARDINAL, &type, &format,
                                           &items, &after, &data) == Success &&
                        data && items == 1) {
                        const auto pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
                        if (getpgid(pid) == group && XGetWindowAttributes(display, children[i], &attributes) &&
                            attributes.map_state == IsViewable) {
                            XSetInputFocus(display, children[i], RevertToParent, CurrentTime);
                            XSync(display, False);
                            owner = pid;
                            found = true;
                        }
                    }
                    if (data) XFree(data);
                }
                if (children) XFree(children);
            }
            return found;
        }, limit);
        XCloseDisplay(display);
        return focused ? owner : std::nullopt;
    }

    // The target of `pid` once its window holds the focus, readable or not.
    std::optional<FocusSnapshot> targetOf(pid_t pid, bool readable) {
        std::optional<FocusSnapshot> snapshot;
        spinUntil([&] {
            snapshot = FocusSnapshot::capture(desktop->access);
            return snapshot && snapshot->pid == pid && snapshot->readable == readable;
        });
        return snapshot;
    }

    static std::string fileText(const std::filesystem::path& file) {
        std::ifstream input(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(input), {});
    }

    // The field of `pid` once it holds the focus with `text`. A capture its application left
    // unanswered has no text, not an empty one.
    std::optional<FocusSnapshot> focusedField(pid_t pid, const std::string& text) {
        std::optional<FocusSnapshot> snapshot;
        spinUntil([&] {
            snapshot = FocusSnapshot::capture(desktop->access);
            return snapshot && snapshot->pid == pid && snapshot->readable && snapshot->baseline == text;
        });
        return snapshot;
    }

    // The text of `field`, asked again while a busy desktop leaves the question unanswered.
    static std::optional<std::string> fieldText(const FocusSnapshot& field) {
        std::optional<std::string> text;
        spinUntil([&] {
            text = AXAccess::string(*field.element, platform::accessibility::AXAttribute::value);
            return text.has_value();
        });
        return text;
    }

    DeliveryOutcome deliverWhileServingTheClipboard(const std::string& text, const std::optional<FocusSnapshot>& target,
                                                    const DeliveryCoordinator::ForTerminal& forTerminal = {}) {
        DeliveryCoordinator coordinator(desktop->access, desktop->pasteboard);
        auto delivery = std::async(std::launch::async, [&] { return coordinator.deliver(text, target, {}, forTerminal); });
        EXPECT_TRUE(spinUntil([&] { return delivery.wait_for(0s) == std::future_status::ready; }));
        return delivery.get();
    }

    std::optional<std::string> clipboardText() { return desktop->pasteboard.stringForType(platform::pasteboard::stringType); }

    // The clipboard as another client reads it, served meanwhile by this thread's event loop.
    static std::optional<platform::pasteboard::BoundedItems> clipboardOfAnotherClient() {
        auto reading = std::async(std::launch::async, [] {
            const auto reader = platform::pasteboard::X11SelectionReader::open(2s, 20s);
            return reader ? std::optional(reader->read(ClipboardSnapshot::maximumBytes)) : std::nullopt;
        });
        EXPECT_TRUE(spinUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }));
        return reading.get();
    }

    // The field of `pid` as it is now: a case that went wrong may have changed it.
    std::optional<FocusSnapshot> asItIsNow(const FocusSnapshot& field, pid_t pid) {
        const auto text = fieldText(field);
        return text ? focusedField(pid, *text) : std::nullopt;
    }

    // Puts `text` on the clipboard, served by this process.
    void copy(const std::string& text) {
        platform::pasteboard::PasteboardItem item;
        item.setString(text, platform::pasteboard::stringType);
        ASSERT_TRUE(desktop->pasteboard.replaceContents({item}).written);
    }

    // Ten dictations into a field, each after the user copied a text of their own, beside another
    // program that watches the clipboard: each is inserted and confirmed, and the user's copy is on
    // the clipboard afterwards.
    void dictateTenTimesBeside(const std::string& program) {
        auto field = launchTextField({"--text", "Notiz:"});
        std::string expected = "Notiz:";
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(program + ", dictation " + std::to_string(round));
            const auto target = focusedField(field.pid(), expected);
            ASSERT_TRUE(target) << "the field never showed " << expected;
            const auto own = "eigene Kopie " + std::to_string(round) + " für Jürgen";
            const auto copier = copyElsewhere(own);
            // Moments pass before the person dictates, long enough for the program to answer the copy.
            spinUntil([] { return false; }, 300ms);
            ASSERT_EQ(clipboardText(), own);
            const auto word = " Wort " + std::to_string(round) + " – Grüße";

            const auto outcome = deliverWhileServingTheClipboard(word, target);

            EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
            EXPECT_EQ(outcome.previousClipboard, PreviousClipboard::kept) << outcome.reason;
            expected += word;
            EXPECT_EQ(fieldText(*target), expected);
            // A program that answers the restore takes the clipboard within moments.
            spinUntil([] { return false; }, 300ms);
            EXPECT_EQ(clipboardText(), own);
            if (fieldText(*target) != expected) return;
        }
    }

    // Starts `program` on a fresh account, with the services the bus starts for it (its settings,
    // its history) on that account too, and waits until it keeps the clipboard's content: a text
    // copied there is its to serve once the clipboard was emptied. One that takes `readySelection`
    // once it runs gets no copy before it took it.
    SpawnedProcess startClipboardManager(const std::string& program, const char* readySelection = nullptr) {
        const auto account = freshAccount(program);
        std::string variables = "dict:string:string:";
        for (auto variable : account) {
            if (!variable.starts_with("HOME=") && !variable.starts_with("XDG_")) continue;
            variable[variable.find('=')] = ',';
            variables += variable + ",";
        }
        variables.pop_back();
        auto update = session->launch({*DesktopSession::program("dbus-send"), "--session", "--print-reply",
                                       "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.UpdateActivationEnvironment", variables});
        EXPECT_EQ(update.wait(20s).value_or(-1), 0) << "the bus took no environment for " << program;
        auto manager = session->launch({*DesktopSession::program(program)}, account);
        // A manager that got a copy before it was ready may keep none after it.
        if (readySelection) {
            Display* display = XOpenDisplay(nullptr);
            const Atom selection = XInternAtom(display, readySelection, False);
            EXPECT_TRUE(spinUntil([&] { return XGetSelectionOwner(display, selection) != None; }, 20s))
                << program << " never took " << readySelection;
            XCloseDisplay(display);
            spinUntil([] { return false; }, 1s);
        }
        // Qt's own clipboard offers to hand its content over when it leaves, which a manager may wait
        // for instead of reading it: the probe is copied in another program, as a person's copies are.
        const bool keeping = spinUntil([&] {
            {
                const auto copier = copyElsewhere("Probe");
                // The manager reads the new owner's content within moments.
                spinUntil([] { return false; }, 500ms);
            }
            // Xfce's manager takes an owner-less clipboard a second or two later; a read meanwhile
            // may find it still empty.
            spinUntil([] { return false; }, 3s);
            return spinUntil([&] { return clipboardText() == "Probe"; }, 5s);
        }, 60s);
        EXPECT_TRUE(keeping) << program << " never kept the clipboard's content";
        return manager;
    }

    // Starts the clipboard watcher with `arguments` and waits until it watches; `lines`, when set, gets
    // the file it writes its lines to.
    SpawnedProcess startClipboardWatcher(const std::vector<std::string>& arguments,
                                         std::filesystem::path* lines = nullptr) {
        const auto log = scratch / ("watcher" + std::to_string(watchers++) + ".log");
        if (lines) *lines = log;
        std::vector<std::string> command{CLIPBOARD_WATCHER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto watcher = session->launch(command, {}, log.string());
        EXPECT_TRUE(spinUntil([&] { return fileText(log).starts_with("ready"); })) << "the watcher never started";
        return watcher;
    }

    // Puts `text` on the clipboard from another program, which serves it until another owner takes
    // the clipboard.
    SpawnedProcess copyElsewhere(const std::string& text) {
        auto copier = startClipboardWatcher({"--copy", text});
        EXPECT_TRUE(spinUntil([&] { return clipboardText() == text; })) << "the copy of " << text << " never arrived";
        return copier;
    }

    struct Desktop;

    // The person's copy, then a first dictation " eins" confirmed into `target` and its watch stopped
    // while it still watches, as a second dictation takes it over: what the watch hands on.
    std::optional<DeliveryCoordinator::Restored> firstDictationWatched(const std::optional<FocusSnapshot>& target);

    // A delivery and the watch after it on a worker, as the application runs them, while this thread's
    // event loop serves the clipboard; the watch is stopped, and waited for, at the latest when it goes.
    // After an outcome that says the previous clipboard is lost, nothing is watched, and what the
    // delivery left is what its watch leaves.
    class Watching {
    public:
        Watching(Desktop& desktop, const std::string& text, const std::optional<FocusSnapshot>& target,
                 std::optional<DeliveryCoordinator::Restored> earlier = std::nullopt)
            : coordinator_(desktop.access, desktop.pasteboard) {
            if (earlier) coordinator_.handOver(std::move(*earlier));
            auto delivered = std::make_shared<std::promise<DeliveryOutcome>>();
            outcome_ = delivered->get_future();
            watched_ = std::async(std::launch::async, [this, text, target, delivered] {
                const auto outcome = coordinator_.deliver(text, target);
                delivered->set_value(outcome);
                const auto restored = coordinator_.restored();
                return restored && outcome.previousClipboard == PreviousClipboard::kept
                           ? coordinator_.watchRestored(*restored, outcome, stop_.get_token())
                           : DeliveryCoordinator::Watched{outcome, restored};
            });
        }
        ~Watching() {
            stop_.request_stop();
            if (watched_.valid()) spinUntil([&] { return watched_.wait_for(0s) == std::future_status::ready; });
        }

        std::optional<DeliveryOutcome> outcome() {
            if (!spinUntil([&] { return outcome_.wait_for(0s) == std::future_status::ready; })) return std::nullopt;
            return outcome_.get();
        }
        // Whether the watch ended by itself within `limit`.
        bool ends(std::chrono::milliseconds limit) {
            return spinUntil([&] { return watched_.wait_for(0s) == std::future_status::ready; }, limit);
        }
        // Stops the watch; what it left.
        DeliveryCoordinator::Watched stop() {
            stop_.request_stop();
            spinUntil([&] { return watched_.wait_for(0s) == std::future_status::ready; });
            return watched_.get();
        }

    private:
        DeliveryCoordinator coordinator_;
        std::stop_source stop_;
        std::future<DeliveryOutcome> outcome_;
        std::future<DeliveryCoordinator::Watched> watched_;
    };

    // Presses `key` with Control in the focused window, as the person does.
    static void pressWithControl(KeySym key) {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        const auto control = XKeysymToKeycode(display, XK_Control_L);
        const auto code = XKeysymToKeycode(display, key);
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
    }

    // How often `file` says "offered".
    static int offers(const std::filesystem::path& file) {
        const auto text = fileText(file);
        int count = 0;
        for (auto at = text.find("offered"); at != std::string::npos; at = text.find("offered", at + 1)) ++count;
        return count;
    }

    int watchers = 0;
    static inline std::string skipReason;
    static inline std::string startupError;
    static inline DesktopSession* session = nullptr;
    static inline QGuiApplication* application = nullptr;
    static inline platform::accessibility::ATSPIAccessibility* accessibility = nullptr;

    // The application's desktop services, made once the session runs.
    struct Desktop {
        platform::workspace::X11Workspace workspace{"com.tarvello.Parlanto"};
        platform::events::X11Keyboard keyboard;
        platform::pasteboard::QtPasteboard pasteboard;
        WebAccessibility web{*accessibility, workspace};
        DesktopAccess access{*accessibility, workspace, keyboard, web};
    };
    std::unique_ptr<Desktop> desktop;
    // Files of the terminals and fields started by a test.
    testsupport::TemporaryDirectory scratch;
};

std::optional<DeliveryCoordinator::Restored> DeliveryEndToEnd::firstDictationWatched(const std::optional<FocusSnapshot>& target) {
    copy("eigene Kopie");
    Watching first(*desktop, " eins", target);
    const auto outcome = first.outcome();
    EXPECT_TRUE(outcome);
    if (!outcome) return std::nullopt;
    EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s));
    return first.stop().unfinished;
}

TEST_F(DeliveryEndToEnd, PastesIntoAnotherApplicationConfirmsAndRestoresTheClipboard) {
    auto field = launchTextField({"--text", "Liebe Grüße, ", "--clipboard", "vorher kopiert"});
    const auto target = focusedField(field.pid(), "Liebe Grüße, ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    ASSERT_TRUE(spinUntil([&] { return clipboardText() == "vorher kopiert"; }));

    const auto outcome = deliverWhileServingTheClipboard("schöne Übung für Jürgen – äöü ß", target);

    EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
    EXPECT_TRUE(outcome.inputWasSubmitted);
    EXPECT_EQ(AXAccess::string(*target->element, platform::accessibility::AXAttribute::value),
              "Liebe Grüße, schöne Übung für Jürgen – äöü ß");
    EXPECT_EQ(clipboardText(), "vorher kopiert");
    EXPECT_FALSE(ClipboardSnapshot::currentNonce(desktop->pasteboard));
}

// A delivery only passes through the clipboard: managers that archive it are asked to keep no copy.
TEST_F(DeliveryEndToEnd, TheDeliveredClipboardAsksClipboardManagersToKeepNoCopy) {
    testsupport::TemporaryDirectory folder;
    const auto formats = folder / "formats.txt";
    auto field = launchTextField({"--text", "Hallo ", "--report-formats", formats.string()});
    const auto target = focusedField(field.pid(), "Hallo ");
    ASSERT_TRUE(target) << "the text field never held the focus";

    const auto outcome = deliverWhileServingTheClipboard("Welt", target);
    EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
    std::ifstream file(formats);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "x-kde-passwordManagerHint"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "text/plain"), lines.end());
}

// The clipboard managers of the desktops, as they run on a new account: each keeps the clipboard's
// content, answering a clipboard left without an owner by taking it with its last item.
// Xfce's manager leaves after a minute without a system tray to show its icon in.
TEST_F(DeliveryEndToEnd, DictationsBesideXfcesClipboardManager) {
    auto tray = session->launch({*DesktopSession::program("trayer")});
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Atom traySelection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const bool trayRuns = spinUntil([&] { return XGetSelectionOwner(display, traySelection) != None; }, 20s);
    XCloseDisplay(display);
    ASSERT_TRUE(trayRuns) << "the tray never started";
    auto manager = startClipboardManager("xfce4-clipman", "CLIPBOARD_MANAGER");
    dictateTenTimesBeside("xfce4-clipman");
}

TEST_F(DeliveryEndToEnd, DictationsBesideDiodon) {
    auto manager = startClipboardManager("diodon");
    dictateTenTimesBeside("diodon");
}

// Clients that take the clipboard as managers do: one that answers an owner-less clipboard with the
// last text it read, one that takes it with each new owner's text (the dictation's too) 0 to 50 ms
// after that owner took it.
TEST_F(DeliveryEndToEnd, DictationsBesideClientsThatKeepTheClipboardsContent) {
    {
        auto watcher = startClipboardWatcher({"--keeps-empty"});
        dictateTenTimesBeside("a client that keeps an empty clipboard");
    }
    auto watcher = startClipboardWatcher({"--copies", "0,5,10,15,20,25,30,35,40,45,50"});
    dictateTenTimesBeside("a client that copies each text");
}

// A client that takes the clipboard again with the dictation each time the user's copy comes back:
// the dictation is inserted, and the outcome says that the copy was not kept.
TEST_F(DeliveryEndToEnd, AClipboardTakenAgainAfterTheRestoreIsReported) {
    auto field = launchTextField({"--text", "Notiz: "});
    const auto target = focusedField(field.pid(), "Notiz: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    copy("vorher kopiert");
    auto watcher = startClipboardWatcher({"--takes-back-after", "1"});

    const auto outcome = deliverWhileServingTheClipboard("kurzer Text", target);

    EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
    EXPECT_EQ(outcome.previousClipboard, PreviousClipboard::notRestored);
    EXPECT_TRUE(outcome.reason.ends_with(" Die vorherige Zwischenablage konnte nicht wiederhergestellt werden."))
        << outcome.reason;
    EXPECT_EQ(fieldText(*target), "Notiz: kurzer Text");
}

// A client that copies each new text listing it only as "text/plain;charset=utf-8": its copy of the
// dictation is the dictation, and the user's copies come back.
TEST_F(DeliveryEndToEnd, DictationsBesideAClientThatCopiesAsUTF8PlainTextOnly) {
    auto watcher = startClipboardWatcher({"--utf8-plain-text-only", "--copies", "0,10,25,50"});
    dictateTenTimesBeside("a client that copies each text as UTF-8 plain text only");
}

// A client that offers the dictation once more, 0.4 to 1.8 s after the user's copy came back, as a
// clipboard manager offering its last item may: the watch after the outcome puts the copy back.
TEST_F(DeliveryEndToEnd, TheDictationOfferedAgainLateGetsTheUsersCopyPutBack) {
    auto field = launchTextField({"--text", "Notiz:"});
    std::string expected = "Notiz:";
    for (const auto delay : {400, 1000, 1800}) {
        SCOPED_TRACE(delay);
        const auto target = focusedField(field.pid(), expected);
        ASSERT_TRUE(target) << "the field never showed " << expected;
        std::filesystem::path said;
        auto watcher = startClipboardWatcher({"--offers-again-after", std::to_string(delay)}, &said);
        const auto own = "eigene Kopie " + std::to_string(delay);
        copy(own);
        const std::string word = " Wort";

        Watching watching(*desktop, word, target);
        const auto outcome = watching.outcome();
        ASSERT_TRUE(outcome);

        EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
        expected += word;
        EXPECT_EQ(fieldText(*target), expected);
        // However late the client's offer came, the user's copy is back once it came.
        ASSERT_TRUE(spinUntil([&] { return fileText(said).find("offered") != std::string::npos; }, 10s)) << fileText(said);
        EXPECT_TRUE(spinUntil([&] { return clipboardText() == own; }, 5s)) << clipboardText().value_or("<none>");
        const auto watched = watching.stop();
        EXPECT_EQ(watched.outcome, *outcome) << watched.outcome.reason;
    }
}

// A second after the outcome the person copies the text they just dictated, alone in its field, to
// send it on: with Control+C in the field, beside a manager that takes each copy over at once too,
// by selecting it beside a manager that keeps the selection on the clipboard, or so in another window
// that shows the same text. Or they copy another program's text. Their copy stays, and the watch
// after the delivery ends with it.
TEST_F(DeliveryEndToEnd, ThePersonsOwnCopyOfTheDictationStays) {
    const std::string dictation = "Grüße an das ganze Team";
    enum class Act { copyInField, selectInField, copyInAnotherWindow, selectInAnotherWindow, copyInAnotherProgram };
    const struct {
        const char* name;
        // The program beside the field, if any.
        std::vector<std::string> beside;
        Act act;
        std::string copied;
    } cases[] = {
        {"copied in the field", {}, Act::copyInField, dictation},
        {"copied beside a manager that takes each copy over at once", {"--copies", "0"}, Act::copyInField, dictation},
        {"selected beside a manager that keeps the selection on the clipboard", {"--synchronises"}, Act::selectInField,
         dictation},
        {"copied in another window", {}, Act::copyInAnotherWindow, dictation},
        {"selected in another window beside a manager that keeps the selection on the clipboard", {"--synchronises"},
         Act::selectInAnotherWindow, dictation},
        {"another program's text copied", {}, Act::copyInAnotherProgram, "woanders kopiert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = launchTextField({"--text", ""});
        const auto target = focusedField(field.pid(), "");
        ASSERT_TRUE(target) << "the text field never held the focus";
        std::optional<SpawnedProcess> beside;
        if (!c.beside.empty()) beside.emplace(startClipboardWatcher(c.beside));
        std::optional<SpawnedProcess> other;
        const bool inAnotherWindow = c.act == Act::copyInAnotherWindow || c.act == Act::selectInAnotherWindow;
        if (inAnotherWindow) {
            other.emplace(launchTextField({"--text", dictation}));
            // Once its window is shown and has had the focus, it takes the focus no more.
            ASSERT_TRUE(focusWindowOf(other->pid()));
            ASSERT_TRUE(focusedField(other->pid(), dictation));
            ASSERT_TRUE(focusWindowOf(field.pid()));
            ASSERT_TRUE(focusedField(field.pid(), ""));
        }
        copy("vorher kopiert");
        // The person dictates moments after their copy, once a manager that takes each copy over has
        // done so: a busy desktop may take a second to run it.
        const auto copied = desktop->pasteboard.changeCount();
        if (c.beside == std::vector<std::string>{"--copies", "0"}) {
            ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != copied; }, 10s));
        }
        ASSERT_TRUE(spinUntil([&] { return clipboardText() == "vorher kopiert"; }));

        Watching watching(*desktop, dictation, target);
        const auto outcome = watching.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
        EXPECT_EQ(fieldText(*target), dictation);
        EXPECT_TRUE(spinUntil([&] { return clipboardText() == "vorher kopiert"; }, 5s));

        spinUntil([] { return false; }, 1s);
        std::optional<SpawnedProcess> copier;
        if (inAnotherWindow) {
            ASSERT_TRUE(focusWindowOf(other->pid()));
            ASSERT_TRUE(focusedField(other->pid(), dictation));
        }
        if (c.act == Act::copyInAnotherProgram) {
            copier.emplace(copyElsewhere(c.copied));
        } else {
            pressWithControl(XK_a);
            if (c.act == Act::copyInField || c.act == Act::copyInAnotherWindow) pressWithControl(XK_c);
        }

        EXPECT_TRUE(spinUntil([&] { return clipboardText() == c.copied; }, 10s)) << clipboardText().value_or("<none>");
        EXPECT_TRUE(watching.ends(10s)) << "the watch went on after the person's copy";
        // Whatever puts a copy back does so within moments.
        spinUntil([] { return false; }, 500ms);
        EXPECT_EQ(clipboardText(), c.copied);
        EXPECT_EQ(watching.stop().outcome, *outcome);
    }
}

// After a delivery into a field while the clipboard was empty, a manager that refills the emptied
// clipboard with its last item, the dictation, takes nothing from anyone: the watch lets it be and
// goes on, without a warning, until the person copies the dictation in the field, which stays.
TEST_F(DeliveryEndToEnd, TheWatchAfterAnEmptyClipboardLeavesTheDictationThere) {
    auto field = launchTextField({"--text", "Notiz:"});
    const auto target = focusedField(field.pid(), "Notiz:");
    ASSERT_TRUE(target) << "the text field never held the focus";
    desktop->pasteboard.replaceContents({});
    ASSERT_TRUE(spinUntil([&] { return !clipboardText(); }));
    auto watcher = startClipboardWatcher({"--keeps-empty"});

    Watching watching(*desktop, " Wort", target);
    const auto outcome = watching.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
    EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::kept) << outcome->reason;
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == " Wort"; }, 5s)) << clipboardText().value_or("<none>");
    EXPECT_FALSE(watching.ends(2s)) << "the watch ended with the manager's item on the clipboard";

    pressWithControl(XK_a);
    pressWithControl(XK_c);
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == "Notiz: Wort"; }, 10s)) << clipboardText().value_or("<none>");
    EXPECT_TRUE(watching.ends(10s)) << "the watch went on after the person's copy";
    EXPECT_EQ(watching.stop().outcome, *outcome);
}

// Two programs offer the dictation again after the user's copy came back, as managers offering their
// last item do: one every 2 s for 10 s, one once after 8 s. The user's copy comes back each time, and
// the watch goes on.
TEST_F(DeliveryEndToEnd, TheDictationOfferedAgainAndAgainGetsTheUsersCopyBackEachTime) {
    auto field = launchTextField({"--text", "Notiz:"});
    const auto target = focusedField(field.pid(), "Notiz:");
    ASSERT_TRUE(target) << "the text field never held the focus";
    std::filesystem::path everyTwoSeconds, afterEight;
    auto often = startClipboardWatcher({"--offers-again-every", "2000", "5"}, &everyTwoSeconds);
    auto late = startClipboardWatcher({"--offers-again-after", "8000"}, &afterEight);
    copy("eigene Kopie");

    Watching watching(*desktop, " Wort", target);
    const auto outcome = watching.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
    EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::kept) << outcome->reason;
    EXPECT_EQ(fieldText(*target), "Notiz: Wort");

    ASSERT_TRUE(spinUntil([&] { return offers(everyTwoSeconds) == 5 && offers(afterEight) == 1; }, 60s))
        << fileText(everyTwoSeconds) << fileText(afterEight);
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s)) << clipboardText().value_or("<none>");
    EXPECT_FALSE(watching.ends(0ms)) << "the watch ended with the user's copy on the clipboard";
    const auto watched = watching.stop();
    EXPECT_EQ(watched.outcome, *outcome) << watched.outcome.reason;
    EXPECT_TRUE(watched.unfinished);
    EXPECT_EQ(clipboardText(), "eigene Kopie");
}

// A program that offers the dictation again every second, without end, outlasts the put-backs of the
// watch: the dictation stays, and the outcome says that the user's copy is lost. What it watched is
// left for the next delivery.
TEST_F(DeliveryEndToEnd, TheDictationOfferedAgainWithoutEndEndsInTheWarning) {
    auto field = launchTextField({"--text", "Notiz:"});
    const auto target = focusedField(field.pid(), "Notiz:");
    ASSERT_TRUE(target) << "the text field never held the focus";
    auto watcher = startClipboardWatcher({"--offers-again-every", "1000", "30"});
    copy("eigene Kopie");

    Watching watching(*desktop, " Wort", target);
    const auto outcome = watching.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
    EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::kept) << outcome->reason;
    ASSERT_TRUE(watching.ends(60s)) << "the watch never gave up";
    const auto watched = watching.stop();
    EXPECT_EQ(watched.outcome.previousClipboard, PreviousClipboard::notRestored) << watched.outcome.reason;
    EXPECT_TRUE(watched.outcome.reason.ends_with(" Die vorherige Zwischenablage konnte nicht wiederhergestellt werden."))
        << watched.outcome.reason;
    EXPECT_TRUE(watched.unfinished);
    EXPECT_EQ(clipboardText(), " Wort");
}

// The person dictates again while the watch after the first dictation runs, and a program offers the
// first dictation again just as the second delivery takes the watch over: the user's copy from
// before the first dictation comes back after the second, not the first dictation.
TEST_F(DeliveryEndToEnd, ASecondDictationInsideTheWatchPutsTheFirstOnesUserCopyBack) {
    auto field = launchTextField({"--text", "Notiz:"});
    auto target = focusedField(field.pid(), "Notiz:");
    ASSERT_TRUE(target) << "the text field never held the focus";
    auto unfinished = firstDictationWatched(target);
    ASSERT_TRUE(unfinished) << "the watch ended before the second dictation";
    const auto offer = copyElsewhere(" eins");
    target = focusedField(field.pid(), "Notiz: eins");
    ASSERT_TRUE(target) << "the field never showed the first dictation";

    Watching second(*desktop, " zwei", target, std::move(unfinished));
    const auto outcome = second.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
    EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::kept) << outcome->reason;
    EXPECT_EQ(fieldText(*target), "Notiz: eins zwei");
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s)) << clipboardText().value_or("<none>");
}

// A program offers the first dictation a second after each time the user's copy comes back, while
// the person records a second, long one: the watch puts the user's copy back ten times and gives up
// meanwhile, the first dictation left on the clipboard. The second delivery does not take it for the
// user's copy: it puts that copy back, and again each time the program offers the first dictation
// once more. The program's offers follow the clipboard, never the test's pace: none comes between
// the dictation's write and its paste.
TEST_F(DeliveryEndToEnd, AWatchThatGaveUpLeavesTheNextDictationTheUsersCopyToPutBack) {
    auto field = launchTextField({"--text", "Notiz:"});
    auto target = focusedField(field.pid(), "Notiz:");
    ASSERT_TRUE(target) << "the text field never held the focus";
    copy("eigene Kopie");
    std::filesystem::path said;
    auto watcher = startClipboardWatcher({"--offers-after-each", "eigene Kopie", " eins", "1000", "30"}, &said);
    std::optional<DeliveryCoordinator::Restored> unfinished;
    {
        Watching first(*desktop, " eins", target);
        const auto outcome = first.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::kept) << outcome->reason;
        ASSERT_TRUE(first.ends(60s)) << "the watch never gave up";
        auto watched = first.stop();
        EXPECT_EQ(watched.outcome.previousClipboard, PreviousClipboard::notRestored) << watched.outcome.reason;
        unfinished = std::move(watched.unfinished);
    }
    EXPECT_EQ(clipboardText(), " eins");
    target = focusedField(field.pid(), "Notiz: eins");
    ASSERT_TRUE(target) << "the field never showed the first dictation";

    Watching second(*desktop, " zwei", target, std::move(unfinished));
    const auto outcome = second.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
    EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::kept) << outcome->reason;
    EXPECT_EQ(fieldText(*target), "Notiz: eins zwei");
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s)) << clipboardText().value_or("<none>");
    const auto offered = offers(said);
    ASSERT_TRUE(spinUntil([&] { return offers(said) >= offered + 2; }, 10s)) << fileText(said);
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s)) << clipboardText().value_or("<none>");
}

// The second delivery is refused, the focus having moved to another window, and a program offers the
// first dictation again four seconds later: the watch after the first goes on, and the user's copy
// comes back.
TEST_F(DeliveryEndToEnd, ARefusedDeliveryLeavesTheWatchItWasHandedGoingOn) {
    auto field = launchTextField({"--text", "Notiz:"});
    const auto target = focusedField(field.pid(), "Notiz:");
    ASSERT_TRUE(target) << "the text field never held the focus";
    auto unfinished = firstDictationWatched(target);
    auto other = launchTextField({"--text", "anderswo"});
    ASSERT_TRUE(focusWindowOf(other.pid()));
    ASSERT_TRUE(focusedField(other.pid(), "anderswo")) << "the other window never held the focus";

    Watching second(*desktop, " zwei", target, std::move(unfinished));
    const auto outcome = second.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, DeliveryStatus::notAttempted) << outcome->reason;
    spinUntil([] { return false; }, 4s);
    // It serves the first dictation until another program takes the clipboard from it.
    auto offer = startClipboardWatcher({"--copy", " eins"});
    EXPECT_TRUE(spinUntil([&] { return !offer.running(); }, 10s)) << "the first dictation stayed on the clipboard";
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s)) << clipboardText().value_or("<none>");
}

// A program slow past each read's bound holds the clipboard, as a manager offering the first
// dictation again on a busy desktop may, when the second delivery comes: it is refused as unreadable,
// says the user's copy is not back, and hands the watch it was handed on. The next delivery, finding
// the first dictation offered again, puts the user's copy back.
TEST_F(DeliveryEndToEnd, ADeliveryRefusedAsUnreadableHandsTheWatchItWasHandedOn) {
    auto field = launchTextField({"--text", "Notiz:"});
    auto target = focusedField(field.pid(), "Notiz:");
    ASSERT_TRUE(target) << "the text field never held the focus";
    auto unfinished = firstDictationWatched(target);
    ASSERT_TRUE(unfinished) << "the watch ended before the second dictation";
    target = focusedField(field.pid(), "Notiz: eins");
    ASSERT_TRUE(target) << "the field never showed the first dictation";
    const auto before = desktop->pasteboard.changeCount();
    auto slow = std::make_unique<ClipboardOwner>(ClipboardOwner::Behaviour{.listing = 3s, .handing = 3s});
    ASSERT_TRUE(slow->owns());
    ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != before; }));
    {
        Watching second(*desktop, " zwei", target, std::move(unfinished));
        const auto outcome = second.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome,
                  (DeliveryOutcome{DeliveryStatus::notAttempted,
                                   "Zwischenablage oder Ziel nicht sicher lesbar. Wiederherstellung verwenden. Die "
                                   "vorherige Zwischenablage konnte nicht wiederhergestellt werden.",
                                   false, PreviousClipboard::notRestored}))
            << outcome->reason;
        unfinished = second.stop().unfinished;
    }
    ASSERT_TRUE(unfinished) << "the refused delivery dropped the watch it was handed";
    EXPECT_EQ(fieldText(*target), "Notiz: eins");
    slow.reset();
    const auto offer = copyElsewhere(" eins");

    Watching third(*desktop, " drei", target, std::move(unfinished));
    const auto outcome = third.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
    EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::kept) << outcome->reason;
    EXPECT_EQ(fieldText(*target), "Notiz: eins drei");
    EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s)) << clipboardText().value_or("<none>");
}

// A program slow past each read's bound takes the clipboard from the user's copy during the watch, as
// a manager offering the dictation again on a busy desktop may, whether it does not list its formats
// in time or does not hand its text over in time: what it holds cannot be told from a dictation, so
// the watch says the user's copy is not back and hands itself on. The next delivery, finding the
// dictation offered again, puts the user's copy back. A program whose formats hold no text ends the
// watch as another program's content.
TEST_F(DeliveryEndToEnd, AnOwnerUnreadableDuringTheWatchHandsTheWatchOn) {
    auto field = launchTextField({"--text", "Notiz:"});
    std::string expected = "Notiz:";
    copy("eigene Kopie");
    std::optional<DeliveryCoordinator::Restored> unfinished;
    std::optional<SpawnedProcess> offer;
    const auto deliver = [&](Watching& watching) {
        const auto outcome = watching.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
        EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::kept) << outcome->reason;
        EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s))
            << clipboardText().value_or("<none>");
    };
    const std::vector<std::pair<std::string, ClipboardOwner::Behaviour>> slowOwners{
        {" eins", {.listing = 3s, .handing = 3s}},
        {" zwei", {.formats = {"UTF8_STRING"}, .handing = 3s}},
    };
    for (const auto& [word, behaviour] : slowOwners) {
        SCOPED_TRACE(word);
        const auto target = focusedField(field.pid(), expected);
        ASSERT_TRUE(target) << "the field never showed " << expected;
        Watching watching(*desktop, word, target, std::move(unfinished));
        deliver(watching);
        expected += word;
        const ClipboardOwner slow(behaviour);
        ASSERT_TRUE(slow.owns());
        ASSERT_TRUE(watching.ends(30s)) << "the watch went on past the unreadable owner";
        auto watched = watching.stop();
        EXPECT_EQ(watched.outcome.previousClipboard, PreviousClipboard::notRestored) << watched.outcome.reason;
        unfinished = std::move(watched.unfinished);
        ASSERT_TRUE(unfinished) << "the watch dropped the user's copy at an unreadable owner";
        offer.reset();
        offer.emplace(copyElsewhere(word));
    }
    const auto target = focusedField(field.pid(), expected);
    ASSERT_TRUE(target) << "the field never showed " << expected;
    Watching last(*desktop, " drei", target, std::move(unfinished));
    deliver(last);
    const ClipboardOwner other(ClipboardOwner::Behaviour{});
    ASSERT_TRUE(other.owns());
    ASSERT_TRUE(last.ends(30s)) << "the watch went on past another program's content";
    const auto watched = last.stop();
    EXPECT_EQ(watched.outcome.previousClipboard, PreviousClipboard::kept) << watched.outcome.reason;
    EXPECT_FALSE(watched.unfinished);
}

// A program takes the clipboard with the first dictation again just as the second delivery has put
// the user's copy back. That copy comes back over the first dictation too, and no delivery after it
// says the previous clipboard is kept while another text stands there.
TEST_F(DeliveryEndToEnd, AnEarlierDictationOfferedInAPutBackIsPutBackOverToo) {
    auto field = launchTextField({"--text", "Notiz:"});
    std::string expected = "Notiz:";
    copy("eigene Kopie");
    // Lets the first dictation, the user's copy and the second dictation pass, then takes the clipboard
    // once, from the user's copy put back, with the first dictation.
    auto watcher = startClipboardWatcher({"--takes-once-after", "3"});
    std::optional<DeliveryCoordinator::Restored> unfinished;
    for (const std::string word : {" eins", " zwei", " drei"}) {
        SCOPED_TRACE(word);
        const auto target = focusedField(field.pid(), expected);
        ASSERT_TRUE(target) << "the field never showed " << expected;
        Watching watching(*desktop, word, target, std::move(unfinished));
        const auto outcome = watching.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
        expected += word;
        EXPECT_EQ(fieldText(*target), expected);
        if (outcome->previousClipboard == PreviousClipboard::kept) {
            EXPECT_TRUE(spinUntil([&] { return clipboardText() == "eigene Kopie"; }, 5s))
                << "kept, with " << clipboardText().value_or("<none>") << " on the clipboard";
        } else {
            EXPECT_EQ(outcome->previousClipboard, PreviousClipboard::notRestored) << outcome->reason;
        }
        unfinished = watching.stop().unfinished;
    }
    EXPECT_EQ(clipboardText(), "eigene Kopie");
}

// A second after the outcome the person selects the dictation, alone in its field, to look at it. A
// manager that keeps the selections on the clipboard copies it there 0.3 s later, as such managers do:
// that copy is the person's and stays. A program that offers the dictation again 0.4 s after the
// selection makes no copy of theirs: the user's copy comes back.
TEST_F(DeliveryEndToEnd, ASelectionIsThePersonsCopyOnlyWhereItIsCopiedWithinMoments) {
    const std::string dictation = "Grüße an das ganze Team";
    const struct {
        const char* name;
        std::vector<std::string> beside;
        std::string left;
    } cases[] = {
        {"a manager copying the selection 0.3 s later", {"--synchronises-after", "300"}, dictation},
        {"a program offering the dictation 0.4 s later", {"--offers-again-after-selection", "400"}, "vorher kopiert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto field = launchTextField({"--text", ""});
        const auto target = focusedField(field.pid(), "");
        ASSERT_TRUE(target) << "the text field never held the focus";
        copy("vorher kopiert");
        std::filesystem::path said;
        auto beside = startClipboardWatcher(c.beside, &said);

        Watching watching(*desktop, dictation, target);
        const auto outcome = watching.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->status, DeliveryStatus::confirmed) << outcome->reason;
        EXPECT_EQ(fieldText(*target), dictation);
        EXPECT_TRUE(spinUntil([&] { return clipboardText() == "vorher kopiert"; }, 5s));

        spinUntil([] { return false; }, 1s);
        pressWithControl(XK_a);
        const bool copies = c.left == dictation;
        if (copies) {
            EXPECT_TRUE(spinUntil([&] { return clipboardText() == dictation; }, 10s))
                << clipboardText().value_or("<none>");
        } else {
            ASSERT_TRUE(spinUntil([&] { return offers(said) == 1; }, 10s)) << "the program never offered the dictation";
        }
        // Whatever puts a copy back does so within moments.
        spinUntil([] { return false; }, 1s);
        EXPECT_EQ(clipboardText(), c.left);
        EXPECT_EQ(watching.ends(2s), copies) << "the watch ends with the person's copy, and only then";
    }
}

// What the text field's --clipboard-bytes option serves.
std::string servedBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

TEST_F(DeliveryEndToEnd, AnotherApplicationsClipboardIsReadOffTheEventLoopAndComesBackWhole) {
    // 1 MB crosses the selection in chunks.
    auto field = launchTextField({"--text", "Bild: ", "--clipboard", "Bildunterschrift", "--clipboard-bytes", "1000000"});
    const auto target = focusedField(field.pid(), "Bild: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    ASSERT_TRUE(spinUntil([&] { return clipboardText() == "Bildunterschrift"; }));

    // Reading another application's clipboard needs nothing from this thread's event loop, which
    // does not run meanwhile.
    auto reading = std::async(std::launch::async, [&] {
        return desktop->pasteboard.pasteboardItems(ClipboardSnapshot::maximumBytes);
    });
    const bool readAlone = reading.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(readAlone) << "the read waited for the event loop";
    if (!readAlone) spinUntil([&] { return reading.wait_for(0s) == std::future_status::ready; });
    const auto read = reading.get();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->exceedsLimit);
    ASSERT_EQ(read->items.size(), 1u);
    EXPECT_EQ(read->items[0].dataForType("text/plain"), "Bildunterschrift");
    EXPECT_EQ(read->items[0].dataForType("application/x-parlanto-test"), servedBytes(1'000'000));

    const auto outcome = deliverWhileServingTheClipboard("ein Foto vom Strand", target);

    EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
    EXPECT_EQ(outcome.previousClipboard, PreviousClipboard::kept);
    EXPECT_EQ(clipboardText(), "Bildunterschrift");
    EXPECT_EQ(desktop->pasteboard.stringForType("application/x-parlanto-test"), servedBytes(1'000'000));
}

TEST_F(DeliveryEndToEnd, AClipboardTooLargeToKeepIsLeftUnreadAndTheTextArrivesAnyway) {
    // Another application holds the large content: one that serves it is busy for a moment.
    auto owner = launchTextField({"--no-window", "--clipboard", "Riesenbild", "--clipboard-bytes",
                                  std::to_string(ClipboardSnapshot::maximumBytes + 1)});
    auto field = launchTextField({"--text", "Notiz: "});
    const auto target = focusedField(field.pid(), "Notiz: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    ASSERT_TRUE(spinUntil([&] { return clipboardText() == "Riesenbild"; }));

    const auto outcome = deliverWhileServingTheClipboard("kurzer Text", target);

    EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
    EXPECT_EQ(outcome.previousClipboard, PreviousClipboard::tooLarge);
    EXPECT_TRUE(outcome.reason.ends_with(" Die vorherige Zwischenablage war zu groß und konnte nicht erhalten werden."))
        << outcome.reason;
    EXPECT_EQ(AXAccess::string(*target->element, platform::accessibility::AXAttribute::value), "Notiz: kurzer Text");
    EXPECT_EQ(clipboardText(), "kurzer Text");
}

// Waiting for a silent clipboard owner would stop the event loop for the 2 s of a read's deadline
// (5 s of Qt's own); a loaded machine alone has been seen to hold it up for 0.6 s.
constexpr auto pauseLimit = 1s;

// The longest stretch in which this thread's event loop ran nothing, from the watch's start until
// now.
class EventLoopWatch {
public:
    EventLoopWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(10);
    }

    std::chrono::milliseconds longestPause() {
        tick();
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
    }

private:
    void tick() {
        const auto now = std::chrono::steady_clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }

    QTimer timer_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest_{};
};

// An owner that does not say in time what it holds, says it in atoms that name nothing, stops
// answering or trickles its content without end leaves the clipboard unreadable, never empty: the
// dictation goes to the recovery window, and the owner keeps the clipboard and its content. Its
// formats are asked for once, the first format not handed over ends the read, and a total bound
// ends an owner that keeps answering; nothing of this waits on the event loop.
TEST_F(DeliveryEndToEnd, AClipboardOwnerThatDoesNotAnswerInTimeKeepsItsClipboardAndTheDictationWaits) {
    struct Case {
        const char* name;
        ClipboardOwner::Behaviour behaviour;
        // How many of its formats the owner may be asked for at most.
        int formatRequests;
    };
    const std::vector<Case> cases{
        {"lists its formats after 10 s", {.listing = 10s}, 0},
        {"never lists its formats", {.listing = std::nullopt}, 0},
        {"lists atoms that name nothing", {.nonsense = true}, 0},
        {"never hands a format over", {.handing = std::nullopt}, 1},
        {"withholds its first format, hands the others over at once", {.withholdsFirst = true}, 1},
        {"trickles its content without end",
         {.trickled = std::size_t{1} << 30, .chunkBytes = 64, .chunkPause = 200ms}, 1},
    };
    auto field = launchTextField({"--text", "Notiz: "});
    auto target = focusedField(field.pid(), "Notiz: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    for (const auto& c : cases) {
        target = asItIsNow(*target, field.pid());
        ASSERT_TRUE(target) << c.name;
        const auto text = target->baseline;
        auto before = desktop->pasteboard.changeCount();
        auto owner = std::make_unique<ClipboardOwner>(c.behaviour);
        ASSERT_TRUE(owner->owns()) << c.name;
        ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != before; })) << c.name;

        EventLoopWatch watch;
        const auto outcome = deliverWhileServingTheClipboard("kurzer Text", target);

        EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::notAttempted,
                                            "Zwischenablage oder Ziel nicht sicher lesbar. Wiederherstellung verwenden."}))
            << c.name << ": " << outcome.reason;
        EXPECT_LT(watch.longestPause(), pauseLimit) << c.name;
        EXPECT_EQ(fieldText(*target), text) << c.name;
        EXPECT_TRUE(owner->ownsNow()) << c.name;
        EXPECT_LE(owner->formatRequests(), c.formatRequests) << c.name;
        // The next owner's change is told apart from this one's leaving.
        before = desktop->pasteboard.changeCount();
        const bool held = owner->ownsNow();
        owner.reset();
        if (held) {
            ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != before; })) << c.name;
        }
    }
}

// An owner that answers, however slowly or in whatever formats, holds content, and one that lists
// only the selection protocol's targets holds none: the dictation is pasted and confirmed, and the
// owner's content comes back afterwards in each of its formats (its text, in whichever target, as
// text), as another client reads it. Content beyond what a snapshot keeps is pasted over, and the
// outcome says so.
TEST_F(DeliveryEndToEnd, AClipboardOwnerThatAnswersGetsTheDictationPastedAndItsContentBack) {
    struct Case {
        const char* name;
        ClipboardOwner::Behaviour behaviour;
        // How many of its formats the owner is asked for.
        int formatRequests;
        // What comes back, format by format; none: nothing, as the content was too large to keep.
        std::optional<std::map<std::string, std::string>> kept;
    };
    std::map<std::string, std::string> madeUp;
    for (const auto& format : madeUpFormats()) madeUp[format] = ownersContent;
    const std::vector<Case> cases{
        // Each answer within a time-out of its own, all of them together far beyond one.
        {"answers every request after 1.2 s", {.listing = 1200ms, .handing = 1200ms}, 8, madeUp},
        {"lists upper-case content types only",
         {.formats = {"COMPOUND_TEXT", "TEXT", "PIXMAP"}},
         3,
         std::map<std::string, std::string>{{"text/plain", ownersContent}, {"COMPOUND_TEXT", ownersContent}}},
        {"lists Latin-1 text and a bitmap",
         {.formats = {"STRING", "BITMAP", "TIMESTAMP"}},
         2,
         std::map<std::string, std::string>{{"text/plain", ownersContent}, {"BITMAP", ownersContent}}},
        {"lists the protocol's targets only",
         {.formats = {"MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"}},
         0,
         std::map<std::string, std::string>{}},
        // 65 MiB in 260 chunks, each one 10 ms after the last was taken.
        {"trickles 65 MiB without saying so", {.formats = {"UTF8_STRING", "image/png"}, .trickled = 65 << 20}, 2, std::nullopt},
    };
    auto field = launchTextField({"--text", "Notiz: "});
    auto target = focusedField(field.pid(), "Notiz: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    for (const auto& c : cases) {
        target = asItIsNow(*target, field.pid());
        ASSERT_TRUE(target) << c.name;
        const auto text = target->baseline;
        const auto before = desktop->pasteboard.changeCount();
        ClipboardOwner owner(c.behaviour);
        ASSERT_TRUE(owner.owns()) << c.name;
        ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != before; })) << c.name;

        EventLoopWatch watch;
        const auto outcome = deliverWhileServingTheClipboard("kurzer Text", target);

        EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << c.name << ": " << outcome.reason;
        EXPECT_EQ(outcome.previousClipboard, c.kept ? PreviousClipboard::kept : PreviousClipboard::tooLarge) << c.name;
        EXPECT_LT(watch.longestPause(), pauseLimit) << c.name;
        EXPECT_EQ(fieldText(*target), text + "kurzer Text") << c.name;
        EXPECT_EQ(owner.formatRequests(), c.formatRequests) << c.name;
        const auto afterwards = clipboardOfAnotherClient();
        ASSERT_TRUE(afterwards && !afterwards->unreadable) << c.name;
        if (!c.kept) {
            ASSERT_EQ(afterwards->items.size(), 1u) << c.name;
            EXPECT_EQ(afterwards->items[0].dataForType("text/plain"), "kurzer Text") << c.name;
        } else if (c.kept->empty()) {
            EXPECT_TRUE(afterwards->items.empty()) << c.name;
        } else {
            ASSERT_EQ(afterwards->items.size(), 1u) << c.name;
            for (const auto& [format, data] : *c.kept) {
                EXPECT_EQ(afterwards->items[0].dataForType(format), data) << c.name << ": " << format;
            }
        }
    }
}

// Another program takes the clipboard back a moment after each write of this application's, before
// the paste keystroke or after it, before the target asked for the text or after: the field gets
// the dictation, nothing, or that program's text, and only the dictation counts as delivered.
// Nothing is refused where the dictation arrived, and no other text arrives unreported: the
// dictation then waits in the recovery window.
TEST_F(DeliveryEndToEnd, AClipboardTakenBackAfterTheWriteIsNeverPastedUnreported) {
    auto field = launchTextField({"--text", "Notiz: "});
    auto target = focusedField(field.pid(), "Notiz: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    for (const auto delay : {0ms, 1ms, 3ms, 6ms, 10ms, 15ms, 20ms, 30ms, 40ms, 60ms, 100ms}) {
        SCOPED_TRACE(delay.count());
        target = asItIsNow(*target, field.pid());
        ASSERT_TRUE(target);
        const auto text = target->baseline;
        const auto before = desktop->pasteboard.changeCount();
        ClipboardOwner grabber({.formats = {"UTF8_STRING"}, .takesBack = delay});
        ASSERT_TRUE(grabber.owns());
        ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != before; }));

        const auto outcome = deliverWhileServingTheClipboard("kurzer Text", target);

        // A busy target may show the other program's text only after the delivery has ended.
        const auto foreign = text + ownersContent;
        if (outcome.status == DeliveryStatus::failed) spinUntil([&] { return fieldText(*target) == foreign; }, 5s);
        const auto shown = fieldText(*target);
        if (shown == text + "kurzer Text") {
            EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
        } else if (shown == text) {
            // Taken before the keystroke: at once, the write itself counts as failed.
            EXPECT_TRUE(outcome == (DeliveryOutcome{DeliveryStatus::notAttempted,
                                                    "Ein anderes Programm hat die Zwischenablage vor dem Einfügen "
                                                    "übernommen. Text aus dem Wiederherstellungsfenster verwenden."}) ||
                        outcome == (DeliveryOutcome{DeliveryStatus::failed,
                                                    "Zwischenablage konnte nicht geschrieben werden"}))
                << outcome.reason;
        } else {
            EXPECT_EQ(shown, foreign);
            EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::failed,
                                                "Ein anderes Programm hat die Zwischenablage übernommen; im Textfeld "
                                                "steht nicht das Diktat. Text aus dem Wiederherstellungsfenster "
                                                "verwenden.",
                                                true}));
        }
        EXPECT_TRUE(outcome.status == DeliveryStatus::confirmed || outcome.shouldShowRecovery()) << outcome.reason;
        EXPECT_TRUE(spinUntil([&] { return grabber.takebacks() >= 1 && grabber.ownsNow(); }, 2s)) << outcome.reason;
    }
}

// Another program takes the clipboard with content of its own a moment after the dictation's
// write, after the user copied a text of theirs: whatever the field gets, the user's copy is gone,
// and the outcome says so.
TEST_F(DeliveryEndToEnd, AClipboardTakenWithOtherContentAfterTheWriteSaysTheUsersCopyIsLost) {
    auto field = launchTextField({"--text", "Notiz: "});
    auto target = focusedField(field.pid(), "Notiz: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    for (const auto delay : {0ms, 3ms, 10ms, 30ms}) {
        SCOPED_TRACE(delay.count());
        target = asItIsNow(*target, field.pid());
        ASSERT_TRUE(target);
        const auto before = desktop->pasteboard.changeCount();
        ClipboardOwner grabber({.formats = {"UTF8_STRING"}, .takesBack = delay, .letsPass = 1});
        ASSERT_TRUE(grabber.owns());
        ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != before; }));
        copy("vorher kopiert");

        const auto outcome = deliverWhileServingTheClipboard("kurzer Text", target);

        EXPECT_EQ(outcome.previousClipboard, PreviousClipboard::notRestored) << outcome.reason;
        EXPECT_TRUE(outcome.reason.ends_with(" Die vorherige Zwischenablage konnte nicht wiederhergestellt werden."))
            << outcome.reason;
        EXPECT_TRUE(spinUntil([&] { return grabber.takebacks() >= 1 && grabber.ownsNow(); }, 2s)) << outcome.reason;
        EXPECT_EQ(clipboardText(), ownersContent);
    }
}

// The application's own clipboard work on its event loop never waits for another client that does
// not answer: not when that client takes the clipboard, not when a copy's undo asks whether the
// clipboard is still ours, and not when the recovery window copies the text right after a delivery
// found that client silent.
TEST_F(DeliveryEndToEnd, AClipboardOwnerThatDoesNotAnswerNeverStopsTheEventLoop) {
    ClipboardRecovery recovery(desktop->pasteboard);
    ASSERT_EQ(recovery.copy("Diktat"), ClipboardCopyResult::copied);
    auto changeCount = desktop->pasteboard.changeCount();
    auto silent = std::make_unique<ClipboardOwner>(ClipboardOwner::Behaviour{.listing = std::nullopt});
    {
        EventLoopWatch watch;
        ASSERT_TRUE(silent->owns());
        ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != changeCount; }));
        EXPECT_FALSE(recovery.canUndo());
        EXPECT_EQ(recovery.undo(), ClipboardUndoResult::changed);
        EXPECT_LT(watch.longestPause(), pauseLimit);
    }
    {
        auto delivery = std::async(std::launch::async, [&] { return ClipboardSnapshot::tryCapture(desktop->pasteboard); });
        ASSERT_TRUE(spinUntil([&] { return delivery.wait_for(0s) == std::future_status::ready; }));
        const auto captured = delivery.get();
        ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot::Failure>(captured));
        EXPECT_EQ(std::get<ClipboardSnapshot::Failure>(captured), ClipboardSnapshot::Failure::unreadable);
        EventLoopWatch watch;
        EXPECT_EQ(recovery.copy("Diktat"), ClipboardCopyResult::unavailable);
        EXPECT_LT(watch.longestPause(), pauseLimit);
        EXPECT_TRUE(silent->ownsNow());
    }
    changeCount = desktop->pasteboard.changeCount();
    silent.reset();
    ASSERT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != changeCount; }));

    // A silent client takes the clipboard right after this application cleared it.
    changeCount = desktop->pasteboard.replaceContents({}).changeCount;
    EventLoopWatch watch;
    ClipboardOwner taker({.listing = std::nullopt});
    ASSERT_TRUE(taker.owns());
    EXPECT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != changeCount; }));
    EXPECT_LT(watch.longestPause(), pauseLimit);
}

// The focus moves to another window as the paste arrives, and the paste lands there.
TEST_F(DeliveryEndToEnd, ReportsAFocusThatMovedToAnotherWindowDuringDelivery) {
    auto field = launchTextField({"--text", "Notiz: ", "--clipboard", "vorher", "--move-focus-on-paste"});
    const auto target = focusedField(field.pid(), "Notiz: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    ASSERT_TRUE(spinUntil([&] { return clipboardText() == "vorher"; }));

    const auto outcome = deliverWhileServingTheClipboard("Einkauf für Straße", target);

    EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::uncertain,
                                        "Fokus während der Zustellung verändert. Keine automatische Wiederholung.", true}));
    EXPECT_EQ(fieldText(*target), "Notiz: ");
    EXPECT_EQ(clipboardText(), "vorher");
}

// Another client takes the clipboard while this application's event loop sees nothing of it, as a
// copy in the focused editor just before a dictation does, a moment later or within the same
// millisecond: the next write still takes the clipboard, and another client that takes it at once
// after that write is a change, though Qt reports none.
TEST_F(DeliveryEndToEnd, EveryWriteTakesTheClipboardAndATakeoverAtOnceAfterItIsAChange) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const auto takeOver = [&] {
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSync(display, False);
    };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
        takeOver();
        copy("Diktat");
        const Window owner = XGetSelectionOwner(display, clipboard);
        EXPECT_TRUE(owner != window && owner != None) << "the write left the clipboard to the other client";

        const auto changeCount = desktop->pasteboard.changeCount();
        takeOver();
        EXPECT_TRUE(spinUntil([&] { return desktop->pasteboard.changeCount() != changeCount; }, 2s));
    }
    XCloseDisplay(display);
}

// Stops and continues a process in bursts for as long as it lives, as a desktop too busy to give it
// a core does: it stops for each of `stops` in turn, running 100 ms between them, so that its
// answers come late by anything from a few milliseconds to over a second.
class Stutter {
public:
    Stutter(pid_t pid, std::vector<std::chrono::milliseconds> stops)
        : pid_(pid), thread_([this, stops = std::move(stops)](std::stop_token stop) {
              for (std::size_t next = 0; !stop.stop_requested(); next = (next + 1) % stops.size()) {
                  kill(pid_, SIGSTOP);
                  std::this_thread::sleep_for(stops[next]);
                  kill(pid_, SIGCONT);
                  std::this_thread::sleep_for(100ms);
              }
          }) {}
    ~Stutter() {
        thread_.request_stop();
        thread_.join();
        kill(pid_, SIGCONT);
    }

private:
    pid_t pid_;
    std::jthread thread_;
};

// A target slow to answer gets each dictation confirmed, none refused for a change that a late
// answer only seemed to show; once its focus really moves, it is refused.
TEST_F(DeliveryEndToEnd, ATargetSlowToAnswerGetsItsDictationsAndAMovedFocusIsStillRefused) {
    auto field = launchTextField({"--text", "Notiz:"});
    std::string expected = "Notiz:";
    auto target = focusedField(field.pid(), expected);
    ASSERT_TRUE(target && target->readable) << "the text field never held the focus";
    copy("vorher kopiert");

    std::optional<Stutter> stutter(std::in_place, field.pid(),
                                   std::vector<std::chrono::milliseconds>{200ms, 50ms, 400ms, 1200ms, 300ms});
    for (const std::string word : {" eins", " zwei", " drei", " vier", " fünf"}) {
        SCOPED_TRACE(word);
        const auto outcome = deliverWhileServingTheClipboard(word, target);
        EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
        expected += word;
        target = focusedField(field.pid(), expected);
        ASSERT_TRUE(target && target->readable && target->baseline == expected) << "the field never showed " << expected;
    }
    EXPECT_EQ(clipboardText(), "vorher kopiert");

    // Tab takes the focus to the window's second field.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const auto tab = XKeysymToKeycode(display, XK_Tab);
    XTestFakeKeyEvent(display, tab, True, CurrentTime);
    XTestFakeKeyEvent(display, tab, False, CurrentTime);
    XCloseDisplay(display);
    const auto spare = focusedField(field.pid(), "");
    ASSERT_TRUE(spare && spare->readable && spare->baseline.empty()) << "the focus never moved";
    const auto moved = deliverWhileServingTheClipboard(" sechs", target);
    EXPECT_EQ(moved.status, DeliveryStatus::notAttempted);
    EXPECT_EQ(moved.reason, "Fokus, Auswahl oder Textfeld haben sich verändert. Text aus dem Wiederherstellungsfenster "
                            "verwenden.");
    stutter.reset();
    EXPECT_EQ(AXAccess::string(*target->element, platform::accessibility::AXAttribute::value), expected);
    EXPECT_EQ(AXAccess::string(*spare->element, platform::accessibility::AXAttribute::value), "");
    EXPECT_EQ(clipboardText(), "vorher kopiert");
}

// A tab bar above the field shows its current tab as focused and focusable; the field is the target.
TEST_F(DeliveryEndToEnd, TheFocusedFieldIsFoundBelowATabShownAsFocused) {
    auto field = launchTextField({"--text", "Liebe Grüße", "--tabs"});
    const auto target = targetOf(field.pid(), true);
    ASSERT_TRUE(target) << "the field was never found";
    EXPECT_EQ(target->baseline, "Liebe Grüße");

    const auto outcome = deliverWhileServingTheClipboard(" an alle", target);
    EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
}

// Toolkits mark more than the focus widget focused, and not all of them mark what is on screen as
// showing: LibreOffice lists a focused panel before the paragraph being edited, GTK 4 marks only
// its windows showing, konsole a focused filler before its terminal. The focused element with
// text is the target, and its text the baseline.
TEST_F(DeliveryEndToEnd, TheFocusedTextIsFoundWhereverTheToolkitMarksMoreThanIt) {
    const std::string text = "Liebe Grüße an alle";
    const auto file = scratch / "notiz.txt";
    std::ofstream(file) << text;
    const struct {
        std::string program;
        std::vector<std::string> options;
    } targets[] = {
        // Its GTK 3 window plugin brings its accessibility; no tip of the day over a fresh profile.
        {"soffice", {"--writer", "--norestore", "--nologo", "--nolockcheck"}},
        {"gnome-text-editor", {"--standalone"}},
        {"konsole", {"--separate", "--nofork", "-e", "sh", "-c", "cat \"$0\"; exec cat"}},
    };
    for (const auto& [program, options] : targets) {
        SCOPED_TRACE(program);
        const auto path = DesktopSession::program(program);
        if (!path) {
            ADD_FAILURE() << program << " is not installed (scripts/install-deps installs it)";
            continue;
        }
        std::vector<std::string> arguments{*path};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(file.string());
        auto application = session->launch(arguments, freshAccount(program));
        // LibreOffice takes a while to start on a fresh profile, and its window belongs to a
        // process its starter runs; a terminal shows the text once the program in it has run.
        std::optional<FocusSnapshot> target;
        auto tried = std::chrono::steady_clock::now() - 1s;
        spinUntil([&] {
            // As often as a person looks.
            if (std::chrono::steady_clock::now() - tried < 200ms) return false;
            tried = std::chrono::steady_clock::now();
            const auto owner = focusWindowOf(application.pid(), 0s);
            target = FocusSnapshot::capture(desktop->access);
            return owner && target && target->pid == *owner && target->readable &&
                   target->baseline.find(text) != std::string::npos;
        }, 120s);
        if (!target || !target->readable) {
            ADD_FAILURE() << program << " never showed its text on the accessibility bus";
            continue;
        }
        EXPECT_NE(target->baseline.find(text), std::string::npos) << target->baseline;
    }
}

// A terminal pastes with Control+Shift+V: Control+V would reach the program in it as a control
// character. Its screen shows the text, which confirms it.
TEST_F(DeliveryEndToEnd, ATerminalGetsItsOwnPasteKeystrokeAndShowsTheText) {
    if (!DesktopSession::program("xfce4-terminal")) GTEST_SKIP() << "xfce4-terminal is not installed";
    const auto received = scratch / "received";
    auto terminal = launchTerminal("xfce4-terminal", received);
    ASSERT_TRUE(focusWindowOf(terminal.pid()));
    const auto target = targetOf(terminal.pid(), true);
    ASSERT_TRUE(target) << "the terminal never showed its screen on the accessibility bus";
    EXPECT_EQ(target->pasteKeystroke, platform::workspace::PasteKeystroke::controlShiftV);
    copy("vorher kopiert");

    const auto outcome = deliverWhileServingTheClipboard("echo Grüße aus Köln", target);

    EXPECT_EQ(outcome.status, DeliveryStatus::confirmed) << outcome.reason;
    EXPECT_TRUE(spinUntil([&] { return fileText(received) == "echo Grüße aus Köln"; }, 5s)) << fileText(received);
    EXPECT_EQ(clipboardText(), "vorher kopiert");
}

// xterm shows nothing to assistive tools, and its keys paste only the primary selection: it gets
// no keystroke, and the outcome says why.
TEST_F(DeliveryEndToEnd, XtermGetsNothingAndTheOutcomeSaysItsFieldCannotBeRead) {
    if (!DesktopSession::program("xterm")) GTEST_SKIP() << "xterm is not installed";
    const auto received = scratch / "received";
    auto terminal = launchTerminal("xterm", received);
    ASSERT_TRUE(focusWindowOf(terminal.pid()));
    const auto target = targetOf(terminal.pid(), false);
    ASSERT_TRUE(target) << "xterm never held the focus";
    EXPECT_EQ(target->pasteKeystroke, platform::workspace::PasteKeystroke::none);
    copy("vorher kopiert");

    const auto outcome = deliverWhileServingTheClipboard("ls -l", target);

    EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::notAttempted,
                                        "Textfeld nicht lesbar und kein Einfügen per Tastenkürzel möglich. Text aus "
                                        "dem Wiederherstellungsfenster verwenden."}));
    EXPECT_TRUE(outcome.shouldShowRecovery());
    spinUntil([] { return false; }, 500ms);
    EXPECT_EQ(fileText(received), "");
    EXPECT_EQ(clipboardText(), "vorher kopiert");
}

// Terminals whose window class names no desktop entry are known by their program: st (Debian's
// stterm, class "st-256color", whose entry names no class) and terminals started with a class of
// their own, as scratchpads are. An answer for them is checked as for a terminal, and each gets
// its own paste keystroke.
TEST_F(DeliveryEndToEnd, TerminalsWhoseWindowClassNamesNoEntryAreKnownByTheirProgram) {
    using platform::workspace::PasteKeystroke;
    struct Case {
        std::string terminal;
        std::vector<std::string> options;
        std::string bundleID;
        PasteKeystroke keystroke;
    };
    const Case cases[] = {
        {"st", {}, "st", PasteKeystroke::controlShiftV},
        {"xterm", {"-class", "Scratch"}, "debian-xterm", PasteKeystroke::none},
        {"urxvt", {"-name", "Scratch"}, "rxvt-unicode", PasteKeystroke::controlAltV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terminal);
        if (!DesktopSession::program(c.terminal)) {
            ADD_FAILURE() << c.terminal << " is not installed (scripts/install-deps)";
            continue;
        }
        auto terminal = launchTerminal(c.terminal, scratch / "received", c.options);
        ASSERT_TRUE(focusWindowOf(terminal.pid()));
        const auto target = targetOf(terminal.pid(), false);
        ASSERT_TRUE(target) << "the terminal never held the focus";
        EXPECT_EQ(target->bundleID, c.bundleID);
        EXPECT_EQ(target->textTarget, TextTarget::terminal);
        EXPECT_EQ(target->pasteKeystroke, c.keystroke);
    }
}

// st pastes the clipboard with Control+Shift+V and rxvt-unicode with Control+Alt+V, which each gets:
// the program in it reads the dictation. The other keys reach that program as control characters.
TEST_F(DeliveryEndToEnd, TerminalsGetTheirPasteKeystrokeAndTheirProgramReadsTheDictation) {
    for (const std::string terminal : {"st", "urxvt"}) {
        SCOPED_TRACE(terminal);
        const auto received = scratch / (terminal + ".received");
        auto running = launchTerminal(terminal, received);
        ASSERT_TRUE(focusWindowOf(running.pid()));
        const auto target = targetOf(running.pid(), false);
        ASSERT_TRUE(target) << terminal << " never held the focus";
        copy("vorher kopiert");

        const auto outcome = deliverWhileServingTheClipboard("echo Grüße", target);

        EXPECT_EQ(outcome.status, DeliveryStatus::uncertain) << outcome.reason;
        EXPECT_TRUE(spinUntil([&] { return fileText(received) == "echo Grüße"; }, 5s)) << fileText(received);
    }
}

// Debian installs rxvt-unicode set-group-ID (group utmp), which hides its executable from its own
// user. Started and decided as a normal user, it is still known by its program: it is a terminal
// and gets its Control+Alt+V.
TEST_F(DeliveryEndToEnd, UrxvtIsKnownByItsProgramToANormalUser) {
    const auto urxvt = DesktopSession::program("urxvt");
    if (!urxvt) GTEST_FAIL() << "urxvt is not installed (scripts/install-deps)";
    ASSERT_NE(std::filesystem::status(*urxvt).permissions() & std::filesystem::perms::set_gid,
              std::filesystem::perms::none)
        << "urxvt is not set-group-ID as Debian installs it";
    const auto setpriv = DesktopSession::program("setpriv");
    ASSERT_TRUE(setpriv) << "setpriv is not installed (util-linux)";
    const std::vector<std::string> asNobody{*setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    // The deciding program where that user may run it.
    const auto decider = scratch / "FrontmostApplication";
    std::filesystem::copy_file(FRONTMOST_APPLICATION, decider);
    using std::filesystem::perms;
    std::filesystem::permissions(scratch.path(), perms::owner_all | perms::group_read | perms::group_exec |
                                                     perms::others_read | perms::others_exec);

    auto command = asNobody;
    command.insert(command.end(), {*urxvt, "-e", "sh", "-c", "exec cat > /dev/null"});
    auto terminal = session->launch(command);
    ASSERT_TRUE(focusWindowOf(terminal.pid())) << "urxvt never showed its window";
    const auto decision = scratch / "decision";
    command = asNobody;
    command.insert(command.end(), {decider.string(), std::to_string(terminal.pid())});
    auto deciding = session->launch(command, {}, decision.string());

    ASSERT_EQ(deciding.wait(60s), 0) << fileText(decision);
    EXPECT_EQ(fileText(decision), "bundle=rxvt-unicode\nterminal=1\nkeystroke=controlAltV\n");
}

// qterminal's screen shows no text to assistive tools: the terminal gets its paste keystroke, and
// the outcome says truthfully that the text could not be confirmed.
TEST_F(DeliveryEndToEnd, ATerminalWithoutTextForAssistiveToolsGetsThePasteUnconfirmed) {
    const auto received = scratch / "received";
    auto terminal = launchTerminal("qterminal", received);
    ASSERT_TRUE(focusWindowOf(terminal.pid()));
    const auto target = targetOf(terminal.pid(), false);
    ASSERT_TRUE(target) << "qterminal never held the focus";
    EXPECT_EQ(target->pasteKeystroke, platform::workspace::PasteKeystroke::controlShiftV);
    copy("vorher kopiert");

    const auto outcome = deliverWhileServingTheClipboard("echo Grüße", target);

    EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::uncertain,
                                        "Textfeld nicht lesbar; das Einfügen konnte nicht bestätigt werden. Prüfe das "
                                        "Textfeld, bevor du den Text erneut einfügst.",
                                        true}));
    EXPECT_TRUE(spinUntil([&] { return fileText(received) == "echo Grüße"; }, 5s)) << fileText(received);
    EXPECT_EQ(clipboardText(), "vorher kopiert");
}

// rxvt-unicode and st show nothing to assistive tools, and paste the clipboard with keys of their
// own: given keys they never read the clipboard with, they leave the dictation on it. The outcome
// says that the user's copy is lost, and the dictation goes to the recovery window.
TEST_F(DeliveryEndToEnd, ATerminalThatNeverReadsTheClipboardLeavesTheDictationThereAndSaysTheCopyIsLost) {
    using platform::workspace::PasteKeystroke;
    const struct {
        const char* terminal;
        // rxvt-unicode pastes the clipboard with Control+Alt+V, st with Control+Shift+V.
        PasteKeystroke keystroke;
    } terminals[] = {{"urxvt", PasteKeystroke::controlShiftV}, {"st", PasteKeystroke::controlV}};
    for (const auto& [terminal, keystroke] : terminals) {
        SCOPED_TRACE(terminal);
        const auto received = scratch / (std::string(terminal) + ".received");
        auto running = launchTerminal(terminal, received);
        ASSERT_TRUE(focusWindowOf(running.pid())) << terminal << " never showed its window";
        auto target = targetOf(running.pid(), false);
        ASSERT_TRUE(target) << terminal << " never held the focus";
        target->pasteKeystroke = keystroke;
        copy("vorher kopiert");

        const auto outcome = deliverWhileServingTheClipboard("echo Grüße", target);

        EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::uncertain,
                                            "Textfeld nicht lesbar; das Einfügen konnte nicht bestätigt werden. Prüfe "
                                            "das Textfeld, bevor du den Text erneut einfügst. Die vorherige "
                                            "Zwischenablage konnte nicht wiederhergestellt werden.",
                                            true, PreviousClipboard::notRestored}))
            << outcome.reason;
        EXPECT_TRUE(outcome.shouldShowRecovery());
        EXPECT_EQ(clipboardText(), "echo Grüße");
        EXPECT_EQ(fileText(received).find("echo"), std::string::npos) << fileText(received);
    }
}

// Dolphin's file view shows no text to assistive tools, and F4 opens and focuses its terminal panel
// in the same window: a dictation started in the view whose focus moved there before the delivery
// goes there only as checked for a terminal, with the terminal's paste keystroke; its formatted
// lines would run as commands.
TEST_F(DeliveryEndToEnd, AFocusMovedToATerminalPanelOfTheWindowGetsTheTextCheckedForATerminal) {
    // The program is an application of the desktop, as Dolphin is: what it shows that cannot be read
    // is taken for a text field.
    std::filesystem::create_directories(scratch / "data/applications");
    std::ofstream(scratch / "data/applications/org.example.Files.desktop")
        << "[Desktop Entry]\nType=Application\nExec=true\nName=Dateien\nStartupWMClass=DesktopTextField\n";
    testsupport::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", (scratch / "data").string());
    const auto received = scratch / "panel";
    auto field = launchTextField({"--no-accessible-text", "--terminal-panel", received.string()});
    const auto target = targetOf(field.pid(), false);
    ASSERT_TRUE(target) << "the field never held the focus";
    ASSERT_EQ(target->textTarget, TextTarget::textField);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    const auto f4 = XKeysymToKeycode(display, XK_F4);
    XTestFakeKeyEvent(display, f4, True, CurrentTime);
    XTestFakeKeyEvent(display, f4, False, CurrentTime);
    XCloseDisplay(display);
    ASSERT_TRUE(spinUntil([&] {
        const auto now = FocusSnapshot::capture(desktop->access);
        return now && now->pid == field.pid() && now->textTarget == TextTarget::terminal;
    })) << "the terminal panel never held the focus";
    copy("vorher kopiert");

    const auto outcome = deliverWhileServingTheClipboard("Git status\nrm temp\nordner", target,
                                                         [] { return std::string("git status rm temp ordner"); });

    EXPECT_EQ(outcome.status, DeliveryStatus::uncertain) << outcome.reason;
    EXPECT_TRUE(spinUntil([&] { return fileText(received) == "git status rm temp ordner"; }, 5s)) << fileText(received);
    EXPECT_EQ(clipboardText(), "vorher kopiert");
}

// A field that shows no text to assistive tools gets the paste, unconfirmed, and the outcome says why.
TEST_F(DeliveryEndToEnd, AFieldThatCannotBeReadGetsThePasteUnconfirmed) {
    const auto received = scratch / "received";
    auto field = launchTextField({"--text", "Hallo ", "--no-accessible-text", "--report-text", received.string()});
    const auto target = targetOf(field.pid(), false);
    ASSERT_TRUE(target) << "the field never held the focus";
    copy("vorher kopiert");

    const auto outcome = deliverWhileServingTheClipboard("Welt", target);

    EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::uncertain,
                                        "Textfeld nicht lesbar; das Einfügen konnte nicht bestätigt werden. Prüfe das "
                                        "Textfeld, bevor du den Text erneut einfügst.",
                                        true}));
    EXPECT_EQ(fileText(received), "Hallo Welt");
    EXPECT_EQ(clipboardText(), "vorher kopiert");
}

}  // namespace
}  // namespace parlanto::core
