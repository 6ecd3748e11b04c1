/*
 * Builds three menus once and lends them to window menu bars. Application entries call the model
 * or the given quit function, while the editing entries look up the focused widget at the moment
 * they are triggered, so one menu serves whichever text field has the focus.
 */
#include "Parlanto/Shell/MainMenu.hpp"

#include <QApplication>
#include <QKeySequence>

namespace parlanto::app {

namespace {

QAction* add(QMenu& menu, const char* title, const char* key, std::function<void()> action) {
    auto* item = menu.addAction(QString::fromUtf8(title));
    item->setShortcut(QKeySequence(QString("Ctrl+") + key));
    // Connected without a context object, so the connection lasts as long as the item, which its
    // menu owns.
    QObject::connect(item, &QAction::triggered, std::move(action));
    return item;
}

// Sends an editing command to the widget with the keyboard focus, if it has that command.
std::function<void()> toFocusWidget(const char* command) {
    // Keeps the pointer, not a copy of the name, so callers must pass a string that outlives the
    // menu, such as a literal. The method is found by name at run time.
    return [command] {
        if (auto* widget = QApplication::focusWidget()) QMetaObject::invokeMethod(widget, command);
    };
}

}  // namespace

MainMenu::MainMenu(AppModel& model, std::function<void()> quit)
    : applicationMenu_(std::make_unique<QMenu>(QString::fromUtf8("Korimo Direz"))),
      fileMenu_(std::make_unique<QMenu>(QString::fromUtf8("Ablage"))),
      editMenu_(std::make_unique<QMenu>(QString::fromUtf8("Bearbeiten"))) {
    // The model is captured by reference and must outlive this menu entry.
    add(*applicationMenu_, "Einstellungen …", ",", [&model] { model.openSettings(); });
    add(*applicationMenu_, "Korimo Direz beenden", "Q", std::move(quit));
    add(*fileMenu_, "Fenster schließen", "W", [] {
        if (auto* window = QApplication::activeWindow()) window->close();
    });
    add(*editMenu_, "Rückgängig", "Z", toFocusWidget("undo"));
    add(*editMenu_, "Ausschneiden", "X", toFocusWidget("cut"));
    add(*editMenu_, "Kopieren", "C", toFocusWidget("copy"));
    add(*editMenu_, "Einfügen", "V", toFocusWidget("paste"));
    add(*editMenu_, "Alles auswählen", "A", toFocusWidget("selectAll"));
}

MainMenu::~MainMenu() = default;

// A menu bar does not take ownership of added menus: they stay with this object, and the same
// three can be put into several windows.
void MainMenu::attach(QMenuBar& bar) const {
    bar.addMenu(applicationMenu_.get());
    bar.addMenu(fileMenu_.get());
    bar.addMenu(editMenu_.get());
}

}  // namespace parlanto::app
