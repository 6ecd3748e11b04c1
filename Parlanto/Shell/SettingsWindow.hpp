#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QRect>
#include <QSize>
#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/SessionActions.hpp"
#include "Parlanto/Shell/MainMenu.hpp"

namespace parlanto::app {

class SettingsView;

// The content size of a first settings window on a screen with this visible area (none without a
// screen): at most 1120 × 860, leaving 32 pixels of height free.
QSize initialSettingsSize(const std::optional<QRect>& visibleArea);

// The settings and onboarding window: made on the first show, then only hidden and shown again.
// Its frame is remembered across launches under "Parlanto.Settings" whenever it moves, changes size
// or closes. It carries the application's menus.
class SettingsWindow : public SettingsPresenting {
public:
    SettingsWindow(AppModel& model, SessionActions& session, const MainMenu& mainMenu);
    ~SettingsWindow() override;

    void show() override;
    // None before the first show.
    QWidget* window() const { return window_.get(); }
    // None before the first show.
    SettingsView* view() const { return view_; }

private:
    struct Frame : QWidget {
        std::function<void()> onClose;
        std::function<void()> onFrameChange;
        void closeEvent(QCloseEvent* event) override;
        void moveEvent(QMoveEvent* event) override;
        void resizeEvent(QResizeEvent* event) override;
    };

    void saveFrame();

    AppModel& model_;
    SessionActions& session_;
    const MainMenu& mainMenu_;
    std::unique_ptr<Frame> window_;
    SettingsView* view_ = nullptr;
};

}  // namespace parlanto::app
