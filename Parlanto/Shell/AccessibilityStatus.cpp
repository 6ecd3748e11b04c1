#include "Parlanto/Shell/AccessibilityStatus.hpp"

#include <QDBusArgument>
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
const QString registryConnection = "parlanto-accessibility-registry";
// Short enough that a hung bus never blocks the main thread for long.
constexpr int timeout = 200;
// The registry answers after every application on the bus has been heard: on a busy machine that
// takes longer, and a screen reader missed leaves its user a window that closes unread.
constexpr int registryTimeout = 2000;

// The launcher's answer to where the accessibility bus is. Without `start` a launcher that is not
// running is not started: a screen reader starts it when it starts.
QDBusMessage addressReply(bool start) {
    auto get = QDBusMessage::createMethodCall(service, path, service, "GetAddress");
    get.setAutoStartService(start);
    return QDBusConnection::sessionBus().call(get, QDBus::Block, timeout);
}

// A connection of our own to the accessibility bus, made once and again after the bus went away.
std::optional<QDBusConnection> accessibilityBus() {
    QDBusConnection bus(registryConnection);
    if (bus.isConnected()) return bus;
    QDBusConnection::disconnectFromBus(registryConnection);
    QString address = qEnvironmentVariable("AT_SPI_BUS_ADDRESS");
    if (address.isEmpty()) {
        const auto reply = addressReply(false);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        address = reply.arguments().front().toString();
    }
    if (address.isEmpty()) return std::nullopt;
    bus = QDBusConnection::connectToBus(address, registryConnection);
    if (!bus.isConnected()) return std::nullopt;
    return bus;
}

// Whether a listener of `event`, as the registry writes it ("Object:ChildrenChanged:Add",
// "Object::" for every object event; "object:children-changed:add" elsewhere), hears of elements
// that come and go and of names that change. A screen reader must, to read a notification or a
// change where the focus is not; an on-screen keyboard or a magnifier follows only the focus, the
// caret and the text and states of what has the focus.
bool toldWhatComesOnScreen(const QString& event) {
    const auto parts = event.toLower().remove('-').split(':');
    if (parts.size() < 2 || parts[0] != "object") return false;
    const auto& name = parts[1];
    const auto detail = parts.size() > 2 ? parts[2] : QString();
    return name.isEmpty() || name == "childrenchanged" ||
           (name == "propertychange" && (detail.isEmpty() || detail == "accessiblename"));
}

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
    // here.
    get.setAutoStartService(false);
    const auto reply = bus.call(get, QDBus::Block, timeout);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        screenReaderEnabled_ = reply.arguments().front().value<QDBusVariant>().variant().toBool();
    }
}

bool AccessibilityStatus::screenReaderRunning() { return screenReaderEnabled_ || screenReaderListening(); }

bool AccessibilityStatus::screenReaderListening() {
    const auto bus = accessibilityBus();
    if (!bus) return false;
    const auto reply = bus->call(QDBusMessage::createMethodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                                "org.a11y.atspi.Registry", "GetRegisteredEvents"),
                                 QDBus::Block, registryTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const auto events = reply.arguments().front().value<QDBusArgument>();
    if (events.currentType() != QDBusArgument::ArrayType) return false;
    // This application is among the listeners, for the window events of the applications it types
    // into, which tell of nothing that comes on screen.
    bool heard = false;
    events.beginArray();
    while (!events.atEnd()) {
        QString listener, event;
        events.beginStructure();
        events >> listener >> event;
        events.endStructure();
        heard = heard || toldWhatComesOnScreen(event);
    }
    events.endArray();
    return heard;
}

std::optional<bool> AccessibilityStatus::busReachable() {
    if (!QDBusConnection::sessionBus().isConnected()) return false;
    const auto reply = addressReply(true);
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
    QDBusConnection::sessionBus().call(set, QDBus::Block, timeout);
}

void AccessibilityStatus::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                            const QStringList&) {
    if (interface == status && changed.contains(screenReader)) screenReaderEnabled_ = changed.value(screenReader).toBool();
}

}  // namespace parlanto::app
