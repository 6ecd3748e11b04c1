#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <QApplication>

namespace parlanto::app {

// One application object per test process, on Qt's offscreen platform, with its remembered window
// frames in a folder of its own.
inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "ParlantoTests";
    static char* argv[] = {name, nullptr};
    static const auto config =
        std::filesystem::temp_directory_path() / ("parlanto-tests-config-" + std::to_string(::getpid()));
    static QApplication* instance = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::filesystem::remove_all(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(config, ignored);
        });
        auto* created = new QApplication(argc, argv);
        created->setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *instance;
}

}  // namespace parlanto::app
