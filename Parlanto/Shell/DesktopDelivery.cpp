#include "Parlanto/Shell/DesktopDelivery.hpp"

#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QThread>

#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "ParlantoCore/Delivery/FocusSnapshot.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Events/X11/X11Keyboard.hpp"
#include "platform/Log/OSLog.hpp"
#include "platform/Pasteboard/ReadStop.hpp"
#include "platform/Workspace/X11/X11Workspace.hpp"

namespace parlanto::app {

namespace {

using namespace std::chrono_literals;

constexpr auto focusReturn = 300ms;
constexpr auto focusPoll = 30ms;

class SnapshotTarget : public FocusTarget {
public:
    SnapshotTarget(core::FocusSnapshot snapshot, std::optional<std::string> name)
        : snapshot_(std::move(snapshot)), name_(std::move(name)) {}

    std::optional<std::string> bundleID() const override { return snapshot_.bundleID; }
    std::optional<std::string> appName() const override { return name_; }
    core::TextTarget textTarget() const override { return snapshot_.textTarget; }
    const core::FocusSnapshot& snapshot() const { return snapshot_; }

private:
    core::FocusSnapshot snapshot_;
    std::optional<std::string> name_;
};

}  // namespace

struct DesktopDelivery::Desktop {
    platform::accessibility::ATSPIAccessibility accessibility;
    platform::workspace::X11Workspace workspace{std::string("parlanto")};
    platform::events::X11Keyboard keyboard;
    core::WebAccessibility web{accessibility, workspace};
    core::DesktopAccess access{accessibility, workspace, keyboard, web};
};

DesktopDelivery::DesktopDelivery(platform::pasteboard::Pasteboard& board) : board_(board) {}

DesktopDelivery::~DesktopDelivery() { endWatch(); }

DesktopDelivery::Desktop& DesktopDelivery::desktop() {
    std::call_once(made_, [this] { desktop_ = std::make_unique<Desktop>(); });
    return *desktop_;
}

std::shared_ptr<const FocusTarget> DesktopDelivery::captureFocus() {
    static const platform::log::OSLog log("com.tarvello.Parlanto", "session");
    auto& access = desktop().access;
    const auto started = std::chrono::steady_clock::now();
    auto snapshot = core::FocusSnapshot::capture(access);
    // The shortcut's key grab takes the keyboard focus from the focused window until the grab ends
    // at the press; a busy window may not have taken it back yet. It is asked again, briefly, before
    // a field that cannot be read counts as such.
    while ((!snapshot || !snapshot->readable) && std::chrono::steady_clock::now() - started < focusReturn) {
        std::this_thread::sleep_for(focusPoll);
        if (auto again = core::FocusSnapshot::capture(access); again || !snapshot) snapshot = std::move(again);
    }
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // Whether a dictation had a target, for the cases where it ends in the recovery window.
    log.log(platform::log::OSLogType::info,
            (snapshot ? "focus " + snapshot->bundleID.value_or("?") + " pid " + std::to_string(snapshot->pid) +
                            (snapshot->readable ? "" : " unreadable")
                      : std::string("focus none")) +
                " read in " + std::to_string(milliseconds) + " ms");
    if (!snapshot) return nullptr;
    std::optional<std::string> name;
    if (const auto front = access.workspace.frontmostApplication(); front && front->processIdentifier == snapshot->pid) {
        name = front->localizedName;
    }
    return std::make_shared<SnapshotTarget>(std::move(*snapshot), std::move(name));
}

core::DeliveryOutcome DesktopDelivery::deliver(const std::string& text, std::shared_ptr<const FocusTarget> target,
                                               std::stop_token stop, std::function<std::string()> forTerminal) {
    std::optional<core::FocusSnapshot> snapshot;
    if (const auto* focused = dynamic_cast<const SnapshotTarget*>(target.get())) snapshot = focused->snapshot();
    core::DeliveryCoordinator coordinator(desktop().access, board_);
    // This delivery takes the last one's watch over, or what the last one left unwatched.
    auto unfinished = endWatch();
    {
        const std::lock_guard lock(restoredLock_);
        if (!unfinished) unfinished = std::move(restored_);
        restored_.reset();
    }
    if (unfinished) coordinator.handOver(std::move(*unfinished));
    auto outcome = coordinator.deliver(text, snapshot, stop, forTerminal);
    const std::lock_guard lock(restoredLock_);
    restored_ = coordinator.restored();
    return outcome;
}

std::optional<core::DeliveryCoordinator::Restored> DesktopDelivery::endWatch() {
    std::jthread watch;
    std::future<void> ended;
    {
        const std::lock_guard lock(restoredLock_);
        watch = std::move(watch_);
        ended = std::move(watchEnded_);
    }
    if (watch.joinable()) {
        watch.request_stop();
        // The watch may wait for the clipboard's own thread: on that thread its events go on meanwhile.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            while (ended.wait_for(5ms) != std::future_status::ready) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            }
        }
        watch.join();
    }
    const std::lock_guard lock(restoredLock_);
    return std::exchange(unfinished_, std::nullopt);
}

void DesktopDelivery::watchAfterDelivery(const core::DeliveryOutcome& outcome,
                                         std::function<void(core::DeliveryOutcome)> changed) {
    const std::lock_guard lock(restoredLock_);
    if (!restored_ || watch_.joinable()) return;
    std::promise<void> ending;
    watchEnded_ = ending.get_future();
    watch_ = std::jthread([this, restored = std::move(*restored_), outcome, changed = std::move(changed),
                           ending = std::move(ending)](std::stop_token stop) mutable {
        // The stop ends a read of another program's clipboard at once: nothing waits for that program.
        const platform::pasteboard::ReadStop reads(stop);
        auto watched = core::DeliveryCoordinator(desktop().access, board_).watchRestored(restored, outcome, stop);
        // What the watch made of a read the stop ended rests on nothing read: it ends as it stood.
        if (reads.endedARead()) watched = {outcome, restored};
        {
            const std::lock_guard lock(restoredLock_);
            unfinished_ = std::move(watched.unfinished);
        }
        ending.set_value();
        if (watched.outcome != outcome) changed(std::move(watched.outcome));
    });
    restored_.reset();
}

}  // namespace parlanto::app
