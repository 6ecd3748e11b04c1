#include "Parlanto/FocusPresentation/FocusPresentation.hpp"

#include <QApplication>
#include <QFocusFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace parlanto::app {

namespace {

constexpr auto ringProperty = "parlantoFocusRing";

// A rounded ring over its control that lets every click through. As a focus frame it stays out of
// what assistive technology reads of the control.
class FocusRing : public QFocusFrame {
public:
    explicit FocusRing(QWidget& control) : QFocusFrame(&control), control_(control) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(control.rect());
        control.installEventFilter(this);
        connect(&FocusPresentation::shared(), &FocusPresentation::keyboardNavigationAssigned, this,
                [this] { update(); });
        show();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Resize: setGeometry(control_.rect()); [[fallthrough]];
        case QEvent::FocusIn:
        case QEvent::FocusOut: raise(), update(); break;
        default: break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        if (!control_.hasFocus() || !FocusPresentation::shared().keyboardNavigation()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }

private:
    QWidget& control_;
};

}  // namespace

FocusPresentation& FocusPresentation::shared() {
    static auto* instance = new FocusPresentation();
    return *instance;
}

FocusPresentation::FocusPresentation() {
    qApp->installEventFilter(this);
    // Every stop of the keyboard shows the ring, whatever the style draws (or fails to draw) for it.
    connect(qApp, &QApplication::focusChanged, this, [](QWidget*, QWidget* now) {
        if (now && now->window()->windowType() != Qt::Popup) pointerAwareFocus(*now);
    });
}

bool FocusPresentation::eventFilter(QObject* watched, QEvent* event) {
    // Every input event reaches its window first, then climbs from a widget to its parents: looking
    // at the window's copy sees each event once.
    if (!watched->isWindowType()) return false;
    if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down: assign(true); break;
        default: break;
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton || button == Qt::RightButton) assign(false);
    }
    return false;
}

void FocusPresentation::assign(bool value) {
    keyboardNavigation_ = value;
    emit keyboardNavigationAssigned(value);
}

void pointerAwareFocus(QWidget& control) {
    if (control.property(ringProperty).toBool()) return;
    control.setProperty(ringProperty, true);
    new FocusRing(control);
}

}  // namespace parlanto::app
