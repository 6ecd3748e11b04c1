// A window with one text field that holds the keyboard focus, for tests that deliver text into
// another application through the X11 session and read it back through AT-SPI.
//   DesktopTextField [--text TEXT] [--title TITLE] [--clipboard TEXT] [--clipboard-bytes N] [--no-window]
//                    [--move-focus-on-paste] [--report-formats FILE] [--report-text FILE] [--no-accessible-text]
//                    [--tabs] [--terminal-panel FILE]
// --clipboard puts TEXT on the clipboard (this program then serves it); --clipboard-bytes adds N
// bytes (0, 1, ... 250, 0, 1, ...) under "application/x-parlanto-test", or puts them there alone
// without --clipboard, as an image copied without a caption; --no-window only serves the
// clipboard, as another application does; --move-focus-on-paste
// moves the focus away as the paste keystroke reaches the field: at once to a second field of the
// window, then to a second window, whose field takes the paste; --report-formats writes the clipboard's formats, one a line, to
// FILE whenever the field's text changes (as a paste changes it); --report-text writes the field's
// text there whenever it changes; --no-accessible-text shows the field to assistive tools as a
// plain element without text, as applications without accessibility do; --tabs puts a tab bar
// above the field, whose current tab assistive tools see as focused, as in KDE's editors;
// --terminal-panel opens a terminal panel below the field at F4 and focuses it, as Dolphin and Kate
// do: shown to assistive tools as a terminal without text, pasting with Control+Shift+V (and
// Control+V), writing its text to FILE whenever it changes.
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

bool hideFieldText = false;

// The fields without text for assistive tools, and the terminal panel as terminals show themselves.
QAccessibleInterface* accessibleOf(const QString&, QObject* object) {
    if (hideFieldText && qobject_cast<QLineEdit*>(object)) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Client);
    }
    if (object->objectName() == "terminal") {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Terminal);
    }
    return nullptr;
}

// Shows `window` and keeps asking for the focus until it has it: without a window manager the
// request only succeeds once the window is mapped.
void activate(QWidget& window, QLineEdit& field) {
    window.show();
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, &window, [&window, &field, timer] {
        if (window.isActiveWindow() && field.hasFocus()) {
            timer->stop();
            return;
        }
        window.activateWindow();
        field.setFocus();
    });
    timer->start(50);
}

// Takes the paste keystroke from the field it watches: the focus moves to `spare`, then to
// `otherField` in `other`, which pastes.
class PasteThief : public QObject {
public:
    PasteThief(QWidget& window, QLineEdit& spare, QWidget& other, QLineEdit& otherField)
        : window_(window), spare_(spare), other_(other), otherField_(otherField) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) return false;
        // The first window no longer asks for the focus.
        for (auto* timer : window_.findChildren<QTimer*>()) timer->stop();
        spare_.setFocus();
        activate(other_, otherField_);
        otherField_.paste();
        return true;
    }

private:
    QWidget& window_;
    QLineEdit& spare_;
    QWidget& other_;
    QLineEdit& otherField_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const auto arguments = application.arguments();
    hideFieldText = arguments.contains("--no-accessible-text");
    QAccessible::installFactory(accessibleOf);
    auto option = [&](const QString& name) {
        const auto at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };

    QWidget window;
    window.setWindowTitle(arguments.contains("--title") ? option("--title") : QString("Textfeld"));
    auto* layout = new QVBoxLayout(&window);
    if (arguments.contains("--tabs")) {
        auto* tabs = new QTabBar;
        tabs->addTab("Notiz");
        tabs->addTab("Entwurf");
        layout->addWidget(tabs);
    }
    auto* field = new QLineEdit(option("--text"));
    layout->addWidget(field);
    auto* spare = new QLineEdit;
    layout->addWidget(spare);
    field->setCursorPosition(field->text().size());
    if (arguments.contains("--terminal-panel")) {
        auto* panel = new QPlainTextEdit;
        panel->setObjectName("terminal");
        panel->hide();
        layout->addWidget(panel);
        auto* open = new QShortcut(QKeySequence(Qt::Key_F4), &window);
        QObject::connect(open, &QShortcut::activated, panel, [&window, panel] {
            // The window no longer asks for the focus for its field.
            for (auto* timer : window.findChildren<QTimer*>()) timer->stop();
            panel->show();
            panel->setFocus();
        });
        auto* paste = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), panel);
        paste->setContext(Qt::WidgetShortcut);
        QObject::connect(paste, &QShortcut::activated, panel, &QPlainTextEdit::paste);
        QObject::connect(panel, &QPlainTextEdit::textChanged, panel, [panel, path = option("--terminal-panel")] {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(panel->toPlainText().toUtf8());
        });
    }

    if (arguments.contains("--clipboard") || arguments.contains("--clipboard-bytes")) {
        auto* data = new QMimeData;
        if (arguments.contains("--clipboard")) data->setText(option("--clipboard"));
        if (arguments.contains("--clipboard-bytes")) {
            QByteArray bytes(option("--clipboard-bytes").toLongLong(), Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
            data->setData("application/x-parlanto-test", bytes);
        }
        QGuiApplication::clipboard()->setMimeData(data);
    }
    if (arguments.contains("--no-window")) return application.exec();

    if (arguments.contains("--report-formats")) {
        QObject::connect(field, &QLineEdit::textChanged, &window, [path = option("--report-formats")] {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
            file.write(QGuiApplication::clipboard()->mimeData()->formats().join('\n').toUtf8() + '\n');
        });
    }

    if (arguments.contains("--report-text")) {
        QObject::connect(field, &QLineEdit::textChanged, &window, [path = option("--report-text")](const QString& text) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
        });
    }

    QWidget other;
    other.setWindowTitle("Anderes Fenster");
    auto* otherField = new QLineEdit(&other);
    PasteThief thief(window, *spare, other, *otherField);
    if (arguments.contains("--move-focus-on-paste")) field->installEventFilter(&thief);
    activate(window, *field);
    return application.exec();
}
