#pragma once

#include "platform/NaturalLanguage/NLLanguage.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::naturallanguage {

enum class NLTagScheme { lexicalClass };

// Lexical classes of words.
enum class NLTag { noun, verb, adjective, adverb, pronoun, determiner, particle, preposition, conjunction, otherWord };

// Tags the words of a text with lexical classes and tells its dominant language.
//
// The classes come from the system's word lists (Debian's "wngerman" and "wamerican"), not from a
// statistical model: a German word that the list holds only capitalised is a noun, a capitalised
// word the list does not know (a name, a new compound) is a noun too, and a capitalised word after
// an article or an article fused with a preposition ("am Laufen") is a noun unless another
// capitalised word follows it ("einen Neuen Mac"); the closed
// classes (pronouns, determiners, prepositions, conjunctions, particles) come from tables of their
// own, and the remaining words the list holds in lower case are adjectives (by their endings) or
// adverbs. Where the German list is missing, lexical tagging is not available for German.
class NLTagger {
public:
    explicit NLTagger(std::string text);

    // The schemes available for words of a language: the lexical class for German when its word
    // list is installed; none otherwise.
    static std::vector<NLTagScheme> availableTagSchemes(NLLanguage language);

    // The language most of the words belong to (by the word lists); none when the lists do not
    // tell German from English.
    std::optional<NLLanguage> dominantLanguage() const;

    void setLanguage(NLLanguage language);

    // The lexical class of the word that covers byte `offset`; none when no word covers it or the
    // text's language has no lexical tagging.
    std::optional<NLTag> tag(size_t offset) const;

private:
    std::string text_;
    std::optional<NLLanguage> language_;
};

}  // namespace platform::naturallanguage
