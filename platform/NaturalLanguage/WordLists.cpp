/*
 * Loads the German and English word lists from the system's dictionary files into sets, one word
 * per line. Both are read in full on the first call to shared() and kept unchanged until the
 * program ends.
 */
#include "platform/NaturalLanguage/WordLists.hpp"

#include <fstream>

namespace platform::naturallanguage {
namespace {

std::unordered_set<std::string> readList(const char* path) {
    std::unordered_set<std::string> words;
    // A file that cannot be opened is no error here: the first getline fails and the set stays
    // empty.
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) words.insert(std::move(line));
    }
    return words;
}

}  // namespace

WordLists::WordLists()
    : german_(readList("/usr/share/dict/ngerman")), english_(readList("/usr/share/dict/american-english")) {}

const WordLists& WordLists::shared() {
    static const WordLists lists;
    return lists;
}

}  // namespace platform::naturallanguage
