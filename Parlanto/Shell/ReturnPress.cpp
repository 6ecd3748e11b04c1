/*
 * Lets Return and the keypad's Enter click a button, through an event filter that is the button's
 * child and is destroyed with it.
 */
#include "Parlanto/Shell/ReturnPress.hpp"

#include <QAbstractButton>
#include <QKeyEvent>

namespace parlanto::app {

namespace {

class ReturnPress : public QObject {
public:
    explicit ReturnPress(QAbstractButton& button) : QObject(&button) { button.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // Holding the key clicks once; the repeats are still consumed, so they go no further.
        if (!key->isAutoRepeat()) static_cast<QAbstractButton*>(watched)->click();
        return true;
    }
};

}  // namespace

void pressedByReturn(QAbstractButton& button) { new ReturnPress(button); }

}  // namespace parlanto::app
