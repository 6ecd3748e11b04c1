#include <gtest/gtest.h>

#include <fstream>

#include "platform/Workspace/X11/X11Workspace.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::workspace {
namespace {

TEST(X11Workspace, NamesApplicationsByTheirDesktopFile) {
    testsupport::TemporaryDirectory home, system;
    auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\nType=Application\n" << text;
    };
    write(home / "applications/org.gnome.TextEditor.desktop", "StartupWMClass=gnome-text-editor\n");
    write(system / "applications/firefox-esr.desktop", "Name=Firefox\n");
    write(system / "applications/kde/konsole.desktop", "StartupWMClass=Konsole\n");
    testsupport::ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", home.path()).set("XDG_DATA_DIRS", system.path());

    struct Case {
        std::string instance, windowClass;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"Navigator", "Firefox-esr", "firefox-esr"},
        {"gnome-text-editor", "Gnome-text-editor", "org.gnome.TextEditor"},
        {"konsole", "Konsole", "kde-konsole"},
        {"xterm", "XTerm", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(X11Workspace::desktopFileID(c.instance, c.windowClass), c.id) << c.windowClass;
    }
}

}  // namespace
}  // namespace platform::workspace
