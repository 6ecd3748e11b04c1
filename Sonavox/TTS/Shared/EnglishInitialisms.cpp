/*
 * Shares one constant word set, whose transparent comparator allows lookups without building a
 * `std::string`.
 */
#include "Sonavox/TTS/Shared/EnglishInitialisms.hpp"

namespace sonavox::EnglishInitialisms {

const std::set<std::string, std::less<>>& letterNameOverrides() {
    static const std::set<std::string, std::less<>> words{"AI", "US"};
    return words;
}

}  // namespace sonavox::EnglishInitialisms
