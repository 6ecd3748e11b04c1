#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlanto::core {

// The lower-cased words of a section: the runs of letters and numbers, split at every other
// character. The words the formatting rules count and compare.
std::vector<std::string> sectionWords(std::string_view text);

}  // namespace parlanto::core
