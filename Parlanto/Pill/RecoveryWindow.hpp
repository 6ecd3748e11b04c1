#pragma once

#include <functional>
#include <memory>

#include <QRect>
#include <QWidget>

#include "Parlanto/AppModel/RecoveryPresenting.hpp"
#include "Parlanto/Pill/RecoveryView.hpp"

namespace parlanto::app {

// The recovery panel: a small frameless panel above other windows that shows a recent text or
// explains a failure. It can take the keyboard (its shortcuts, Escape, selecting text) without
// becoming the application's main window. Made once and kept; its view's close button, Escape and
// Control-W close it, and `didClose` follows every closing.
class RecoveryWindow : public RecoveryPresenting {
public:
    RecoveryWindow(RecoveryActions actions, std::function<void()> didClose);
    ~RecoveryWindow() override;

    bool isVisible() const override;
    void close() override;
    // Brings the panel up; with `activate` it also takes the keyboard, otherwise it is announced.
    void present(bool activate) override;
    // The visible area of the primary screen, else 1440 × 900.
    DesktopRect mainScreen() const override;
    double measure(const std::string& text, double fontSize, double width) const override;
    void setFrame(const DesktopRect& frame) override;
    void setFrame(const QRect& frame);
    void setContent(const RecoveryContent& content) { view_->setContent(content); }

    QWidget& panel() { return *panel_; }
    RecoveryView& view() { return *view_; }

private:
    struct Panel : QWidget {
        std::function<void()> onClose;
        void closeEvent(QCloseEvent* event) override;
    };

    std::unique_ptr<Panel> panel_;
    RecoveryView* view_;
};

}  // namespace parlanto::app
