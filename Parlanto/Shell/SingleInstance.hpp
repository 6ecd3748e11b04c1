#pragma once

#include <filesystem>

#include <QLocalServer>
#include <QObject>

namespace parlanto::app {

// One running application per support folder, since two would share the settings and the
// history and both record on the shortcut. The first start serves a local socket; a later start
// (launcher, autostart, terminal) connects to it, which asks the running one to show itself, and
// ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(const std::filesystem::path& support);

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
