#include "Parlanto/Shell/SettingsWindow.hpp"

#include <algorithm>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace parlanto::app {

namespace {

constexpr auto frameKey = "Parlanto.Settings";

QSettings frameStore() { return QSettings("Parlanto", "Parlanto"); }

}  // namespace

QSize initialSettingsSize(const std::optional<QRect>& visibleArea) {
    if (!visibleArea) return {1120, 860};
    return {std::min(visibleArea->width(), 1120), std::min(visibleArea->height() - 32, 860)};
}

SettingsWindow::SettingsWindow(AppModel& model) : model_(model) {}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::show() {
    if (!window_) {
        window_ = std::make_unique<Frame>();
        window_->onClose = [this] { closed(); };
        window_->setWindowTitle(QString::fromUtf8("Korimo Direz"));
        window_->setMinimumSize(640, 560);
        auto* screen = QGuiApplication::primaryScreen();
        const auto size = initialSettingsSize(screen ? std::optional(screen->availableGeometry()) : std::nullopt);
        const auto saved = frameStore().value(frameKey).toByteArray();
        if (saved.isEmpty() || !window_->restoreGeometry(saved)) {
            window_->resize(size);
            if (screen) window_->move(screen->availableGeometry().center() - window_->rect().center());
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SettingsWindow::closed() {
    frameStore().setValue(frameKey, window_->saveGeometry());
    model_.settingsOpen = false;
    model_.updatePillVisibility();
}

void SettingsWindow::Frame::closeEvent(QCloseEvent* event) {
    onClose();
    event->accept();
}

}  // namespace parlanto::app
