#include <syslog.h>

#include <QApplication>

#include "Parlanto/Shell/ApplicationShell.hpp"
#include "Parlanto/Shell/TerminationSignals.hpp"
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"

int main(int argc, char** argv) {
    // The log goes to standard error as well, where a desktop session keeps it.
    openlog("parlanto", LOG_PID | LOG_PERROR, LOG_USER);
    QApplication application(argc, argv);
    application.setApplicationName("Parlanto");
    // The application lives in the tray: closing a window does not end it.
    application.setQuitOnLastWindowClosed(false);
    parlanto::app::ApplicationShell shell(parlanto::core::ModelPaths::support());
    // Logout, `kill` and Ctrl+C quit like the menu does: pending writes finish first.
    parlanto::app::TerminationSignals termination([&shell] { shell.quit(); });
    shell.launch();
    return application.exec();
}
