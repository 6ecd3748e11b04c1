#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"

namespace parlanto::core {

// The dictionary applied to text that arrives window by window: the tail that may still be the
// beginning of a phrase, or a growing address or file name, is held back until more text comes.
class StreamingDictionaryMatcher {
public:
    explicit StreamingDictionaryMatcher(const std::vector<DictionaryEntry>& entries);

    // Appends `text` and returns what can be released, with the dictionary applied; with `final`
    // everything is released.
    std::string process(const std::string& text, bool final);

    const DictionaryMatcher& matcher() const { return matcher_; }
    const std::string& pending() const { return pending_; }
    // The longest phrase in UTF-16 units (at least 1), plus 1.
    std::size_t retention() const { return retention_; }

private:
    std::size_t lastWordCut(const platform::foundation::UTF16Text& pending) const;
    std::size_t prefixCut(const platform::foundation::UTF16Text& pending, std::size_t cut) const;

    DictionaryMatcher matcher_;
    std::string pending_;
    std::size_t retention_ = 2;
    // Lower-cased phrases, sorted, for the prefix test.
    std::vector<std::string> phrases_;
    // Lower-cased phrases whose spelling matters after a full stop (a replacement or an inner capital).
    std::unordered_set<std::string> spelledPhrases_;
};

}  // namespace parlanto::core
