// The resident memory of the application's process over 20 dictations, before each of which the
// person copied a large image (15 MB, without a caption) in another program: every delivery reads it
// as the clipboard's snapshot, pastes the dictation into the tests' text field and puts the image
// back, watches it until the next dictation and hands what it watched to the next delivery, as the
// application does. Goal: flat, the
// image held as long as it is watched and served, and given back to the system after that; a
// process that keeps what each delivery freed grows by tens of MB a round. The desktop is the
// tests' own: Xvfb with the accessibility bus, a Qt text field as the target. Run it with
// MALLOC_ARENA_MAX=2 as well: the application was seen to keep the memory in the arenas of its
// threads. Skipped where the desktop's programs are missing.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "MachineLoad.hpp"
#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "ParlantoCore/Delivery/FocusSnapshot.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Events/X11/X11Keyboard.hpp"
#include "platform/Pasteboard/Qt/QtPasteboard.hpp"
#include "platform/Pasteboard/ReadStop.hpp"
#include "platform/Workspace/X11/X11Workspace.hpp"
#include "tests/support/DesktopSession.hpp"

namespace {

using namespace parlanto::core;
using namespace std::chrono_literals;
using testsupport::DesktopSession;

constexpr int rounds = 20;
constexpr long imageBytes = 15'000'000;

// This process's resident memory in MB.
double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

struct World {
    World() : session(true) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "ClipboardImageMemoryBench";
        static char* argv[] = {name, nullptr};
        qt = std::make_unique<QGuiApplication>(argc, argv);
        accessibility = std::make_unique<platform::accessibility::ATSPIAccessibility>();
        workspace = std::make_unique<platform::workspace::X11Workspace>("com.tarvello.Parlanto");
        pasteboard = std::make_unique<platform::pasteboard::QtPasteboard>();
        web = std::make_unique<WebAccessibility>(*accessibility, *workspace);
        access = std::make_unique<DesktopAccess>(DesktopAccess{*accessibility, *workspace, keyboard, *web});
        field.emplace(launchQt({DESKTOP_TEXT_FIELD, "--text", "Notiz:"}));
    }

    testsupport::SpawnedProcess launchQt(const std::vector<std::string>& arguments) {
        return session.launch(arguments, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_QPA_PLATFORM=xcb"});
    }

    static bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // The field once it holds the focus with `text`.
    std::optional<FocusSnapshot> target(const std::string& text) {
        std::optional<FocusSnapshot> snapshot;
        spinUntil([&] {
            snapshot = FocusSnapshot::capture(*access);
            return snapshot && snapshot->pid == field->pid() && snapshot->readable && snapshot->baseline == text;
        });
        return snapshot;
    }

    // `read` on a worker, as the application reads, with the event loop serving the clipboard meanwhile.
    template <typename Read>
    static auto onWorker(Read read) {
        auto reading = std::async(std::launch::async, read);
        spinUntil([&] { return reading.wait_for(0s) == std::future_status::ready; }, 60s);
        return reading.get();
    }

    DesktopSession session;
    std::unique_ptr<QGuiApplication> qt;
    std::unique_ptr<platform::accessibility::ATSPIAccessibility> accessibility;
    std::unique_ptr<platform::workspace::X11Workspace> workspace;
    platform::events::X11Keyboard keyboard;
    std::unique_ptr<platform::pasteboard::QtPasteboard> pasteboard;
    std::unique_ptr<WebAccessibility> web;
    std::unique_ptr<DesktopAccess> access;
    std::optional<testsupport::SpawnedProcess> field;
};

// The watch after a delivery on a thread of its own, as the application runs it, until the next
// dictation stops it; what it left unfinished.
class Watch {
public:
    Watch(World& world, DeliveryCoordinator::Restored restored, DeliveryOutcome outcome)
        : thread_([&world, restored = std::move(restored), outcome, this](std::stop_token stop) {
              const platform::pasteboard::ReadStop reads(stop);
              auto watched = DeliveryCoordinator(*world.access, *world.pasteboard).watchRestored(restored, outcome, stop);
              unfinished_ = reads.endedARead() ? std::optional(restored) : std::move(watched.unfinished);
              ended_ = true;
          }) {}

    ~Watch() { stop(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    std::optional<DeliveryCoordinator::Restored> stop() {
        if (!thread_.joinable()) return std::nullopt;
        thread_.request_stop();
        // The watch may wait for the clipboard's own thread.
        World::spinUntil([&] { return ended_.load(); }, 60s);
        thread_.join();
        return std::move(unfinished_);
    }

private:
    std::optional<DeliveryCoordinator::Restored> unfinished_;
    std::atomic<bool> ended_{false};
    std::jthread thread_;
};

void ClipboardImageMemory_TwentyDictationsAfterCopiesOf15MB(benchmark::State& state) {
    if (auto missing = DesktopSession::missingProgram(true)) {
        state.SkipWithError((*missing + " is not installed (scripts/install-deps)").c_str());
        return;
    }
    static World world;
    MachineLoad load(state);
    double first = 0, peak = 0, last = 0, watched = 0;
    int kept = 0;
    // The resident size after each round, in whole MB.
    std::string series;
    for (auto _ : state) {
        std::optional<DeliveryCoordinator::Restored> left;
        std::unique_ptr<Watch> watch;
        std::string text = "Notiz:";
        for (int round = 0; round < rounds; ++round) {
            // The person copies an image, without a caption.
            const auto before = world.pasteboard->changeCount();
            auto copier = world.launchQt({DESKTOP_TEXT_FIELD, "--no-window", "--clipboard-bytes", std::to_string(imageBytes)});
            // Qt may report one takeover twice, the second time moments later: the count is let settle.
            const bool copied = World::spinUntil([&] { return world.pasteboard->changeCount() != before; }) &&
                                World::spinUntil([&] {
                                    const auto seen = world.pasteboard->changeCount();
                                    World::spinUntil([] { return false; }, 500ms);
                                    return world.pasteboard->changeCount() == seen;
                                });
            const auto target = world.target(text);
            if (!copied || !target) {
                state.SkipWithError(copied ? "the text field never held the focus" : "the copy never arrived");
                return;
            }
            if (watch) left = watch->stop();
            watch.reset();
            // What the watch of the last round left, after it took the copy for another program's.
            if (round > 0) watched = std::max(watched, residentMegabytes());
            const auto word = " Wort" + std::to_string(round);
            DeliveryCoordinator coordinator(*world.access, *world.pasteboard);
            if (left) coordinator.handOver(std::move(*left));
            left.reset();
            const auto outcome = World::onWorker([&] { return coordinator.deliver(word, target); });
            if (outcome.status != DeliveryStatus::confirmed) {
                state.SkipWithError(("the delivery was not confirmed: " + outcome.reason).c_str());
                return;
            }
            text += word;
            if (outcome.previousClipboard == PreviousClipboard::kept) {
                ++kept;
                if (coordinator.restored()) watch = std::make_unique<Watch>(world, *coordinator.restored(), outcome);
            } else {
                left = coordinator.restored();
            }
            last = residentMegabytes();
            if (round == 0) first = last;
            peak = std::max(peak, last);
            series += (series.empty() ? "" : " ") + std::to_string(static_cast<int>(last));
        }
        if (watch) watch->stop();
    }
    state.counters["resident_after_first_MB"] = first;
    state.counters["resident_after_last_MB"] = last;
    state.counters["resident_peak_MB"] = peak;
    state.counters["resident_peak_after_watch_MB"] = watched;
    state.counters["growth_MB"] = last - first;
    state.counters["images_kept"] = kept;
    state.SetLabel("resident MB by round: " + series);
}
BENCHMARK(ClipboardImageMemory_TwentyDictationsAfterCopiesOf15MB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
