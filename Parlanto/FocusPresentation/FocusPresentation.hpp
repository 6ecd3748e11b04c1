#pragma once

#include <QObject>

class QWidget;

namespace parlanto::app {

// Whether the user moves through the controls with the keyboard: Tab or an arrow key in one of the
// application's windows turns it on, a left or right click turns it off, other keys leave it. It
// watches the events without changing or taking any of them. One instance per process.
class FocusPresentation : public QObject {
    Q_OBJECT

public:
    static FocusPresentation& shared();

    bool keyboardNavigation() const { return keyboardNavigation_; }

signals:
    // Sent on every matching event, also when the value stays.
    void keyboardNavigationAssigned(bool value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FocusPresentation();
    void assign(bool value);

    bool keyboardNavigation_ = false;
};

// Draws a focus ring of our own around `control`, shown only while it has the focus and the user
// navigates by keyboard. Every control that takes the focus gets one on its first focus; calling
// this gives it one at once, and calling it again changes nothing.
void pointerAwareFocus(QWidget& control);

}  // namespace parlanto::app
