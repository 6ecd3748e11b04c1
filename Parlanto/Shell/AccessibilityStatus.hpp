#pragma once

#include <optional>

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace parlanto::app {

// The desktop's accessibility switches: properties of org.a11y.Status on the accessibility bus's
// launcher (org.a11y.Bus on the session bus). IsEnabled asks applications to join the accessibility
// bus, which assistive tools of every kind set, this application among them; ScreenReaderEnabled
// is set by a screen reader while it runs, but only where the desktop's own switch started it
// (GNOME's): Orca started by hand or by another desktop leaves it off.
class AccessibilityStatus : public QObject {
    Q_OBJECT

public:
    // Reads whether the screen-reader switch is on and follows its changes from then on.
    explicit AccessibilityStatus(QObject* parent = nullptr);

    // Whether a screen reader runs: the switch is on, or another program listens to the events of
    // the accessibility bus by which a screen reader, from its start whatever started it, hears of
    // what comes on screen. Asked of the bus's registry each time, with short timeouts.
    bool screenReaderRunning();

    // Whether the accessibility bus that text fields are read and checked through is there, asked
    // with a short timeout so that a hung session bus never blocks the main thread for long; none
    // when the answer did not come in time (a busy machine), which says nothing about the bus.
    static std::optional<bool> busReachable();

    // Switches the desktop's accessibility on, as assistive tools do: Qt and Chromium applications
    // put their text fields on the accessibility bus only while it is on.
    static void switchOn();

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    // Whether a program other than this one is registered with the registry for the events that
    // tell of elements coming and going and of names changing, which on-screen keyboards and
    // magnifiers, registered for the focus and the caret, are not.
    static bool screenReaderListening();

    bool screenReaderEnabled_ = false;
};

}  // namespace parlanto::app
