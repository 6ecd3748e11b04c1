#include "Parlanto/HistoryViews/Widgets/QtHistoryServices.hpp"

#include <chrono>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>

#include "platform/Concurrency/HandOff.hpp"

namespace parlanto::app {

QtHistoryServices::QtHistoryServices() = default;

void QtHistoryServices::post(std::function<void()> job) {
    QMetaObject::invokeMethod(&mainThread_, platform::concurrency::HandedOff(std::move(job)), Qt::QueuedConnection);
}

void QtHistoryServices::after(double seconds, std::function<void()> job) {
    QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), Qt::PreciseTimer, &mainThread_, std::move(job));
}

void QtHistoryServices::inBackground(std::function<void()> job) {
    QThreadPool::globalInstance()->start(platform::concurrency::HandedOff(std::move(job)));
}

double QtHistoryServices::now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

platform::foundation::Calendar QtHistoryServices::calendar() { return platform::foundation::Calendar::current(); }

bool QtHistoryServices::copyText(const std::string& text) {
    QClipboard* clipboard = QApplication::clipboard();
    const QString value = QString::fromStdString(text);
    clipboard->setText(value);
    return clipboard->text() == value;
}

std::optional<std::filesystem::path> QtHistoryServices::chooseSaveLocation(const std::string& title,
                                                                          const std::string& name) {
    const QString chosen = QFileDialog::getSaveFileName(
        nullptr, QString::fromStdString(title), QDir::home().filePath(QString::fromStdString(name)), "JSON (*.json)");
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

int QtHistoryServices::alert(const std::string& message, const std::string& informative,
                             const std::vector<std::string>& buttons) {
    QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    std::vector<QPushButton*> added;
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        added.push_back(box.addButton(QString::fromStdString(buttons[index]),
                                      index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    box.exec();
    for (std::size_t index = 0; index < added.size(); ++index) {
        if (box.clickedButton() == added[index]) return static_cast<int>(index);
    }
    return static_cast<int>(buttons.size());
}

}  // namespace parlanto::app
