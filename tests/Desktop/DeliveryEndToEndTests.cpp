#include <gtest/gtest.h>

#include <QGuiApplication>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <variant>

#include "ParlantoCore/Delivery/AXAccess.hpp"
#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"
#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Accessibility/AXAttribute.hpp"
#include "platform/Events/X11/X11Keyboard.hpp"
#include "platform/Pasteboard/Qt/QtPasteboard.hpp"
#include "platform/Workspace/X11/X11Workspace.hpp"
#include "tests/support/DesktopSession.hpp"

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

    // The field of `pid` once it holds the focus with `text`.
    std::optional<FocusSnapshot> focusedField(pid_t pid, const std::string& text) {
        std::optional<FocusSnapshot> snapshot;
        spinUntil([&] {
            snapshot = FocusSnapshot::capture(desktop->access);
            return snapshot && snapshot->pid == pid && snapshot->baseline == text;
        });
        return snapshot;
    }

    DeliveryOutcome deliverWhileServingTheClipboard(const std::string& text, const std::optional<FocusSnapshot>& target) {
        DeliveryCoordinator coordinator(desktop->access, desktop->pasteboard);
        auto delivery = std::async(std::launch::async, [&] { return coordinator.deliver(text, target); });
        EXPECT_TRUE(spinUntil([&] { return delivery.wait_for(0s) == std::future_status::ready; }));
        return delivery.get();
    }

    std::optional<std::string> clipboardText() { return desktop->pasteboard.stringForType(platform::pasteboard::stringType); }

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
};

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
    EXPECT_FALSE(outcome.clipboardLost);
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
    EXPECT_TRUE(outcome.clipboardLost);
    EXPECT_TRUE(outcome.reason.ends_with(" Die vorherige Zwischenablage war zu groß und konnte nicht erhalten werden."))
        << outcome.reason;
    EXPECT_EQ(AXAccess::string(*target->element, platform::accessibility::AXAttribute::value), "Notiz: kurzer Text");
    EXPECT_EQ(clipboardText(), "kurzer Text");
}

TEST_F(DeliveryEndToEnd, ReportsAFocusThatMovedToAnotherWindowDuringDelivery) {
    auto field = launchTextField({"--text", "Notiz: ", "--clipboard", "vorher", "--move-focus-on-change"});
    const auto target = focusedField(field.pid(), "Notiz: ");
    ASSERT_TRUE(target) << "the text field never held the focus";
    ASSERT_TRUE(spinUntil([&] { return clipboardText() == "vorher"; }));

    const auto outcome = deliverWhileServingTheClipboard("Einkauf für Straße", target);

    EXPECT_EQ(outcome, (DeliveryOutcome{DeliveryStatus::uncertain,
                                        "Fokus während der Zustellung verändert. Keine automatische Wiederholung.", true}));
    EXPECT_EQ(clipboardText(), "vorher");
}

}  // namespace
}  // namespace parlanto::core
