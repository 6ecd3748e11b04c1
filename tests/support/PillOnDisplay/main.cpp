#include <QApplication>

#include "Parlanto/Shell/ApplicationShell.hpp"
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"

// The application as it is composed, not launched, showing the pill of an empty dictation until it
// is killed.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    parlanto::app::ApplicationShell shell(parlanto::core::ModelPaths::support());
    shell.model().status.set("Keine Sprache erkannt");
    shell.model().state.set(parlanto::app::PillState::error);
    return application.exec();
}
