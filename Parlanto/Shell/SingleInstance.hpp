#pragma once

#include <chrono>
#include <filesystem>

#include <QLocalServer>
#include <QObject>

namespace parlanto::app {

// One running application per support folder, since two would share the settings and the
// history and both record on the shortcut. The first start serves a local socket; a later start
// (launcher, autostart, terminal) connects to it, which asks the running one to show itself, and
// ends. The socket and the lock that orders two starts at once lie in the user's runtime folder
// ($XDG_RUNTIME_DIR), or in the support folder (kept at 0700) when there is none: never where
// another user could make them first. A lock not had within `lockWait` starts this one as the
// primary: a start is never held up for ever, nor ended by a socket it did not find there.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const std::filesystem::path& support,
                            std::chrono::milliseconds lockWait = std::chrono::seconds(3));

    // The socket of the application that guards `support`; its lock is beside it, with ".lock".
    static std::filesystem::path socketPath(const std::filesystem::path& support);

    // False when another process runs the application and has been asked to show itself.
    bool isPrimary() const { return primary_; }

signals:
    // A later start asked for the application.
    void reopenRequested();

private:
    QLocalServer server_;
    bool primary_ = true;
};

}  // namespace parlanto::app
