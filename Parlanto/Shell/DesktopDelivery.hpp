#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "Parlanto/AppModel/TextDelivery.hpp"
#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "platform/Pasteboard/Pasteboard.hpp"

namespace parlanto::app {

// Delivery into the focused application of the X11 desktop: focus snapshots through AT-SPI and the
// core's delivery coordinator with the X11 keyboard and the clipboard. The desktop connections
// are made on first use, when the first dictation starts.
class DesktopDelivery : public TextDelivery {
public:
    explicit DesktopDelivery(platform::pasteboard::Pasteboard& board);
    ~DesktopDelivery() override;

    std::shared_ptr<const FocusTarget> captureFocus() override;
    core::DeliveryOutcome deliver(const std::string& text, std::shared_ptr<const FocusTarget> target,
                                  std::stop_token stop, std::function<std::string()> forTerminal) override;
    core::DeliveryOutcome watchAfterDelivery(const core::DeliveryOutcome& outcome) override;

private:
    struct Desktop;

    Desktop& desktop();

    platform::pasteboard::Pasteboard& board_;
    std::once_flag made_;
    std::unique_ptr<Desktop> desktop_;
    std::mutex restoredLock_;
    // What the last delivery put back, and the stop of the watch after it.
    std::optional<core::DeliveryCoordinator::Restored> restored_;
    std::stop_source watchStop_;
};

}  // namespace parlanto::app
