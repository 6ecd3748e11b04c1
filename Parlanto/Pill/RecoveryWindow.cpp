/*
 * Keeps one frameless tool panel for the life of the object and shows, places and closes it on
 * request. The constructor builds the panel around a single view. `present` then shows it, either
 * taking the keyboard or leaving the focus where it is and letting the view announce itself. The
 * view's close action goes through `close()` into the panel's close event, which calls the owner's
 * callback.
 */
#include "Parlanto/Pill/RecoveryWindow.hpp"

#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

RecoveryWindow::RecoveryWindow(RecoveryActions actions, std::function<void()> didClose)
    : panel_(std::make_unique<Panel>()) {
    // Frameless and translucent, so the panel paints no frame or background of its own and the
    // view supplies the whole look.
    panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setWindowTitle("Korimo Direz Ergebnis");
    panel_->resize(420, 160);
    panel_->onClose = std::move(didClose);
    // Replaces whatever close action the caller passed, and must happen before `actions` is moved
    // into the view. The lambda keeps `this`, so the object has to stay at its address.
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
    // Come up beside the user's work, the panel is told by its view's announcement; as a dialog
    // appearing it would be read a second time. Taking the keyboard, it is the dialog it is.
    if (activate || !panel_->isVisible()) {
        setAccessibleRole(*panel_, activate ? QAccessible::Dialog : QAccessible::Window);
    }
    // Qt reads this attribute when the widget is shown, so it has to be set before `show()`.
    panel_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    view_->placed(QCursor::pos());
    panel_->show();
    panel_->raise();
    if (activate) {
        panel_->activateWindow();
    } else {
        view_->announce();
    }
}

DesktopRect RecoveryWindow::mainScreen() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {0, 0, 1440, 900};
    const QRect area = screen->availableGeometry();
    return {static_cast<double>(area.x()), static_cast<double>(area.y()), static_cast<double>(area.width()),
            static_cast<double>(area.height())};
}

double RecoveryWindow::measure(const std::string& text, double fontSize, double width) const {
    // In the font the view sets the text in.
    const QFont font = sizedFont(static_cast<int>(std::lround(fontSize)));
    // The height of 10000 only gives the wrapped text room to grow; the result is the height the
    // text really needs.
    const QRect bounds = QFontMetrics(font).boundingRect(QRect(0, 0, static_cast<int>(width), 10000),
                                                         Qt::TextWordWrap, QString::fromStdString(text));
    return bounds.height();
}

void RecoveryWindow::setFrame(const DesktopRect& frame) {
    setFrame(QRect(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                   static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height))));
}

void RecoveryWindow::setFrame(const QRect& frame) {
    panel_->setGeometry(frame);
    panel_->update();
}

void RecoveryWindow::Panel::closeEvent(QCloseEvent* event) {
    // Called without a check, so `didClose` must hold a callable.
    onClose();
    event->accept();
}

}  // namespace parlanto::app
