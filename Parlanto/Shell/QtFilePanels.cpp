#include "Parlanto/Shell/QtFilePanels.hpp"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace parlanto::app {

namespace {

std::optional<std::filesystem::path> chosen(const QString& path) {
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

int QtFilePanels::alert(const std::string& message, const std::string& informative,
                        const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    std::vector<QAbstractButton*> added;
    for (const auto& title : buttons) added.push_back(box.addButton(QString::fromStdString(title), QMessageBox::ActionRole));
    if (!added.empty()) box.setDefaultButton(static_cast<QPushButton*>(added.front()));
    box.exec();
    for (std::size_t index = 0; index < added.size(); ++index) {
        if (box.clickedButton() == added[index]) return static_cast<int>(index);
    }
    return static_cast<int>(buttons.size());
}

}  // namespace parlanto::app
