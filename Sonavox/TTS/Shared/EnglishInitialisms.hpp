#pragma once

#include <set>
#include <string>

namespace sonavox::EnglishInitialisms {

// Words the English phonemizers always spell with letter names ("AI", "US"); exact case, so "us"
// stays an ordinary word.
const std::set<std::string, std::less<>>& letterNameOverrides();

}  // namespace sonavox::EnglishInitialisms
