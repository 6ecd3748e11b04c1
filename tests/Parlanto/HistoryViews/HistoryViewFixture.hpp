#pragma once

#include <filesystem>

#include <QApplication>
#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/HistoryModel/ManualHistoryServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace parlanto::app {

// A model with the real history store in a sandboxed home, hand-driven services and a settings
// window that counts its shows, on Qt's offscreen platform.
class HistoryViewFixture : public ::testing::Test {
protected:
    HistoryViewFixture() {
        offscreenApplication();
        model.historyServices = &services;
        model.historyStore = store;
        model.settingsWindow = &window;
    }

    // Keeps what a view looks like beside the test executable (tests/screenshots/NAME.png).
    static void saveScreenshot(QWidget& widget, const std::string& name) {
        const auto folder = std::filesystem::canonical("/proc/self/exe").parent_path() / "screenshots";
        std::filesystem::create_directories(folder);
        QApplication::processEvents();
        widget.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // Deletes the widgets that views dropped (they go on the next turn of the event loop).
    static void deleteDropped() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    testsupport::SandboxedHome home;
    std::shared_ptr<RecordingHistoryStore> store =
        std::make_shared<RecordingHistoryStore>(home.dataHome() / "Parlanto" / "history.sqlite");
    ManualHistoryServices services;
    FakeServices fakes;
    FakeSettingsWindow window;
    AppModel model{fakes.services()};
};

}  // namespace parlanto::app
