#include "Parlanto/Pill/RecoveryWindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QVBoxLayout>

namespace parlanto::app {

RecoveryWindow::RecoveryWindow(RecoveryActions actions, std::function<void()> didClose)
    : panel_(std::make_unique<Panel>()) {
    panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setWindowTitle("Korimo Direz Ergebnis");
    panel_->resize(420, 160);
    panel_->onClose = std::move(didClose);
    actions.close = [this] { close(); };
    view_ = new RecoveryView(std::move(actions), !QApplication::isEffectEnabled(Qt::UI_General));
    auto* layout = new QVBoxLayout(panel_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

RecoveryWindow::~RecoveryWindow() = default;

bool RecoveryWindow::isVisible() const { return panel_->isVisible(); }

void RecoveryWindow::close() { panel_->close(); }

void RecoveryWindow::present(bool activate) {
    panel_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    panel_->show();
    panel_->raise();
    if (activate) panel_->activateWindow();
}

void RecoveryWindow::setFrame(const QRect& frame) {
    panel_->setGeometry(frame);
    panel_->update();
}

void RecoveryWindow::Panel::closeEvent(QCloseEvent* event) {
    onClose();
    event->accept();
}

}  // namespace parlanto::app
