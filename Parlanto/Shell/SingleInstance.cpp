#include "Parlanto/Shell/SingleInstance.hpp"

#include <cstdlib>

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QLockFile>

#include "platform/Foundation/OwnerOnlyFile.hpp"

namespace parlanto::app {
namespace {

constexpr int connectTimeoutMilliseconds = 2000;

// The user's own folder for sockets and locks, which only they can write to.
std::filesystem::path runtimeFolder(const std::filesystem::path& support) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') return runtime;
    platform::foundation::OwnerOnlyFile::createFolder(support);
    return support;
}

}  // namespace

std::filesystem::path SingleInstance::socketPath(const std::filesystem::path& support) {
    const auto digest = QCryptographicHash::hash(QByteArray::fromStdString(support.lexically_normal().string()),
                                                 QCryptographicHash::Sha256);
    return runtimeFolder(support) / ("parlanto-" + digest.toHex().left(16).toStdString());
}

SingleInstance::SingleInstance(const std::filesystem::path& support, std::chrono::milliseconds lockWait) {
    const auto socket = QString::fromStdString(socketPath(support).string());
    // Two starts at once: the lock lets one decide and listen before the other looks.
    QLockFile decision(socket + ".lock");
    if (decision.tryLock(static_cast<int>(lockWait.count()))) {
        QLocalSocket running;
        running.connectToServer(socket);
        if (running.waitForConnected(connectTimeoutMilliseconds)) {
            // The connection is the request; the running application answers it from its event loop.
            running.disconnectFromServer();
            primary_ = false;
            return;
        }
        // Nobody answers: a socket left behind by a process that ended without closing it.
        QLocalServer::removeServer(socket);
    }
    // Without the lock, whoever holds it answers for no start: the socket is served when it is free.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(socket);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (auto* connection = server_.nextPendingConnection()) {
            connection->deleteLater();
            emit reopenRequested();
        }
    });
}

}  // namespace parlanto::app
