#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include <QLocalServer>
#include <QObject>

class QLockFile;

namespace parlanto::app {

// One running application per support folder, since two would share the settings and the
// history and both record on the shortcut. The first start serves a local socket; a later start
// (launcher, autostart, terminal) connects to it, which asks the running one to show itself, and
// ends. The socket and the lock that orders two starts at once lie in the user's runtime folder
// ($XDG_RUNTIME_DIR), or in the support folder (kept at 0700) when there is none, or, when that
// folder's path leaves no room for a socket's name, in a folder of the user's alone in the
// temporary folder: never where another user could make them first. A lock not had within
// `lockWait` starts this one as the primary: a start is never held up for ever, nor ended by a
// socket it did not find there. Where no socket fits, a lock in the support folder, held for the
// application's life, alone decides: a later start ends without showing the running one, and the
// log says why.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const std::filesystem::path& support,
                            std::chrono::milliseconds lockWait = std::chrono::seconds(3));
    ~SingleInstance() override;

    // The socket of the application that guards `support`; its lock is beside it, with ".lock".
    // None when no folder of the user's leaves room for it.
    static std::optional<std::filesystem::path> socketPath(const std::filesystem::path& support);

    // False when another process runs the application and has been asked to show itself.
    bool isPrimary() const { return primary_; }

signals:
    // A later start asked for the application.
    void reopenRequested();

private:
    void decideByLockAlone(const std::filesystem::path& support);

    QLocalServer server_;
    std::unique_ptr<QLockFile> lock_;
    bool primary_ = true;
};

}  // namespace parlanto::app
