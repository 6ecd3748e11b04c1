#include "Parlanto/Settings/Content/DesktopApplications.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace parlanto::app {

namespace {

std::string environment(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The display name of one desktop entry; empty when it is no shown application.
std::string entryName(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    std::string name;
    std::string german;
    bool inEntry = false;
    bool application = false;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        if (line == "Type=Application") application = true;
        if (line == "NoDisplay=true" || line == "Hidden=true") return "";
        if (line.starts_with("Name=")) name = line.substr(5);
        if (line.starts_with("Name[de]=")) german = line.substr(9);
    }
    return application ? (german.empty() ? name : german) : "";
}

}  // namespace

std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders{
        std::filesystem::path(environment("XDG_DATA_HOME", environment("HOME", "") + "/.local/share")) / "applications"};
    std::stringstream dirs(environment("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty()) folders.push_back(std::filesystem::path(dir) / "applications");
    return folders;
}

std::map<std::string, std::string> installedApplications(const std::vector<std::filesystem::path>& folders) {
    std::map<std::string, std::string> applications;
    std::map<std::string, bool> seen;
    for (const auto& folder : folders) {
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file(error) || it->path().extension() != ".desktop") continue;
            // Files in subfolders are named with dashes: applications/kde/kate.desktop is "kde-kate".
            std::string id = std::filesystem::relative(it->path(), folder, error).replace_extension().string();
            for (char& c : id)
                if (c == '/') c = '-';
            if (!seen.emplace(id, true).second) continue;
            const std::string name = entryName(it->path());
            if (!name.empty()) applications[id] = name;
        }
    }
    return applications;
}

std::vector<std::string> pickerLines(const std::vector<std::pair<std::string, std::string>>& choices) {
    std::map<std::string, int> uses;
    for (const auto& [id, name] : choices) ++uses[name];
    std::vector<std::string> lines;
    for (const auto& [id, name] : choices) lines.push_back(uses[name] > 1 ? name + " (" + id + ")" : name);
    return lines;
}

}  // namespace parlanto::app
