/*
 * Moves the history's work between threads and asks the desktop for clipboard, file and message
 * dialogs. Jobs given to post() and after() run in the event loop of the thread where this object
 * was made, so that loop must be running. inBackground() returns at once and reports no
 * completion.
 */
#include "Parlanto/HistoryViews/Widgets/QtHistoryServices.hpp"

#include <chrono>
#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QThreadPool>
#include <QTimer>

#include "Parlanto/Shell/QtFilePanels.hpp"
#include "platform/Concurrency/HandOff.hpp"

namespace parlanto::app {

QtHistoryServices::QtHistoryServices() = default;

// Queued even when called on the object's own thread: the job runs on a later turn, not inside
// this call.
void QtHistoryServices::post(std::function<void()> job) {
    QMetaObject::invokeMethod(&mainThread_, platform::concurrency::HandedOff(std::move(job)), Qt::QueuedConnection);
}

void QtHistoryServices::after(double seconds, std::function<void()> job) {
    // Whole milliseconds: 0.25 seconds becomes 250. With mainThread_ as context, the job is
    // dropped once that object is gone.
    QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), Qt::PreciseTimer, &mainThread_, std::move(job));
}

void QtHistoryServices::inBackground(std::function<void()> job) {
    QThreadPool::globalInstance()->start(platform::concurrency::HandedOff(std::move(job)));
}

double QtHistoryServices::now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

platform::foundation::Calendar QtHistoryServices::calendar() { return platform::foundation::Calendar::current(); }

// Reads the clipboard back, so that true means it now holds exactly this text.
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
    // An empty name means the dialog was cancelled.
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

int QtHistoryServices::alert(const std::string& message, const std::string& informative,
                             const std::vector<std::string>& buttons) {
    return runAlert(message, informative, buttons, true);
}

}  // namespace parlanto::app
