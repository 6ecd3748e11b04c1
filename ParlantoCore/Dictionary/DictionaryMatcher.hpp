#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ParlantoCore/Contracts/DictionaryEntry.hpp"
#include "platform/Foundation/NSRange.hpp"

namespace platform::foundation {
class RegularExpression;
class UTF16Text;
}  // namespace platform::foundation

namespace parlanto::core {

// The compiled user dictionary: puts in the written form of entries that force their spelling and
// names the entries a text contains as vocabulary hints. A phrase matches only where it is neither
// preceded nor followed by a letter, number, combining mark or underscore; links and file names
// are never touched in part. Positions are UTF-16 units. Immutable; copies share the expressions.
class DictionaryMatcher {
public:
    struct Pattern {
        DictionaryEntry entry;
        std::shared_ptr<const platform::foundation::RegularExpression> expression;
        bool forcesSpelling = false;
        // Every match's case-folded text contains this; `keyIsWord` when it is a whole word of it.
        std::string key;
        bool keyIsWord = false;
    };

    // Drops entries with an empty phrase, sorts the rest (longer phrase first, then smaller id)
    // and compiles one expression per entry; an entry whose expression fails stays in `entries`.
    explicit DictionaryMatcher(const std::vector<DictionaryEntry>& entries);

    const std::vector<DictionaryEntry>& entries() const { return entries_; }
    const std::vector<Pattern>& patterns() const { return patterns_; }

    // The text with the written form of every accepted match of an entry that forces its spelling.
    std::string replace(const std::string& text) const;
    // At most `limit` vocabulary hints for the text, in entry order.
    std::vector<std::string> topVocabulary(const std::string& text, int limit) const;

    // The ranges of links and file names in the text.
    static std::vector<platform::foundation::NSRange> protectedRanges(const platform::foundation::UTF16Text& text);

private:
    // The indices of the patterns that may match a text, in pattern order.
    std::vector<std::size_t> candidates(const std::string& text) const;

    std::vector<DictionaryEntry> entries_;
    std::vector<Pattern> patterns_;
    // Pattern indices by the case-folded word every match of theirs starts with.
    std::unordered_map<std::string, std::vector<std::size_t>> patternsByWord_;
    // Patterns that start with no word; their key is looked for anywhere in the folded text.
    std::vector<std::size_t> patternsByText_;
};

}  // namespace parlanto::core
