#include "Parlanto/Shell/AccessibilityStatus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace parlanto::app {

namespace {

const QString service = "org.a11y.Bus";
const QString path = "/org/a11y/bus";
const QString properties = "org.freedesktop.DBus.Properties";
const QString status = "org.a11y.Status";
const QString screenReader = "ScreenReaderEnabled";

}  // namespace

AccessibilityStatus::AccessibilityStatus(QObject* parent) : QObject(parent) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Followed before it is read, so that no change falls between the two.
    bus.connect(service, path, properties, "PropertiesChanged", this,
                SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    auto get = QDBusMessage::createMethodCall(service, path, properties, "Get");
    get << status << screenReader;
    // A screen reader starts the launcher when it starts: none running, none was asked to start
    // here. The short timeout keeps a hung session bus from blocking the main thread for long.
    get.setAutoStartService(false);
    const auto reply = bus.call(get, QDBus::Block, 200);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        screenReaderRunning_ = reply.arguments().front().value<QDBusVariant>().variant().toBool();
    }
}

std::optional<bool> AccessibilityStatus::busReachable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const auto reply = bus.call(QDBusMessage::createMethodCall(service, path, service, "GetAddress"), QDBus::Block, 200);
    if (reply.type() == QDBusMessage::ErrorMessage &&
        (reply.errorName() == "org.freedesktop.DBus.Error.NoReply" || reply.errorName() == "org.freedesktop.DBus.Error.Timeout")) {
        return std::nullopt;
    }
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           !reply.arguments().front().toString().isEmpty();
}

void AccessibilityStatus::switchOn() {
    auto set = QDBusMessage::createMethodCall(service, path, properties, "Set");
    set << status << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 200);
}

void AccessibilityStatus::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                            const QStringList&) {
    if (interface == status && changed.contains(screenReader)) screenReaderRunning_ = changed.value(screenReader).toBool();
}

}  // namespace parlanto::app
