#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QRect>
#include <QSize>
#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

// The content size of a first settings window on a screen with this visible area (none without a
// screen): at most 1120 × 860, leaving 32 pixels of height free.
QSize initialSettingsSize(const std::optional<QRect>& visibleArea);

// The settings and onboarding window: made on the first show, then only hidden and shown again.
// Its frame is remembered across launches under "Parlanto.Settings".
class SettingsWindow : public SettingsPresenting {
public:
    explicit SettingsWindow(AppModel& model);
    ~SettingsWindow() override;

    void show() override;
    // None before the first show.
    QWidget* window() const { return window_.get(); }

private:
    struct Frame : QWidget {
        std::function<void()> onClose;
        void closeEvent(QCloseEvent* event) override;
    };

    void closed();

    AppModel& model_;
    std::unique_ptr<Frame> window_;
};

}  // namespace parlanto::app
