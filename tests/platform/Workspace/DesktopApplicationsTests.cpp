/*
 * Checks how desktop applications are found from .desktop entries. The fixture points the data
 * folders at two temporary ones, each test writes its entries there, and only then asks for the
 * installed list, for one application by id or window class, or for the terminal emulator that
 * runs a program. Entries must be on disk before the first query, as the folders are read once.
 */
#include "platform/Workspace/DesktopApplications.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::workspace {
namespace {

// The desktop reads its folders once per process: each test runs in a process of its own and sets
// them before the first look-up.
class DesktopApplicationsTest : public ::testing::Test {
protected:
    DesktopApplicationsTest() {
        // An entry under home wins over one of the same id under system, which the shadowed text
        // editor below relies on.
        environment.set("XDG_DATA_HOME", home.path()).set("XDG_DATA_DIRS", system.path());
        // OnlyShowIn and NotShowIn are judged against this name, so it decides which of the
        // entries below count as shown.
        environment.set("XDG_CURRENT_DESKTOP", "GNOME");
    }

    // The text continues the [Desktop Entry] group until it opens another. The stream is a
    // temporary, so the file is closed and complete when the statement ends.
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "[Desktop Entry]\nType=Application\nExec=true\n" << text;
    }

    // Declared before environment and thus destroyed after it, so the folders outlast the object
    // that holds the variables naming them.
    testsupport::TemporaryDirectory home, system;
    testsupport::ScopedEnvironment environment;
};

TEST_F(DesktopApplicationsTest, InstalledAreTheMenusApplicationsByIdWithTheirGermanNames) {
    write(home / "applications/org.gnome.TextEditor.desktop", "Name=Text Editor\nName[de]=Texteditor\n");
    write(system / "applications/org.gnome.TextEditor.desktop", "Name=Shadowed\n");
    // A subfolder becomes part of the id, joined by a hyphen: kde/kate.desktop is kde-kate.
    write(system / "applications/kde/kate.desktop", "Name=Kate\n");
    // The file holds \s, the entry format's escape for a space. The last one must survive as a
    // trailing space.
    write(system / "applications/escaped.desktop", "Name=Zwei\\sLeerzeichen\\s\n");
    // The second Name belongs to an action's group and must not replace Main.
    write(system / "applications/actions.desktop", "Name=Main\n[Desktop Action new]\nName=Other\n");
    write(system / "applications/nodisplay.desktop", "Name=NoDisplay\nNoDisplay=true\n");
    write(system / "applications/hidden.desktop", "Name=Hidden\nHidden=true\n");
    write(system / "applications/kdeonly.desktop", "Name=KDE only\nOnlyShowIn=KDE;\n");
    write(system / "applications/notgnome.desktop", "Name=Not GNOME\nNotShowIn=GNOME;\n");
    write(system / "applications/uninstalled.desktop", "Name=Uninstalled\nTryExec=/nonexistent/program\n");
    // Written without the helper, which would put Type=Application first.
    std::ofstream(system / "applications/link.desktop") << "[Desktop Entry]\nType=Link\nName=Link\nURL=https://x\n";
    // Comparing the whole map also proves the absences: eleven files with ten ids leave four
    // applications.
    EXPECT_EQ(DesktopApplications::installed(),
              (std::map<std::string, std::string>{{"actions", "Main"},
                                                  {"escaped", "Zwei Leerzeichen "},
                                                  {"kde-kate", "Kate"},
                                                  {"org.gnome.TextEditor", "Texteditor"}}));
}

TEST_F(DesktopApplicationsTest, FindsTheApplicationOfAnIdOrAWindowClass) {
    write(home / "applications/org.gnome.TextEditor.desktop",
          "Name=Text Editor\nName[de]=Texteditor\nStartupWMClass=gnome-text-editor\n");
    // Without a StartupWMClass, this entry can be matched to a window only by its id.
    write(system / "applications/firefox-esr.desktop", "Name=Firefox\n");
    write(system / "applications/kde/konsole.desktop",
          "Name=Konsole\nStartupWMClass=Konsole\nCategories=Qt;KDE;System;TerminalEmulator;\n");
    write(system / "applications/terminal-tools.desktop", "Name=Terminal Tools\nCategories=TerminalEmulatorTools;\n");
    write(system / "applications/helper.desktop", "Name=Helfer\nNoDisplay=true\n");

    EXPECT_EQ(DesktopApplications::application("org.gnome.TextEditor"),
              (DesktopApplication{"org.gnome.TextEditor", "Texteditor"}));
    // The .desktop suffix is accepted in the query and dropped from the id returned. The third
    // value marks a terminal emulator.
    EXPECT_EQ(DesktopApplications::application("kde-konsole.desktop"), (DesktopApplication{"kde-konsole", "Konsole", true}));
    // A terminal emulator by its category, not by a category that merely begins so.
    EXPECT_EQ(DesktopApplications::application("terminal-tools"), (DesktopApplication{"terminal-tools", "Terminal Tools"}));
    // Applications that the menus hide still have windows and names.
    EXPECT_EQ(DesktopApplications::application("helper"), (DesktopApplication{"helper", "Helfer"}));
    EXPECT_EQ(DesktopApplications::application("org.example.Missing"), std::nullopt);

    struct Case {
        std::string instance, windowClass;
        std::optional<DesktopApplication> application;
    };
    // Navigator matches nothing, so Firefox is found by its class, which equals the id but for
    // case. The text editor is found through StartupWMClass, as its id differs from both names.
    // Empty names must not match entries that lack a StartupWMClass.
    const Case cases[] = {
        {"Navigator", "Firefox-esr", DesktopApplication{"firefox-esr", "Firefox"}},
        {"gnome-text-editor", "Gnome-text-editor", DesktopApplication{"org.gnome.TextEditor", "Texteditor"}},
        {"konsole", "Konsole", DesktopApplication{"kde-konsole", "Konsole", true}},
        {"xterm", "XTerm", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopApplications::forWindowClass(c.instance, c.windowClass), c.application) << c.windowClass;
    }
}

// A terminal emulator is also known by its program, whatever class its window carries: the
// terminal whose entry runs the process's executable, looked up on the PATH and through links.
TEST_F(DesktopApplicationsTest, FindsTheTerminalEmulatorThatRunsAProgram) {
    testsupport::TemporaryDirectory bin;
    for (const auto* program : {"st", "editor"}) {
        std::ofstream(bin / program) << "#!/bin/sh\n";
        // A look-up on the PATH takes only files that may be executed.
        std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
    }
    std::filesystem::create_symlink(bin / "st", bin / "stterm");
    // Replaces the whole PATH, so a bare program name can resolve only to the files made above.
    environment.set("PATH", bin.path());
    // Builds the complete entry, because the fixture's helper already writes an Exec line of its
    // own.
    const auto entry = [](const std::string& name, const std::string& exec, const std::string& categories) {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nCategories=" + categories + "\n";
    };
    std::filesystem::create_directories(system / "applications");
    // The arguments after the first word are not part of the program: stterm is found as
    // bin/stterm, whose link leads to bin/st, the path queried below.
    std::ofstream(system / "applications/stterm.desktop") << entry("st", "stterm -e sh", "System;TerminalEmulator;");
    std::ofstream(system / "applications/editor.desktop") << entry("Editor", "editor %F", "Utility;");

    EXPECT_EQ(DesktopApplications::terminalEmulatorRunning(bin / "st"), (DesktopApplication{"stterm", "st", true}));
    EXPECT_EQ(DesktopApplications::terminalEmulatorRunning(bin / "editor"), std::nullopt) << "no terminal emulator";
    EXPECT_EQ(DesktopApplications::terminalEmulatorRunning(bin / "missing"), std::nullopt);
}

}  // namespace
}  // namespace platform::workspace
