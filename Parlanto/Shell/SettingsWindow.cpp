/*
 * Builds the window on demand, places it from the saved geometry or a computed default, and writes
 * the geometry back as it changes. The frame widget only turns Qt's close, move and resize events
 * into two callbacks, which show() fills in; saving and telling the model happen there.
 */
#include "Parlanto/Shell/SettingsWindow.hpp"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"

namespace parlanto::app {

namespace {

constexpr auto frameKey = "Parlanto.Settings";

QSettings frameStore() { return QSettings("Parlanto", "Parlanto"); }

}  // namespace

QSize initialSettingsSize(const std::optional<QRect>& visibleArea) {
    if (!visibleArea) return {1120, 860};
    // An area of 1366 × 768 gives 1120 × 736, one of 1920 × 1080 gives 1120 × 860.
    return {std::min(visibleArea->width(), 1120), std::min(visibleArea->height() - 32, 860)};
}

SettingsWindow::SettingsWindow(AppModel& model, SessionActions& session, const MainMenu& mainMenu)
    : model_(model), session_(session), mainMenu_(mainMenu) {}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::show() {
    if (!window_) {
        window_ = std::make_unique<Frame>();
        setAccessibleRole(*window_, QAccessible::Window);
        // Must be set before the window can close, since closeEvent calls it unchecked.
        window_->onClose = [this] {
            saveFrame();
            model_.settingsWindowDidClose();
        };
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QMenuBar(window_.get());
        mainMenu_.attach(*bar);
        layout->setMenuBar(bar);
        // The frame owns the view as its Qt parent; view_ only points to it.
        view_ = new SettingsView(model_, session_, [this] { window_->close(); }, window_.get());
        layout->addWidget(view_);
        window_->setWindowTitle(QString::fromUtf8("Korimo Direz"));
        window_->setMinimumSize(640, 560);
        auto* screen = QGuiApplication::primaryScreen();
        const auto size = initialSettingsSize(screen ? std::optional(screen->availableGeometry()) : std::nullopt);
        const auto saved = frameStore().value(frameKey).toByteArray();
        // Geometry that Qt cannot read counts as none. The resize comes first because centring
        // uses the new size: on a 1920 × 1080 area at the origin, 1120 × 860 lands at (400, 110).
        if (saved.isEmpty() || !window_->restoreGeometry(saved)) {
            window_->resize(size);
            if (screen) window_->move(screen->availableGeometry().center() - window_->rect().center());
        }
        // Set last, so that placing the window does not count as the user's frame.
        window_->onFrameChange = [this] { saveFrame(); };
    }
    // Clears only the minimized flag, so a maximized window comes back maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SettingsWindow::saveFrame() { frameStore().setValue(frameKey, window_->saveGeometry()); }

void SettingsWindow::Frame::closeEvent(QCloseEvent* event) {
    onClose();
    event->accept();
}

void SettingsWindow::Frame::moveEvent(QMoveEvent*) {
    // Empty until show() has placed the window, and calling an empty std::function throws.
    if (onFrameChange) onFrameChange();
}

void SettingsWindow::Frame::resizeEvent(QResizeEvent*) {
    if (onFrameChange) onFrameChange();
}

}  // namespace parlanto::app
