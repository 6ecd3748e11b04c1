#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QTimer>

#include <functional>

#include "Parlanto/Shell/ApplicationShell.hpp"
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"
#include "platform/Accessibility/ATSPI/ATSPIAccessibility.hpp"

// The application as it is composed, not launched, showing the pill of an empty dictation until it
// is killed. With "--failed-recording" the recording failed instead: the recovery window explains
// why, shown as a failed recording shows it, without taking the focus; the failure comes once the
// application has joined the accessibility bus (or after five seconds), as a real one comes long
// after the start. With "--again-when FILE" as well, the next recording fails the same way each
// time FILE is made, which it removes. With "--listening" the application reads the desktop over
// the accessibility bus first, as its delivery of a dictation does, which registers it with the bus
// for window events. With "--delivered kept|tooLarge|notRestored" a dictation was inserted and
// confirmed, and the user's clipboard from before was given back, too large to keep or not given
// back; the outcome comes once the application has joined the accessibility bus.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    parlanto::app::ApplicationShell shell(parlanto::core::ModelPaths::support());
    auto& model = shell.model();
    const auto arguments = application.arguments();
    if (arguments.contains("--listening")) platform::accessibility::ATSPIAccessibility().isProcessTrusted();
    // Shows the outcome once a screen reader can hear it (or after five seconds).
    QTimer waiting;
    int turns = 0;
    const auto whenHeard = [&](std::function<void()> show) {
        QObject::connect(&waiting, &QTimer::timeout, [&, show] {
            if (!QAccessible::isActive() && ++turns < 100) return;
            waiting.stop();
            show();
        });
        waiting.start(50);
    };
    if (const auto delivered = arguments.indexOf("--delivered"); delivered >= 0 && delivered + 1 < arguments.size()) {
        using parlanto::core::PreviousClipboard;
        const auto previous = arguments[delivered + 1];
        const parlanto::core::DeliveryOutcome outcome{
            .status = parlanto::core::DeliveryStatus::confirmed,
            .reason = "Vollständiger Text im ursprünglichen Ziel bestätigt.",
            .inputWasSubmitted = true,
            .previousClipboard = previous == "tooLarge"      ? PreviousClipboard::tooLarge
                                 : previous == "notRestored" ? PreviousClipboard::notRestored
                                                             : PreviousClipboard::kept};
        const parlanto::core::DictationResult result{.text = "Hallo Welt.", .original = "hallo welt", .duration = 2};
        whenHeard([&model, outcome, result] {
            model.results.set({result});
            model.presentDelivery(outcome, result, false);
        });
        return application.exec();
    }
    if (!arguments.contains("--failed-recording")) {
        model.status.set("Keine Sprache erkannt");
        model.state.set(parlanto::app::PillState::error);
        return application.exec();
    }
    const auto again = arguments.indexOf("--again-when");
    const auto trigger = again >= 0 && again + 1 < arguments.size() ? arguments[again + 1] : QString();
    const auto fail = [&] {
        model.status.set("Aufnahme prüfen");
        model.state.set(parlanto::app::PillState::error);
        model.recoveryReason.set("Kein Mikrofon gefunden.\nSchließe ein Mikrofon an und versuche es erneut.");
        model.showRecovery(false, false, std::nullopt, true, "Aufnahme fehlgeschlagen");
    };
    bool failed = false;
    QObject::connect(&waiting, &QTimer::timeout, [&] {
        if (!failed) {
            if (!QAccessible::isActive() && ++turns < 100) return;
            failed = true;
            fail();
            if (trigger.isEmpty()) waiting.stop();
        } else if (QFile::exists(trigger)) {
            QFile::remove(trigger);
            fail();
        }
    });
    waiting.start(50);
    return application.exec();
}
