#include "Parlanto/Shell/SingleInstance.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>

namespace parlanto::app {
namespace {

constexpr int connectTimeoutMilliseconds = 2000;

// The socket's name in the temporary folder, from the support folder it guards.
QString serverName(const std::filesystem::path& support) {
    const auto digest = QCryptographicHash::hash(QByteArray::fromStdString(support.lexically_normal().string()),
                                                 QCryptographicHash::Sha256);
    return "parlanto-" + QString::fromLatin1(digest.toHex().left(16));
}

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& support) {
    const auto name = serverName(support);
    // Two starts at once: the lock lets one decide and listen before the other looks.
    QLockFile decision(QDir(QDir::tempPath()).filePath(name + ".lock"));
    decision.lock();
    QLocalSocket running;
    running.connectToServer(name);
    if (running.waitForConnected(connectTimeoutMilliseconds)) {
        // The connection is the request; the running application answers it from its event loop.
        running.disconnectFromServer();
        primary_ = false;
        return;
    }
    // Nobody answers: a socket left behind by a process that ended without closing it.
    QLocalServer::removeServer(name);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(name);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (auto* connection = server_.nextPendingConnection()) {
            connection->deleteLater();
            emit reopenRequested();
        }
    });
}

}  // namespace parlanto::app
