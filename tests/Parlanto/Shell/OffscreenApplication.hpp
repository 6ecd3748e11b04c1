#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <unistd.h>

#include <QApplication>
#include <QSettings>

namespace parlanto::app {

// One application object per test process, on Qt's offscreen platform, with its remembered window
// frames and its data (history, settings) in folders of its own.
inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "ParlantoTests";
    static char* argv[] = {name, nullptr};
    static const auto config =
        std::filesystem::temp_directory_path() / ("parlanto-tests-config-" + std::to_string(::getpid()));
    static QApplication* instance = [] {
        // The offscreen platform, with the options a test gave it (a screen of its own).
        if (const char* platform = std::getenv("QT_QPA_PLATFORM");
            !platform || !std::string_view(platform).starts_with("offscreen:")) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        std::filesystem::remove_all(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", (config / "data").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(config, ignored);
        });
        auto* created = new QApplication(argc, argv);
        // A fixture may have changed the variables for its own life and restore the user's when it
        // ends: the remembered frames stay in this process's folder whatever the variables say later.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config.string()));
        created->setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *instance;
}

// Processes Qt's events until `done` holds or ten seconds pass; returns whether it held.
inline bool processEventsUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace parlanto::app
