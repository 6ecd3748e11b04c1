#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace parlanto::app {

// The applications installed on this desktop, by desktop-file id ("org.gnome.TextEditor") with
// their German or plain display name, read from the ".desktop" files of the XDG data folders.
// Hidden entries and entries that are no applications are left out.
std::map<std::string, std::string> installedApplications(const std::vector<std::filesystem::path>& folders);
// $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications; earlier folders win.
std::vector<std::filesystem::path> applicationFolders();
// The lines of an application picker for `choices` (desktop-file id, name), in their order: a name
// that several applications share carries the id in parentheses, so that every line picks one.
std::vector<std::string> pickerLines(const std::vector<std::pair<std::string, std::string>>& choices);

}  // namespace parlanto::app
