#include <syslog.h>

#include <QApplication>

#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/ApplicationShell.hpp"
#include "Parlanto/Shell/QtTranslations.hpp"
#include "Parlanto/Shell/SingleInstance.hpp"
#include "Parlanto/Shell/TerminationSignals.hpp"
#include "Parlanto/Shell/XServerLoss.hpp"
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"

int main(int argc, char** argv) {
    // The log goes to standard error as well, where a desktop session keeps it.
    openlog("parlanto", LOG_PID | LOG_PERROR, LOG_USER);
    parlanto::app::endAtOnceWhenTheXServerGoes();
    QApplication application(argc, argv);
    parlanto::app::followQtsConnection();
    application.setApplicationName("Parlanto");
    // The launcher entry "parlanto.desktop" names the windows' application and icon.
    application.setDesktopFileName("parlanto");
    const auto& support = parlanto::core::ModelPaths::support();
    // A second start shows the running application instead.
    parlanto::app::SingleInstance instance(support);
    if (!instance.isPrimary()) return 0;
    parlanto::app::installGermanQtTranslations(application);
    parlanto::app::installAccessibleInterfaces();
    // The application lives in the tray: closing a window does not end it.
    application.setQuitOnLastWindowClosed(false);
    parlanto::app::ApplicationShell shell(support);
    QObject::connect(&instance, &parlanto::app::SingleInstance::reopenRequested,
                     [&shell] { shell.model().applicationShouldHandleReopen(); });
    // Logout, `kill` and Ctrl+C quit like the menu does: pending writes finish first.
    parlanto::app::TerminationSignals termination([&shell] { shell.quit(); });
    shell.launch();
    return application.exec();
}
