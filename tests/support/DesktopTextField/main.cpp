// A window with one text field that holds the keyboard focus, for tests that deliver text into
// another application through the X11 session and read it back through AT-SPI.
//   DesktopTextField [--text TEXT] [--clipboard TEXT] [--move-focus-on-change]
// --clipboard puts TEXT on the clipboard (this program then serves it); --move-focus-on-change
// moves the focus away as soon as the field's text changes: at once to a second field of the
// window, then to a second window.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const auto arguments = application.arguments();
    auto option = [&](const QString& name) {
        const auto at = arguments.indexOf(name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };

    QWidget window;
    window.setWindowTitle("Textfeld");
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(option("--text"));
    layout->addWidget(field);
    auto* spare = new QLineEdit;
    layout->addWidget(spare);
    field->setCursorPosition(field->text().size());

    if (arguments.contains("--clipboard")) QGuiApplication::clipboard()->setText(option("--clipboard"));

    QWidget other;
    other.setWindowTitle("Anderes Fenster");
    auto* otherField = new QLineEdit(&other);
    if (arguments.contains("--move-focus-on-change")) {
        QObject::connect(field, &QLineEdit::textChanged, &other, [&] {
            // The first window no longer asks for the focus.
            for (auto* timer : window.findChildren<QTimer*>()) timer->stop();
            spare->setFocus();
            activate(other, *otherField);
        });
    }
    activate(window, *field);
    return application.exec();
}
