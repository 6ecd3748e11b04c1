#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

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
    void watchAfterDelivery(const core::DeliveryOutcome& outcome,
                            std::function<void(core::DeliveryOutcome)> changed) override;

private:
    struct Desktop;

    Desktop& desktop();
    // Stops the watch under way and waits for it; what it left unfinished.
    std::optional<core::DeliveryCoordinator::Restored> endWatch();

    platform::pasteboard::Pasteboard& board_;
    std::once_flag made_;
    std::unique_ptr<Desktop> desktop_;
    std::mutex restoredLock_;
    // What the last delivery left to watch, until its watch begins or the next delivery takes it over.
    std::optional<core::DeliveryCoordinator::Restored> restored_;
    // The watch after the last delivery, and what it left unfinished once it ended.
    std::jthread watch_;
    std::future<void> watchEnded_;
    std::optional<core::DeliveryCoordinator::Restored> unfinished_;
};

}  // namespace parlanto::app
