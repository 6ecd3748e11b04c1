#include "Parlanto/Shell/DesktopDelivery.hpp"

#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "ParlantoCore/Delivery/FocusSnapshot.hpp"
#include "ParlantoCore/Delivery/WebAccessibility.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"
#include "platform/Events/X11/X11Keyboard.hpp"
#include "platform/Workspace/X11/X11Workspace.hpp"

namespace parlanto::app {

namespace {

class SnapshotTarget : public FocusTarget {
public:
    SnapshotTarget(core::FocusSnapshot snapshot, std::optional<std::string> name)
        : snapshot_(std::move(snapshot)), name_(std::move(name)) {}

    std::optional<std::string> bundleID() const override { return snapshot_.bundleID; }
    std::optional<std::string> appName() const override { return name_; }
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

DesktopDelivery::~DesktopDelivery() = default;

DesktopDelivery::Desktop& DesktopDelivery::desktop() {
    std::call_once(made_, [this] { desktop_ = std::make_unique<Desktop>(); });
    return *desktop_;
}

std::shared_ptr<const FocusTarget> DesktopDelivery::captureFocus() {
    auto& access = desktop().access;
    auto snapshot = core::FocusSnapshot::capture(access);
    if (!snapshot) return nullptr;
    std::optional<std::string> name;
    if (const auto front = access.workspace.frontmostApplication(); front && front->processIdentifier == snapshot->pid) {
        name = front->localizedName;
    }
    return std::make_shared<SnapshotTarget>(std::move(*snapshot), std::move(name));
}

core::DeliveryOutcome DesktopDelivery::deliver(const std::string& text, std::shared_ptr<const FocusTarget> target,
                                               std::stop_token stop) {
    std::optional<core::FocusSnapshot> snapshot;
    if (const auto* focused = dynamic_cast<const SnapshotTarget*>(target.get())) snapshot = focused->snapshot();
    return core::DeliveryCoordinator(desktop().access, board_).deliver(text, snapshot, stop);
}

}  // namespace parlanto::app
