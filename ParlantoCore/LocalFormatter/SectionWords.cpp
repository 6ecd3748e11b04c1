#include "ParlantoCore/LocalFormatter/SectionWords.hpp"

#include <unicode/uchar.h>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

bool isLetterOrNumber(std::string_view character) {
    if (platform::foundation::isLetter(character)) return true;
    const auto scalars = platform::foundation::unicodeScalars(character);
    return !scalars.empty() && (U_GET_GC_MASK(static_cast<UChar32>(scalars.front())) & U_GC_N_MASK) != 0;
}

}  // namespace

std::vector<std::string> sectionWords(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (const auto& character : platform::foundation::graphemeClusters(platform::foundation::lowercased(text))) {
        if (isLetterOrNumber(character)) {
            current += character;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace parlanto::core
