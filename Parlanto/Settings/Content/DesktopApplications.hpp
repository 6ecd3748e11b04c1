#pragma once

#include <string>
#include <utility>
#include <vector>

namespace parlanto::app {

// The lines of an application picker for `choices` (desktop-file id, name), in their order: a name
// that several applications share carries the id in parentheses, so that every line picks one.
std::vector<std::string> pickerLines(const std::vector<std::pair<std::string, std::string>>& choices);

}  // namespace parlanto::app
