#include <gtest/gtest.h>

#include <QGuiApplication>

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"
#include "platform/Pasteboard/Qt/QtPasteboard.hpp"
#include "platform/Pasteboard/Qt/X11Connection.hpp"
#include "platform/Pasteboard/Qt/X11OwnerChanges.hpp"
#include "platform/Pasteboard/Qt/X11SelectionReader.hpp"
#include "platform/Pasteboard/ReadStop.hpp"
#include "tests/Desktop/ClipboardOwner.hpp"
#include "tests/Desktop/SecondXServer.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/GtkClipboardOwner/CopiedText.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::core {
namespace {

using namespace std::chrono_literals;
using platform::pasteboard::QtPasteboard;
using platform::pasteboard::ReadStop;
using platform::pasteboard::X11Connection;
using platform::pasteboard::X11OwnerChanges;
using platform::pasteboard::X11SelectionReader;
using testsupport::DesktopSession;

// This process inside a private X11 session, reading other clients' selections as the application's
// workers do: over connections of their own, while a Qt event loop runs.
class ClipboardReads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const auto missing = DesktopSession::missingProgram(false)) {
            skipReason = *missing + " is not installed (package xvfb)";
            return;
        }
        session = new DesktopSession(false);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "DesktopTests";
        static char* argv[] = {name, nullptr};
        application = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete application;
        delete session;
    }

    void SetUp() override {
        if (!session) GTEST_SKIP() << skipReason;
        pasteboard = std::make_unique<QtPasteboard>();
    }

    // Runs the Qt event loop until `done` holds or `limit` passes.
    static bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // `read` on a worker, as the watch after a delivery reads, with the Qt event loop running meanwhile.
    template <typename Read>
    static auto onWorker(Read read) {
        auto reading = std::async(std::launch::async, read);
        EXPECT_TRUE(spinUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 60s));
        return reading.get();
    }

    static inline std::string skipReason;
    static inline DesktopSession* session = nullptr;
    static inline QGuiApplication* application = nullptr;
    std::unique_ptr<QtPasteboard> pasteboard;
};

// What a read gave: whether it found anything, and whether its stop ended it.
struct Read {
    bool found = false;
    bool ended = false;
};

// A stop ends a read of another client's selection that waits for the owner's answer at once, however
// long the owner would still take, as the next dictation and the application's end wait for it:
// the read finds nothing, and says that the stop ended it.
TEST_F(ClipboardReads, AStopEndsAReadWaitingForTheOwnerAtOnce) {
    const auto text = [this] { return pasteboard->stringForType(platform::pasteboard::stringType).has_value(); };
    const auto items = [this] {
        const auto items = pasteboard->pasteboardItems(std::size_t{64} << 20);
        return items && !items->unreadable && !items->items.empty();
    };
    struct Case {
        const char* name;
        ClipboardOwner::Behaviour owner;
        std::function<bool()> read;
    };
    const std::vector<Case> cases{
        {"the clipboard's text, its owner never lists its formats", {.listing = std::nullopt}, text},
        {"the clipboard's content, its owner never lists its formats", {.listing = std::nullopt}, items},
        {"the clipboard's text, its owner answers each request 1.9 s late",
         {.listing = 1900ms, .formats = {"UTF8_STRING", "image/png"}, .handing = 1900ms},
         text},
        {"the primary selection's text, its owner never lists its formats",
         {.listing = std::nullopt, .selection = "PRIMARY"},
         [this] {
             const auto owners = pasteboard->followOwners();
             return owners && owners->primaryText().has_value();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardOwner owner(c.owner);
        ASSERT_TRUE(owner.owns());
        std::stop_source stop;
        auto reading = std::async(std::launch::async, [&] {
            const ReadStop reads(stop.get_token());
            const bool found = c.read();
            return Read{found, reads.endedARead()};
        });
        ASSERT_TRUE(spinUntil([&] { return owner.requests() > 0; })) << "the owner was never asked";

        const auto stopped = std::chrono::steady_clock::now();
        stop.request_stop();
        ASSERT_TRUE(spinUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }));
        const auto took = std::chrono::steady_clock::now() - stopped;

        EXPECT_LT(took, 500ms);
        const auto read = reading.get();
        EXPECT_FALSE(read.found);
        EXPECT_TRUE(read.ended);
    }
}

// A read given up leaves its owner's late answer behind, with the content the owner held when it was
// asked, and the person copies anew meanwhile. The next read, over a connection that may bear the
// numbers of the one given up, takes only the answers to its own requests, so the new content,
// whether or not the owner names the request's time in its answers; the next delivery's snapshot,
// which waits a few seconds for each answer, the new content or none.
TEST_F(ClipboardReads, TheNextReadTakesNoLateAnswerMeantForAReadGivenUp) {
    // Each late answer a second late: well within what the reads after the one given up wait.
    const std::vector<std::string> formats{"UTF8_STRING", "image/png"};
    using Content = std::map<std::string, std::string>;
    const std::string copiedAnew = "Inhalt, neu kopiert";
    const Content text{{"text/plain", copiedAnew}};
    const Content whole{{"text/plain", copiedAnew}, {"image/png", copiedAnew}};
    const struct {
        const char* name;
        ClipboardOwner::Behaviour owner;
        std::function<bool(const ClipboardOwner&)> waiting;
    } givenUp[] = {
        {"given up while the owner lists its formats",
         {.listing = 1s, .formats = formats, .handing = 1s},
         [](const ClipboardOwner& owner) { return owner.requests() > 0; }},
        // Its text comes a second late, after the next read asked for the text in turn.
        {"given up while the owner hands its text over",
         {.listing = 0ms, .formats = formats, .handing = 1s},
         [](const ClipboardOwner& owner) { return owner.formatRequests() > 0; }},
    };
    // The content of the one item a read found; none when it found none or more.
    const auto oneItem = [](const std::vector<std::map<std::string, std::string>>& items) {
        return items.size() == 1 ? std::optional(items[0]) : std::nullopt;
    };
    const auto mapped = [](const platform::pasteboard::PasteboardItem& item) {
        Content content;
        for (const auto& type : item.types()) content[type] = item.dataForType(type).value_or("<unreadable>");
        return content;
    };
    const struct {
        const char* name;
        std::function<std::optional<Content>()> read;
        Content content;
        // It waits too little for a slow owner on a busy machine to be sure to find the content.
        bool mayFindNone;
    } nextReads[] = {
        {"the next read of the text",
         []() -> std::optional<Content> {
             const auto reader = X11SelectionReader::open(60s, 60s);
             const auto found = reader ? reader->read("text/plain", 1 << 20) : std::nullopt;
             return found ? std::optional(Content{{"text/plain", *found}}) : std::nullopt;
         },
         text, false},
        {"the next read of the whole content",
         [&]() -> std::optional<Content> {
             const auto reader = X11SelectionReader::open(60s, 60s);
             if (!reader) return std::nullopt;
             const auto found = reader->read(1 << 20);
             return found.items.size() == 1 ? std::optional(mapped(found.items[0])) : std::nullopt;
         },
         whole, false},
        {"the next delivery's snapshot",
         [&]() -> std::optional<Content> {
             const auto captured = ClipboardSnapshot::tryCapture(*pasteboard);
             const auto* snapshot = std::get_if<ClipboardSnapshot>(&captured);
             return snapshot ? oneItem(snapshot->items) : std::nullopt;
         },
         whole, true},
    };
    for (const bool namesNoTime : {false, true}) {
        for (const auto& stopped : givenUp) {
            for (const auto& next : nextReads) {
                SCOPED_TRACE(std::string(next.name) + ", a read " + stopped.name +
                             (namesNoTime ? ", the owner names no time" : ", the owner names the request's time"));
                auto behaviour = stopped.owner;
                behaviour.namesNoTime = namesNoTime;
                ClipboardOwner owner(behaviour);
                ASSERT_TRUE(owner.owns());
                std::stop_source stop;
                // The watch after a delivery reads the clipboard's text, and the next dictation stops it.
                auto reading = std::async(std::launch::async, [&] {
                    const ReadStop reads(stop.get_token());
                    return pasteboard->stringForType(platform::pasteboard::stringType);
                });
                ASSERT_TRUE(spinUntil([&] { return stopped.waiting(owner); })) << "the owner was never asked";
                stop.request_stop();
                ASSERT_TRUE(spinUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }));
                EXPECT_FALSE(reading.get());
                owner.copies(copiedAnew);

                const auto found = onWorker(next.read);

                if (found || !next.mayFindNone) {
                    EXPECT_EQ(found, next.content);
                }
            }
        }
    }
}

// An owner that knows its transfers by the reader's window and property alone (as xclip does) hands a
// large copy over in slow pieces, and a read given up in the middle of it leaves pieces still to hand
// over, which the owner hands into any window that bears the number of the one given up. The next
// read, of the person's new copy, takes that copy whole, none of the earlier copy's pieces.
TEST_F(ClipboardReads, AReadGivenUpInTheMiddleOfALargeCopyLeavesNoPieceForTheNextRead) {
    constexpr std::size_t bytes = 2'000'000;
    ClipboardOwner owner({.formats = {"text/plain;charset=utf-8"},
                          .content = testsupport::copiedText(0, bytes),
                          .trickled = bytes,
                          .chunkPause = 100ms});
    ASSERT_TRUE(owner.owns());
    std::stop_source stop;
    auto reading = std::async(std::launch::async, [&] {
        const ReadStop reads(stop.get_token());
        return pasteboard->stringForType(platform::pasteboard::stringType);
    });
    ASSERT_TRUE(spinUntil([&] { return owner.chunks() >= 2; })) << "the owner never handed a piece over";
    stop.request_stop();
    ASSERT_TRUE(spinUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(reading.get());
    owner.copies(testsupport::copiedText(1, bytes));

    const auto found = onWorker([this] { return pasteboard->stringForType(platform::pasteboard::stringType); });

    EXPECT_TRUE(found == testsupport::copiedText(1, bytes))
        << (found ? std::to_string(found->size()) + " bytes from \"" + found->substr(0, 30) + "\"" : "none");
}

// A GTK editor hands a large copy over in pieces, each once the reader took the one before: a read
// takes it whole. A read given up in the middle of it leaves the editor with pieces still to hand
// over; the next read, of the person's new copy in the same editor, takes that copy whole.
TEST_F(ClipboardReads, AGtkEditorsLargeCopyIsReadWholeEvenAfterAReadGivenUpInItsMiddle) {
    constexpr std::size_t bytes = 2'000'000;
    const testsupport::TemporaryDirectory scratch;
    const auto editor = [&](const std::vector<std::string>& arguments, const std::filesystem::path& log) {
        std::vector<std::string> command{GTK_CLIPBOARD_OWNER, std::to_string(bytes)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return session->launch(command, {"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}, log.string());
    };
    const auto said = [](const std::filesystem::path& log, const std::string& line) {
        std::ifstream file(log);
        for (std::string text; std::getline(file, text);) {
            if (text == line) return true;
        }
        return false;
    };
    {
        const auto log = scratch / "whole.log";
        const auto copying = editor({}, log);
        ASSERT_TRUE(spinUntil([&] { return said(log, "copied 0"); })) << "the editor never copied";
        const auto copy = testsupport::copiedText(0, bytes);
        const auto found = onWorker([] {
            const auto reader = X11SelectionReader::open(10s, 60s);
            return reader ? reader->read("text/plain", std::size_t{64} << 20) : std::nullopt;
        });
        EXPECT_TRUE(found == copy) << (found ? std::to_string(found->size()) + " bytes" : "none");
        const auto items = onWorker([] {
            const auto reader = X11SelectionReader::open(10s, 60s);
            return reader ? reader->read(std::size_t{64} << 20) : platform::pasteboard::BoundedItems{};
        });
        ASSERT_EQ(items.items.size(), 1u);
        EXPECT_TRUE(items.items[0].dataForType("text/plain") == copy);
    }
    // The editor stops before the second piece, until the person copied anew.
    const auto log = scratch / "given-up.log";
    auto copying = editor({"2"}, log);
    ASSERT_TRUE(spinUntil([&] { return said(log, "copied 0"); })) << "the editor never copied";
    std::stop_source stop;
    auto reading = std::async(std::launch::async, [&] {
        const ReadStop reads(stop.get_token());
        return pasteboard->stringForType(platform::pasteboard::stringType);
    });
    ASSERT_TRUE(spinUntil([&] { return said(log, "paused"); })) << "the editor never handed a piece over";
    stop.request_stop();
    ASSERT_TRUE(spinUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(reading.get());
    kill(copying.pid(), SIGUSR1);
    ASSERT_TRUE(spinUntil([&] { return said(log, "copied 1"); })) << "the editor never copied anew";

    const auto found = onWorker([this] { return pasteboard->stringForType(platform::pasteboard::stringType); });

    EXPECT_TRUE(found == testsupport::copiedText(1, bytes))
        << (found ? std::to_string(found->size()) + " bytes from \"" + found->substr(0, 30) + "\"" : "none");
}

// Another client's text is read alone, never its other formats (a background copy of large images
// is not read for a comparison of texts), and only within a bound; any other format asked for is
// read alone as well.
TEST_F(ClipboardReads, AnotherClientsStringIsReadAloneAndWithinItsBound) {
    auto formats = madeUpFormats();
    formats.insert(formats.begin() + 3, "UTF8_STRING");
    const std::string oneFormat = formats.back();
    struct Case {
        const char* name;
        ClipboardOwner::Behaviour owner;
        std::function<std::optional<std::string>()> read;
        std::optional<std::string> found;
    };
    const auto clipboard = [this](std::string type) {
        return [this, type] { return pasteboard->stringForType(type); };
    };
    const std::vector<Case> cases{
        {"the clipboard's text among eight other formats", {.formats = formats}, clipboard("text/plain"), ownersContent},
        {"one of the clipboard's other formats", {.formats = formats}, clipboard(oneFormat), ownersContent},
        {"the text of an owner that names no time in its answers",
         {.formats = formats, .namesNoTime = true},
         clipboard("text/plain"),
         ownersContent},
        {"the primary selection's text among eight other formats",
         {.formats = formats, .selection = "PRIMARY"},
         [this] {
             const auto owners = pasteboard->followOwners();
             return owners ? owners->primaryText() : std::nullopt;
         },
         ownersContent},
        // Larger than a slice of a property read.
        {"a clipboard text of 3 MiB handed over in one piece",
         {.formats = {"UTF8_STRING"}, .content = testsupport::copiedText(0, std::size_t{3} << 20)},
         clipboard("text/plain"),
         testsupport::copiedText(0, std::size_t{3} << 20)},
        // 65 MiB in 260 chunks, each one 10 ms after the last was taken, beside an image as large.
        {"a clipboard text of 65 MiB",
         {.formats = {"text/plain;charset=utf-8", "image/png"}, .trickled = std::size_t{65} << 20},
         clipboard("text/plain"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardOwner owner(c.owner);
        ASSERT_TRUE(owner.owns());

        const auto read = onWorker(c.read);
        // A text too large is not written out whole.
        EXPECT_TRUE(read == c.found) << (read ? std::to_string(read->size()) + " bytes" : "none");
        EXPECT_EQ(owner.formatRequests(), 1);
    }
}

// Reads, one after another and side by side, some given up, leave no window of theirs on the server.
TEST_F(ClipboardReads, ReadsLeaveNoWindowBehind) {
    Display* display = X11Connection::open();
    ASSERT_TRUE(display);
    const auto windows = [display] {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        if (children) XFree(children);
        return count;
    };
    ClipboardOwner owner({.formats = {"UTF8_STRING", "image/png"}, .handing = 100ms});
    ASSERT_TRUE(owner.owns());
    const auto before = windows();
    for (int round = 0; round < 10; ++round) {
        std::stop_source stop;
        auto givenUp = std::async(std::launch::async, [&] {
            const auto reader = X11SelectionReader::open(60s, 60s, "CLIPBOARD", stop.get_token());
            return reader ? reader->read(1 << 20).items.size() : 0;
        });
        const auto read = onWorker([] {
            const auto reader = X11SelectionReader::open(60s, 60s);
            return reader ? reader->read("text/plain", 1 << 20) : std::nullopt;
        });
        stop.request_stop();
        givenUp.wait();
        EXPECT_EQ(read, ownersContent);
    }
    // The server takes each connection's requests in its own turn.
    EXPECT_TRUE(spinUntil([&] { return windows() == before; }, 10s)) << windows() - before << " windows more";
    X11Connection::close(display);
}

// The X server goes while the watch after a delivery follows the clipboard's owners and reads the
// clipboard of an owner that has not answered yet: the reports end, the read ends as content that
// cannot be read, their connections close, and the process goes on.
TEST_F(ClipboardReads, TheServerGoingEndsTheReportsAndTheReadNotTheProcess) {
    app::SecondXServer server;
    ASSERT_FALSE(server.name().empty()) << "the second X server did not start";
    Display* owner = nullptr;
    std::unique_ptr<X11OwnerChanges> owners;
    std::unique_ptr<X11SelectionReader> reader;
    {
        testsupport::ScopedEnvironment display;
        display.set("DISPLAY", server.name());
        // An owner that never answers, from before the reports begin: they begin with it.
        owner = X11Connection::open();
        ASSERT_TRUE(owner);
        const Window window = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(owner, XInternAtom(owner, "CLIPBOARD", False), window, CurrentTime);
        XSync(owner, False);
        owners = X11OwnerChanges::open(0, 0x1FFFFF);
        reader = X11SelectionReader::open(60s, 60s);
    }
    ASSERT_TRUE(owners && reader);
    ASSERT_TRUE(owners->next({}));
    ASSERT_TRUE(owners->next({}));
    // The server's last reports (the owner's leaving as it goes) come before their end.
    auto reports = std::async(std::launch::async, [&] {
        while (owners->next({})) {
        }
    });
    auto read = std::async(std::launch::async, [&] { return reader->read("text/plain", 1 << 20); });
    ASSERT_TRUE(spinUntil([&] {
        while (XPending(owner) > 0) {
            XEvent event;
            XNextEvent(owner, &event);
            if (event.type == SelectionRequest) return true;
        }
        return false;
    })) << "the owner was never asked";

    server.end();

    const auto ended = [](auto& future) { return future.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(spinUntil([&] { return ended(reports) && ended(read); })) << "the reports or the read went on";
    EXPECT_FALSE(read.get());
    owners.reset();
    reader.reset();
    X11Connection::close(owner);
}

}  // namespace
}  // namespace parlanto::core
