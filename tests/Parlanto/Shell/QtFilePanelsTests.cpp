/*
 * Opens the real modal alert and answers it from a callback queued beforehand, which notes the
 * default button and then sends Escape. The result of runAlert and the noted text are compared for
 * each case.
 */
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Parlanto/Shell/QtFilePanels.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

// Escape leaves both kinds of confirmation through "Abbrechen"; before something is thrown away,
// keeping it is also the default.
TEST(QtFilePanels, EscapeCancelsAndTheSafeButtonIsTheDefaultBeforeRemoving) {
    offscreenApplication();
    struct Case {
        std::vector<std::string> buttons;
        bool safeDefault;
        std::string expectedDefault;
    };
    const std::vector<Case> cases{
        {{"Importieren", "Abbrechen"}, false, "Importieren"},
        {{"In den Papierkorb verschieben", "Abbrechen"}, true, "Abbrechen"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.expectedDefault);
        std::string shownDefault;
        // Has to be queued before runAlert, which returns only once the box is answered; the
        // callback runs in the event loop of the open box, when that is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            if (box->defaultButton()) shownDefault = box->defaultButton()->text().toStdString();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &escape);
        });
        // Index 1 is "Abbrechen" in both lists, so Escape must give 1 even where "Importieren" is
        // the default.
        EXPECT_EQ(runAlert("Frage?", "Erklärung.", test.buttons, test.safeDefault), 1);
        EXPECT_EQ(shownDefault, test.expectedDefault);
    }
}

}  // namespace
}  // namespace parlanto::app
