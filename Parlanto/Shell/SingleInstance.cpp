#include "Parlanto/Shell/SingleInstance.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Foundation/OwnerOnlyFile.hpp"
#include "platform/Log/OSLog.hpp"

namespace parlanto::app {
namespace {

namespace fs = std::filesystem;

constexpr int connectTimeoutMilliseconds = 2000;
// The longest path a local socket can have, its terminating zero not counted.
constexpr std::size_t longestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

const platform::log::OSLog& log() {
    static const platform::log::OSLog log("com.tarvello.Parlanto", "instance");
    return log;
}

// A folder of the user's own in the temporary folder, for when the support folder's path leaves no
// room for a socket name: taken only while it is a folder (not a link) of this user that nobody
// else may enter, since whoever made it first could answer for the application. None otherwise.
std::optional<fs::path> privateTemporaryFolder() {
    std::error_code error;
    const auto temporary = fs::temp_directory_path(error);
    if (error) return std::nullopt;
    const auto folder = temporary / ("parlanto-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0) {
        log().log(platform::log::OSLogType::error,
                  folder.string() + " is not a folder of this user's alone: the application's socket does not go there");
        return std::nullopt;
    }
    return folder;
}

}  // namespace

std::optional<fs::path> SingleInstance::socketPath(const fs::path& support) {
    const auto digest = QCryptographicHash::hash(QByteArray::fromStdString(support.lexically_normal().string()),
                                                 QCryptographicHash::Sha256);
    const auto name = "parlanto-" + digest.toHex().left(16).toStdString();
    const auto fits = [&](const fs::path& folder) { return (folder / name).native().size() <= longestSocketPath; };
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0' && fits(runtime)) {
        return fs::path(runtime) / name;
    }
    if (fits(support)) {
        platform::foundation::OwnerOnlyFile::createFolder(support);
        return support / name;
    }
    if (const auto folder = privateTemporaryFolder(); folder && fits(*folder)) return *folder / name;
    return std::nullopt;
}

SingleInstance::SingleInstance(const fs::path& support, std::chrono::milliseconds lockWait) {
    const auto path = socketPath(support);
    if (!path) {
        decideByLockAlone(support);
        return;
    }
    const auto socket = QString::fromStdString(path->string());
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
    if (!server_.listen(socket)) {
        log().log(platform::log::OSLogType::error, "cannot serve " + path->string() + ": " +
                                                       server_.errorString().toStdString() +
                                                       "; a later start runs beside this one");
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (auto* connection = server_.nextPendingConnection()) {
            connection->deleteLater();
            emit reopenRequested();
        }
    });
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::decideByLockAlone(const fs::path& support) {
    platform::foundation::OwnerOnlyFile::createFolder(support);
    const auto lock = support / "parlanto-instance.lock";
    log().log(platform::log::OSLogType::error,
              "no folder of this user's leaves room for the application's socket (XDG_RUNTIME_DIR is not set and "
              "the paths are too long): a later start cannot ask this one to show itself, and " +
                  lock.string() + " alone keeps it from running beside this one");
    lock_ = std::make_unique<QLockFile>(QString::fromStdString(lock.string()));
    // Held for the application's life: only a process that ended leaves it stale.
    lock_->setStaleLockTime(0);
    primary_ = lock_->tryLock(0);
    if (!primary_) log().log(platform::log::OSLogType::error, "the application already runs; this start ends");
}

}  // namespace parlanto::app
