#include "platform/ServiceManagement/LoginItem.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include "platform/Foundation/FileManager.hpp"

namespace platform::servicemanagement {

namespace {

std::filesystem::path autostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::filesystem::path(config) / "autostart";
    const auto home = foundation::FileManager::homeDirectory();
    return home.value_or(std::filesystem::temp_directory_path()) / ".config" / "autostart";
}

// The program as an Exec value: quoted, with the characters the desktop entry format reserves
// inside quotes escaped.
std::string execValue(const std::filesystem::path& executable) {
    std::string quoted = "\"";
    for (const char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

LoginItem::LoginItem(std::filesystem::path autostartFolder, std::string name, std::filesystem::path executable,
                     std::string displayName)
    : entry_(std::move(autostartFolder) / (name + ".desktop")),
      executable_(std::move(executable)),
      displayName_(std::move(displayName)) {}

LoginItem LoginItem::mainApplication(const std::string& name, const std::string& displayName) {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return LoginItem(autostartFolder(), name, executable, displayName);
}

LoginItem::Status LoginItem::status() const {
    std::ifstream file(entry_);
    if (!file) return Status::notRegistered;
    std::string line;
    bool inEntry = false;
    while (std::getline(file, line)) {
        line = trimmed(line);
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto key = trimmed(line.substr(0, equals));
        const auto value = trimmed(line.substr(equals + 1));
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return Status::notRegistered;
        }
    }
    return Status::enabled;
}

void LoginItem::registerItem() {
    std::filesystem::create_directories(entry_.parent_path());
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=" << displayName_ << "\n"
         << "Exec=" << execValue(executable_) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    const auto temporary = entry_.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << text.str();
        file.close();
        if (!file) {
            throw std::filesystem::filesystem_error("Autostart-Eintrag konnte nicht geschrieben werden", temporary,
                                                    std::make_error_code(std::errc::io_error));
        }
    }
    std::filesystem::rename(temporary, entry_);
}

void LoginItem::unregisterItem() {
    std::filesystem::remove(entry_);
}

}  // namespace platform::servicemanagement
