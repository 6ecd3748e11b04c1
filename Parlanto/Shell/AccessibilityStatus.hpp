#pragma once

#include <optional>

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace parlanto::app {

// The desktop's accessibility switches: properties of org.a11y.Status on the accessibility bus's
// launcher (org.a11y.Bus on the session bus). IsEnabled asks applications to join the accessibility
// bus, which assistive tools of every kind set, this application among them; ScreenReaderEnabled
// is set by a screen reader (Orca and others) while it runs.
class AccessibilityStatus : public QObject {
    Q_OBJECT

public:
    // Reads whether a screen reader runs and follows its changes from then on.
    explicit AccessibilityStatus(QObject* parent = nullptr);

    bool screenReaderRunning() const { return screenReaderRunning_; }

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
    bool screenReaderRunning_ = false;
};

}  // namespace parlanto::app
