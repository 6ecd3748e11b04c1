/*
 * Checks the lexical classes given to German words, the choice of the dominant language, and the
 * cases that give no tag. Classes are offered for German only; a text in English yields none. Tags
 * are asked for by position in the text, which the helper finds by searching for the word.
 */
#include "platform/NaturalLanguage/NLTagger.hpp"

#include <gtest/gtest.h>

namespace platform::naturallanguage {
namespace {

// Sets the language itself, so the result does not depend on detection from a short sentence. The
// word must occur in the text, and its first occurrence is the one asked about.
std::optional<NLTag> tagOf(const std::string& text, std::string_view word) {
    NLTagger tagger(text);
    tagger.setLanguage(NLLanguage::german);
    return tagger.tag(text.find(word));
}

TEST(NLTagger, GermanLexicalTaggingComesWithTheWordList) {
    EXPECT_EQ(NLTagger::availableTagSchemes(NLLanguage::german), std::vector{NLTagScheme::lexicalClass});
    EXPECT_TRUE(NLTagger::availableTagSchemes(NLLanguage::english).empty());
}

TEST(NLTagger, ClassesOfGermanWords) {
    struct Case {
        const char* text;
        const char* word;
        NLTag tag;
    };
    // The words are capitalized throughout, so a capital alone must not make a noun: "Mit" and
    // "Wirklich" keep the class of their lower-case form. "Laufen" after "am" is the opposite
    // case, a verb that does become a noun.
    const Case cases[] = {
        {"Ich treffe Anna morgen.", "Anna", NLTag::noun},                   // a name in the list
        {"Wir kaufen ein Haus.", "Haus", NLTag::noun},                      // a noun in the list
        {"Das Formatierungsmodell lädt.", "Formatierungsmodell", NLTag::noun},  // an unknown compound
        {"Wir sind am Laufen.", "Laufen", NLTag::noun},                     // a verb used as a noun
        {"Er kauft einen Neuen Mac.", "Neuen", NLTag::adverb},              // lower case in the list
        {"Das ist Wirklich schön.", "Wirklich", NLTag::adjective},
        {"Ich gehe Mit dir.", "Mit", NLTag::preposition},
        {"Er sagt Dass es geht.", "Dass", NLTag::conjunction},
        {"Kommst Du heute?", "Du", NLTag::pronoun},
        {"Sie kennt Diese Leute.", "Diese", NLTag::determiner},
    };
    for (const auto& c : cases) EXPECT_EQ(tagOf(c.text, c.word), c.tag) << c.text;
}

TEST(NLTagger, NoTagOutsideWords) {
    // The comma is at offset 2, between two words.
    EXPECT_EQ(tagOf("Ja, gut.", ","), std::nullopt);
}

TEST(NLTagger, DominantLanguageByTheWordLists) {
    EXPECT_EQ(NLTagger("Ich gehe heute mit dir über die Straße.").dominantLanguage(), NLLanguage::german);
    EXPECT_EQ(NLTagger("We will meet tomorrow at the station.").dominantLanguage(), NLLanguage::english);
    // Digits and punctuation match no word list, so there is no language instead of a default one.
    EXPECT_EQ(NLTagger("123 !!").dominantLanguage(), std::nullopt);
}

TEST(NLTagger, TextsOfAnotherLanguageGetNoLexicalClasses) {
    NLTagger tagger("We will meet Anna tomorrow.");
    // Offset 13 is the start of "Anna", a noun in the German table above. No language is set here,
    // so the tagger has to find out by itself that the text is not German.
    EXPECT_EQ(tagger.tag(13), std::nullopt);
}

}  // namespace
}  // namespace platform::naturallanguage
