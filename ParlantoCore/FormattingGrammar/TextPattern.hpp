#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlanto::core {

// An ICU regular expression over UTF-8 text, created once and shared read-only between threads.
class TextPattern {
public:
    struct Match {
        size_t location;  // bytes
        size_t length;
    };

    explicit TextPattern(std::string_view pattern, bool caseInsensitive = false);
    ~TextPattern();
    TextPattern(const TextPattern&) = delete;
    TextPattern& operator=(const TextPattern&) = delete;

    std::vector<Match> matches(std::string_view text) const;
    bool matchesWhole(std::string_view text) const;
    // Every match replaced by the template ("$1" for a group; a group that took no part is empty).
    std::string replacingMatches(std::string_view text, std::string_view replacement) const;

private:
    struct Compiled;
    Compiled* compiled_;
};

}  // namespace parlanto::core
