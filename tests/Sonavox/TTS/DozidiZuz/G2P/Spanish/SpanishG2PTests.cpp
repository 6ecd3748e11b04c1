/*
 * Pins the Spanish path from letters to phonemes, from single words up to sentences. Word cases
 * call phonemizeWord with a chosen stress; sentence cases call phonemize, which adds what depends
 * on neighbours: unstressed function words, consonants that soften or assimilate across word
 * borders, spelled acronyms and punctuation. A lexicon passed to phonemize can replace the rules
 * for a word, and the remaining tests check when that happens and how the helper functions behave
 * alone.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Spanish/SpanishG2P.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sonavox {
namespace {

using SpanishG2P::Stress;

// Words ending in -mente carry two primary stresses, one on the stem and one on the ending, and
// clemente is treated the same way. A word without a vowel, such as psst, gets no stress mark.
TEST(SpanishG2P, WordsByLetterToSoundRules) {
    const struct {
        std::string word;
        std::string phonemes;
        // Rows that leave this out test primary stress. With none, even an accented vowel gets no
        // mark, so rápidamente loses both of its marks.
        Stress stress = Stress::primary;
    } table[] = {
        {"casa", "kˈasa"},           {"caminar", "kˌaminˈaɾ"},      {"electricidad", "ˌelektɾˌiθidˈad"},
        {"café", "kafˈe"},           {"examen", "eksˈamen"},        {"reloj", "relˈox"},
        {"estoy", "estˈoɪ"},         {"rápidamente", "rˈapidamˈente"}, {"clemente", "klˈemˈente"},
        {"chico", "ʧˈiko"},          {"queso", "kˈeso"},            {"guerra", "ɡˈera"},
        {"gente", "xˈɛnte"},         {"pingüino", "pinɡwˈino"},     {"ping", "pˈiŋ"},
        {"calle", "kˈaʎe"},          {"perro", "pˈero"},            {"pero", "pˈeɾo"},
        {"honra", "ˈonra"},          {"niño", "nˈiɲo"},             {"zapato", "θapˈato"},
        {"xilófono", "ksilˈofono"},  {"hoy", "ˈoɪ"},                {"muy", "mˈuj"},
        {"aire", "ˈIɾe"},            {"causa", "kˈWsa"},            {"buey", "bwˈA"},
        {"ciudad", "θjudˈad"},       {"fui", "fwˈi"},               {"cliente", "kliˈɛnte"},
        {"riendo", "riˈɛndo"},       {"tierra", "tjˈera"},          {"prohibir", "pɾˌoibˈiɾ"},
        {"siento", "sjˈɛnto"},       {"tengo", "tˈɛnɡo"},           {"bien", "bjˈen"},
        {"psst", "psst"},            {"Casa", "kˈasa"},             {"garçon", "ɡˈaɾkon"},
        {"voilà", "boɪlˈa"},         {"straße", "stɾˈae"},         {"para", "pˌaɾa", Stress::secondary},
        {"casa", "kˌasa", Stress::secondary}, {"para", "paɾa", Stress::none}, {"casa", "kasa", Stress::none},
        {"rápidamente", "rapidamente", Stress::none},
    };
    for (const auto& [word, phonemes, stress] : table) EXPECT_EQ(SpanishG2P::phonemizeWord(word, stress), phonemes) << word;
}

// Accents foreign to Spanish are stripped, while ñ and ü survive because they change the sound.
// Letters with no Spanish counterpart vanish, so the result may be empty.
TEST(SpanishG2P, FoldsForeignLetters) {
    EXPECT_EQ(SpanishG2P::foldForeign("ça"), "ca");
    EXPECT_EQ(SpanishG2P::foldForeign("àß"), "a");
    EXPECT_EQ(SpanishG2P::foldForeign("niñoü"), "niñoü");
    EXPECT_EQ(SpanishG2P::foldForeign("москва"), "");
}

// A stop softens after a vowel even when that vowel ends the previous word (de after gato gives
// ðe), and n takes the place of the next consonant: um before beso, uŋ before gato, where the stop
// stays hard. The function word de is stressed when it stands alone, yet Y is not. Digits yield
// nothing, so numbers must be put into words beforehand.
TEST(SpanishG2P, SentencesWithAllophonesAndSpacing) {
    const struct {
        std::string text;
        std::string phonemes;
    } table[] = {
        {"Hola, ¿qué tal?", "ˈola, ¿kˈe tˈal?"},
        {"El gato de la casa.", "el ɣˈato ðe la kˈasa."},
        {"Un beso grande", "ˈum bˈeso ɣɾˈande"},
        {"un gato", "ˈuŋ ɡˈato"},
        {"Madrid es bonita", "maðɾˈið ˈes βonˈita"},
        {"Voy a Madrid, y tú?", "bˈoɪ a maðɾˈid, i tˈu?"},
        {"Compré un CD en la ONU", "kompɾˈe ˈun θˌeðˈe en la ˈonu"},
        {"de", "dˈe"},
        {"Y", "i"},
        {"«Hola»", "“ˈola”"},
        {"óptimo", "ˈopːtimo"},
        {"PP", "pˌepˈe"},
        {"123 456", ""},
        {"", ""},
        {"¡Ay! (sí)", "¡ˈI! (sˈi)"},
        {"l'agua", "l ˈaɣwa"},
    };
    for (const auto& [text, phonemes] : table) {
        EXPECT_EQ(SpanishG2P::phonemize(text, DozidiZuzLexicon::empty()), phonemes) << text;
    }
}

// The A in these entries is a symbol the rules would not produce here, which proves the entry was
// used. In bˈAda the d stays hard between vowels, although the rules alone would soften it.
TEST(SpanishG2P, LexiconEntriesForPrimaryWordsOnly) {
    DozidiZuzLexicon lexicon;
    lexicon.lower = {{"bien", "bjˈen"}, {"de", "dˈe"}, {"gato", "ɡˈAto"}, {"bada", "bˈAda"}};
    lexicon.caseSensitive = {{"Madrid", "XX"}, {"dicho", "dˈiʧo"}};
    EXPECT_EQ(SpanishG2P::phonemize("bien dicho", lexicon), "bjˈen dˈiʧo");
    EXPECT_EQ(SpanishG2P::phonemize("la gato", lexicon), "la ɣˈAto");
    EXPECT_EQ(SpanishG2P::phonemize("la bada", lexicon), "la βˈAda") << "only the first phone changes";
    EXPECT_EQ(SpanishG2P::phonemize("de casa", lexicon), "de kˈasa") << "function words are not looked up";
    EXPECT_EQ(SpanishG2P::phonemize("Madrid", lexicon), "maðɾˈid") << "the capitalised key is never found";
}

TEST(SpanishG2P, AcronymsAndWordLists) {
    for (const char* word : {"CD", "PP", "K", "BBC"}) EXPECT_TRUE(SpanishG2P::isAcronym(word)) << word;
    // Vowels, accented ones included, and Y rule a word out, as do lower-case letters and a length
    // of six.
    for (const char* word : {"ONU", "A", "Y", "É", "BCDFGH", "Cd", "cd", "ÑÁ"}) EXPECT_FALSE(SpanishG2P::isAcronym(word)) << word;
    EXPECT_EQ(SpanishG2P::spell("cd"), "θˌedˈe");
    // Both sizes are exact, so adding or removing a word in either list must be matched here.
    EXPECT_EQ(SpanishG2P::unstressedWords().size(), 34U);
    EXPECT_EQ(SpanishG2P::secondaryWords().size(), 21U);
    // The second argument is the sound before the word and the last limits the change to the first
    // phone. After n the b stays hard; after a it softens, with the stress mark skipped over, and
    // in both cases d is left as it was.
    EXPECT_EQ(SpanishG2P::applyAllophones("abˈdo", std::nullopt, false), "aβˈðo");
    EXPECT_EQ(SpanishG2P::applyAllophones("bdo", U'n', true), "bdo");
    EXPECT_EQ(SpanishG2P::applyAllophones("ˈbdo", U'a', true), "ˈβdo");
}

}  // namespace
}  // namespace sonavox
