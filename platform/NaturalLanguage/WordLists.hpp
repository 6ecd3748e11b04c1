#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace platform::naturallanguage {

// The system's German and English word lists, read once on first use. A list that is not
// installed reads as empty.
class WordLists {
public:
    static const WordLists& shared();

    bool hasGerman() const { return !german_.empty(); }
    bool isGerman(std::string_view word) const { return german_.contains(std::string(word)); }
    bool isEnglish(std::string_view word) const { return english_.contains(std::string(word)); }

private:
    WordLists();

    std::unordered_set<std::string> german_;
    std::unordered_set<std::string> english_;
};

}  // namespace platform::naturallanguage
