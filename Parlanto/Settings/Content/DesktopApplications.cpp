/*
 * Counts how often each name occurs in a first pass, because a line can only tell in the second
 * whether its name is shared.
 */
#include "Parlanto/Settings/Content/DesktopApplications.hpp"

#include <map>

namespace parlanto::app {

std::vector<std::string> pickerLines(const std::vector<std::pair<std::string, std::string>>& choices) {
    std::map<std::string, int> uses;
    for (const auto& [id, name] : choices) ++uses[name];
    std::vector<std::string> lines;
    for (const auto& [id, name] : choices) lines.push_back(uses[name] > 1 ? name + " (" + id + ")" : name);
    return lines;
}

}  // namespace parlanto::app
