#include <QAccessible>
#include <QApplication>
#include <QTimer>

#include "Parlanto/Shell/ApplicationShell.hpp"
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"

// The application as it is composed, not launched, showing the pill of an empty dictation until it
// is killed. With "--failed-recording" the recording failed instead: the recovery window explains
// why, shown as a failed recording shows it, without taking the focus; the failure comes once the
// application has joined the accessibility bus (or after five seconds), as a real one comes long
// after the start.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    parlanto::app::ApplicationShell shell(parlanto::core::ModelPaths::support());
    auto& model = shell.model();
    if (!application.arguments().contains("--failed-recording")) {
        model.status.set("Keine Sprache erkannt");
        model.state.set(parlanto::app::PillState::error);
        return application.exec();
    }
    QTimer waiting;
    int turns = 0;
    QObject::connect(&waiting, &QTimer::timeout, [&] {
        if (!QAccessible::isActive() && ++turns < 100) return;
        waiting.stop();
        model.status.set("Aufnahme prüfen");
        model.state.set(parlanto::app::PillState::error);
        model.recoveryReason.set("Kein Mikrofon gefunden.\nSchließe ein Mikrofon an und versuche es erneut.");
        model.showRecovery(false, false, std::nullopt, true, "Aufnahme fehlgeschlagen");
    });
    waiting.start(50);
    return application.exec();
}
