/*
 * Builds the page on which the user grants the microphone and accessibility permissions, and keeps
 * it in step with what the model reports. The constructor lays out two rows of the same shape and
 * a block of instructions, while refresh() supplies the symbols and button texts. A click only
 * passes a request to the session; the row changes when the matching model field does. Both fields
 * lead to the same refresh(), which sets the whole page again.
 */
#include "Parlanto/Settings/PermissionsStep.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Shell/Follow.hpp"

namespace parlanto::app {

namespace {

// A permission: its name with a symbol, a caption below, and the request button on the right.
QWidget* permissionRow(const QString& title, const QString& caption, QLabel*& symbol, QPushButton*& button,
                       QWidget* parent) {
    // The symbol and the button go back to the caller through the reference parameters, so it can
    // connect and update them later. Both are still blank on return: the caller has to run
    // refresh() before the row makes sense.
    auto* row = new QWidget(parent);
    auto* layout = new FoldingRow(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; addLayout() below hands it to the row.
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QLabel* name = nullptr;
    column->addWidget(symbolRow(symbol, name, row));
    name->setText(title);
    column->addWidget(secondaryLabel(caption, 12, row));
    layout->addLayout(column);
    layout->addStretch();
    button = new QPushButton(row);
    // Its description says what the permission is for.
    button->setAccessibleDescription(caption);
    layout->addWidget(button);
    return row;
}

}  // namespace

// The session is captured by reference in the two click handlers and not stored, so it must
// outlive the buttons.
PermissionsStep::PermissionsStep(AppModel& model, SessionActions& session, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = verticalStack(*this, 18);
    auto* title = new QLabel(QString::fromUtf8("Zwei Freigaben für dein Diktat"), this);
    title->setFont(sizedFont(19, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(permissionRow("Mikrofon", "Nur während einer Aufnahme aktiv.", microphoneSymbol_,
                                    microphoneButton_, this));
    // Nothing is shown as granted here, because the user may refuse. The row waits for
    // microphoneGranted to change.
    connect(microphoneButton_, &QPushButton::clicked, [&session] { session.requestMicrophone(); });
    layout->addWidget(permissionRow(QString::fromUtf8("Bedienungshilfen"),
                                    QString::fromUtf8("Für Hotkey und geprüftes Einfügen."), accessibilitySymbol_,
                                    accessibilityButton_, this));
    connect(accessibilityButton_, &QPushButton::clicked, [&session] { session.requestAccessibility(); });

    // On Linux the global shortcut and the checked insertion need an X11 session and the
    // accessibility bus (AT-SPI); there is no list of trusted applications to add this one to.
    instructions_ = new QWidget(this);
    auto* steps = verticalStack(*instructions_, 8);
    auto* lines = new QLabel(QString::fromUtf8(
                                 "1. Melde dich in einer X11-Sitzung an (unter Wayland sind globale Kürzel und "
                                 "geprüftes Einfügen nicht möglich).\n"
                                 "2. Der AT-SPI-Bus muss laufen (Paket at-spi2-core). Korimo Direz schaltet "
                                 "damit die Barrierefreiheit des Desktops ein, wie es Screenreader tun: Erst "
                                 "dann zeigen Qt- und Chromium-Programme ihre Textfelder. Programme, die schon "
                                 "vorher liefen, einmal neu starten.\n"
                                 "3. Korimo Direz prüft die Freigabe jede Sekunde und geht dann von selbst weiter."),
                             instructions_);
    lines->setWordWrap(true);
    lines->setTextInteractionFlags(Qt::TextSelectableByMouse);
    steps->addWidget(lines);
    // Shown as selectable text and also copied into the click handler below, which runs long after
    // this local is gone.
    const auto program = QCoreApplication::applicationFilePath();
    auto* path = secondaryLabel(program, 11, instructions_);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    steps->addWidget(path);
    auto* show = new QPushButton(QString::fromUtf8("Aktuelle App im Dateimanager zeigen"), instructions_);
    // Opens the folder that holds the program, not the program itself: for /opt/x/bin/app that is
    // /opt/x/bin. Opening the file's own URL could start it instead of showing it.
    connect(show, &QPushButton::clicked, [program] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(program).absolutePath()));
    });
    steps->addWidget(show, 0, Qt::AlignLeft);
    layout->addWidget(instructions_);
    layout->addStretch();

    // These two fields are all that refresh() reads from the model, so any further field it comes
    // to use needs its own follow() here.
    follow(model_.microphoneGranted, *this, [this](const auto&) { refresh(); });
    follow(model_.accessibilityGranted, *this, [this](const auto&) { refresh(); });
    // Gives the buttons their first texts and must come after both rows and the instructions have
    // been made.
    refresh();
}

void PermissionsStep::refresh() {
    // The symbols are drawn as pixmaps in a fixed colour, so the palette is asked again on each
    // refresh.
    const auto text = palette().color(QPalette::WindowText);
    const bool microphone = model_.microphoneGranted.get();
    microphoneSymbol_->setPixmap(symbolPixmap(microphone ? "checkmark.circle" : "mic", text, 13));
    microphoneButton_->setText(microphone ? "Erlaubt" : "Freigeben");
    // Once granted, both buttons read the same, so the accessible name puts the permission in
    // front, as in "Mikrofon: Erlaubt". It is built from text() and must therefore come after
    // setText().
    microphoneButton_->setAccessibleName("Mikrofon: " + microphoneButton_->text());
    // There is nothing left to request once the permission is granted. If the field turns false
    // again, the same line enables the button again.
    microphoneButton_->setEnabled(!microphone);
    const bool accessibility = model_.accessibilityGranted.get();
    accessibilitySymbol_->setPixmap(symbolPixmap(accessibility ? "checkmark.circle" : "keyboard", text, 13));
    accessibilityButton_->setText(accessibility ? "Erlaubt" : QString::fromUtf8("Einstellungen öffnen"));
    accessibilityButton_->setAccessibleName("Bedienungshilfen: " + accessibilityButton_->text());
    accessibilityButton_->setEnabled(!accessibility);
    // Depends on accessibility alone; a missing microphone permission does not bring the
    // instructions up.
    instructions_->setVisible(!accessibility);
}

}  // namespace parlanto::app
