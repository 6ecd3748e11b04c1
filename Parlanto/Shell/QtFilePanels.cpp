/*
 * Shows Qt's file dialogs and message boxes and turns their outcome into plain values: an optional
 * path, or the index of a button. The alert method shares runAlert, with its first button as the
 * default.
 */
#include "Parlanto/Shell/QtFilePanels.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace parlanto::app {

namespace {

std::optional<std::filesystem::path> chosen(const QString& path) {
    // Qt returns an empty string when the dialog is dismissed; that becomes no path rather than an
    // empty one.
    if (path.isEmpty()) return std::nullopt;
    return std::filesystem::path(path.toStdString());
}

}  // namespace

std::optional<std::filesystem::path> QtFilePanels::chooseSaveLocation(const std::string& name) {
    return chosen(QFileDialog::getSaveFileName(nullptr, {}, QDir::home().filePath(QString::fromStdString(name))));
}

std::optional<std::filesystem::path> QtFilePanels::chooseFile(const std::string& title) {
    return chosen(QFileDialog::getOpenFileName(nullptr, QString::fromStdString(title), QDir::homePath()));
}

int runAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
             bool safeDefault) {
    QMessageBox box(safeDefault ? QMessageBox::Warning : QMessageBox::NoIcon, QString::fromUtf8("Korimo Direz"),
                    QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    std::vector<QAbstractButton*> added;
    QPushButton* cancel = nullptr;
    for (const auto& title : buttons) {
        const bool cancels = title == "Abbrechen";
        // The exact title "Abbrechen" marks the cancelling button. Given {"Löschen", "Abbrechen"},
        // the first gets AcceptRole and the second RejectRole; with `safeDefault` the default is
        // then index 1, otherwise index 0.
        const auto role = cancels ? QMessageBox::RejectRole : added.empty() ? QMessageBox::AcceptRole : QMessageBox::ActionRole;
        auto* button = box.addButton(QString::fromStdString(title), role);
        if (cancels) cancel = button;
        added.push_back(button);
    }
    if (cancel) box.setEscapeButton(cancel);
    if (safeDefault && cancel) {
        box.setDefaultButton(cancel);
    } else if (!added.empty()) {
        box.setDefaultButton(static_cast<QPushButton*>(added.front()));
    }
    box.exec();
    // Qt may arrange buttons by role and platform, so the index comes from the order in which they
    // were added, which is the caller's order.
    for (std::size_t index = 0; index < added.size(); ++index) {
        if (box.clickedButton() == added[index]) return static_cast<int>(index);
    }
    // With an empty list Qt supplies an OK button of its own, which is not in `added`, so the
    // result is 0, the list's size.
    return static_cast<int>(buttons.size());
}

int QtFilePanels::alert(const std::string& message, const std::string& informative,
                        const std::vector<std::string>& buttons) {
    return runAlert(message, informative, buttons, false);
}

}  // namespace parlanto::app
