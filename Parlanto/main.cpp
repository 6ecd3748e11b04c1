#include <QApplication>

#include "Parlanto/Shell/ApplicationShell.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setApplicationName("Parlanto");
    // The application lives in the tray: closing a window does not end it.
    application.setQuitOnLastWindowClosed(false);
    parlanto::app::ApplicationShell shell;
    shell.launch();
    return application.exec();
}
