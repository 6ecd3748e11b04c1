/*
 * Checks that LoginItem writes a desktop entry into an autostart folder, removes it again, and
 * derives its status from what the entry says. Each test works in a temporary directory, so the
 * user's own autostart folder stays untouched.
 */
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ServiceManagement/LoginItem.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::servicemanagement {
namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(LoginItem, RegistersAndUnregistersAnAutostartEntry) {
    testsupport::TemporaryDirectory home;
    LoginItem item(home / "autostart", "parlanto", "/opt/My \"App\"/parlanto", "Korimo Direz");
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    // Removing an entry that does not exist is not an error.
    EXPECT_NO_THROW(item.unregisterItem());

    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    const auto text = contents(home / "autostart" / "parlanto.desktop");
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Korimo Direz\n"), std::string::npos) << text;
    // Two layers of escaping meet here: quoting the Exec argument turns a quote into \", and the
    // escaping of values in the entry doubles that backslash, so the file holds \\" for each
    // quote.
    EXPECT_NE(text.find("Exec=\"/opt/My \\\\\"App\\\\\"/parlanto\"\n"), std::string::npos) << text;

    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(home / "autostart" / "parlanto.desktop"));
}

// Whatever the program's path holds stays inside the one Exec value: no line break starts a key.
TEST(LoginItem, AProgramPathNeverAddsKeysToTheEntry) {
    testsupport::TemporaryDirectory home;
    for (const std::string path : {"/opt/x\nHidden=true\nExec=/tmp/other", "/opt/x\r\nTerminal=true", "/opt/a\\nb/$x/`y`/100%"}) {
        LoginItem item(home / "autostart", "parlanto", path, "Korimo Direz");
        item.registerItem();
        EXPECT_EQ(item.status(), LoginItem::Status::enabled) << path;
        std::istringstream lines(contents(item.entry()));
        std::vector<std::string> keys;
        for (std::string line; std::getline(lines, line);) {
            // Keeps the text before the first equals sign. A line without one is kept whole, so a
            // stray piece of the path would also spoil the list.
            if (!line.empty() && line != "[Desktop Entry]") keys.push_back(line.substr(0, line.find('=')));
        }
        // Comparing the whole list also catches repeats, such as a second Exec.
        EXPECT_EQ(keys, (std::vector<std::string>{"Type", "Name", "Exec", "Terminal", "X-GNOME-Autostart-enabled"}))
            << path;
    }
}

TEST(LoginItem, AnEntrySwitchedOffByTheDesktopIsNotRegistered) {
    testsupport::TemporaryDirectory home;
    std::filesystem::create_directories(home / "autostart");
    LoginItem item(home / "autostart", "parlanto", "/usr/bin/parlanto", "Korimo Direz");
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        // Opening the stream empties the file, and the temporary closes it at the end of the
        // statement, before status() reads it.
        std::ofstream(item.entry()) << "[Desktop Entry]\nExec=parlanto\n" << line << "\n";
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered) << line;
    }
    // Hidden stands in another group here, so it does not switch off the main entry.
    std::ofstream(item.entry()) << "[Desktop Entry]\nExec=parlanto\n[Desktop Action x]\nHidden=true\n";
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
}

TEST(LoginItem, AFolderThatCannotBeWrittenThrows) {
    testsupport::TemporaryDirectory home;
    // A plain file in the folder's place makes creating the folder fail whatever permissions the
    // user has.
    std::ofstream(home / "autostart") << "a file where the folder belongs";
    LoginItem item(home / "autostart", "parlanto", "/usr/bin/parlanto", "Korimo Direz");
    EXPECT_THROW(item.registerItem(), std::filesystem::filesystem_error);
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST(LoginItem, TheMainApplicationsEntryFollowsXdgConfigHome) {
    testsupport::TemporaryDirectory home;
    testsupport::ScopedEnvironment environment;
    // Must be set before mainApplication() is called, which takes the folder from it.
    environment.set("XDG_CONFIG_HOME", home.path().string());
    EXPECT_EQ(LoginItem::mainApplication("parlanto", "Korimo Direz").entry(), home / "autostart" / "parlanto.desktop");
}

}  // namespace
}  // namespace platform::servicemanagement
