/*
 * Exercises the rules that turn French text into phonemes, first one by one and then together
 * through phonemize. The single steps are stress placement, mapping onto the voice's symbols,
 * liaison, tokenizing, spacing and the spelling of acronyms. The combined cases replace the
 * lexicon with a small struct whose two callbacks answer from maps and log the words looked up, so
 * they show which words a phrase or compound really asks for.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchPhonology.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

using namespace FrenchPhonology;

TEST(FrenchPhonology, TablesHaveTheirSizes) {
    EXPECT_EQ(unstressedWords().size(), 107U);
    EXPECT_EQ(secondaryWords().size(), 33U);
    EXPECT_EQ(pauseMarks().size(), 15U);
    EXPECT_EQ(unstressedClitics().size(), 13U);
    EXPECT_EQ(sLiaisonWords().size(), 19U);
    EXPECT_EQ(tLiaisonWords().size(), 24U);
    EXPECT_EQ(nasalLiaisonWords().size(), 13U);
    EXPECT_EQ(voicedFinalS().size(), 2U);
    EXPECT_EQ(vowels().size(), 13U);
    EXPECT_EQ(consonants().size(), 20U);
}

// The mark goes directly before the vowel, not before the syllable: ply gives plˈy. A final ə is
// passed over when another vowel exists, as in sˈɛʁtə, but takes the mark when it is the only one,
// as in ʁˌə. Without a vowel the text comes back unchanged.
TEST(FrenchPhonology, StressMarks) {
    EXPECT_EQ(addStress("ply", Stress::primary), "plˈy");
    EXPECT_EQ(addStress("sɛʁtə", Stress::primary), "sˈɛʁtə");
    EXPECT_EQ(addStress("ʁə", Stress::secondary), "ʁˌə");
    EXPECT_EQ(addStress("pst", Stress::primary), "pst");
    EXPECT_EQ(addStress("sɛʁtə", Stress::none), "sɛʁtə");
    EXPECT_EQ(stripStress("ˌɛsˌɛnsˌeˈɛf"), "ɛsɛnseɛf");
    // The index counts code points, not bytes: b is 0, ɔ is 1 and the combining tilde is 2, so a
    // nasal vowel is found at its base letter.
    EXPECT_EQ(lastVowelIndex(U"bɔ̃"), 1);
    EXPECT_EQ(lastVowelIndex(U""), -1);
}

// The spelling is passed along with the sounds because some changes depend on it: côte, flûte and
// rôle gain a long vowel, and hôtel turns ɔ into o without lengthening. Others depend on the
// neighbouring sounds: ɲ becomes nj in agneau and montagne but stays in ligne.
TEST(FrenchPhonology, MappingOntoTheVoicesSymbols) {
    const struct {
        std::string phonemes;
        std::string word;
        std::string mapped;
    } table[] = {
        {"ɥit", "huit", "yit"},
        {"ʼaʁ", "", "aʁ"},
        {"gaʁ‿", "gare", "ɡaʁ"},
        {"apsɑ̃", "absent", "absɑ̃"},
        {"spɔʁ", "esport", "səpɔʁ"},
        {"ɛspʁi", "esprit", "ɛspʁi"},
        {"bel", "belle", "bɛl"},
        {"teʁ", "terre", "tɛʁ"},
        {"pɔlitik", "politique", "politik"},
        {"kɔlɔn", "colonne", "kɔlɔn"},
        {"ʒœnɛs", "jeunesse", "ʒønɛs"},
        {"nœtʁ", "neutre", "nøtʁ"},
        {"œvʁ", "œuvre", "œvʁ"},
        {"pœʁ", "peur", "pœʁ"},
        {"œ̃", "un", "œ̃"},
        {"samədi", "samedi", "samdi"},
        {"aɲo", "agneau", "anjo"},
        {"mɔ̃taɲ", "montagne", "mɔ̃tanj"},
        {"liɲ", "ligne", "liɲ"},
        {"ublije", "oublier", "ublie"},
        {"kot", "côte", "koːt"},
        {"flyt", "flûte", "flyːt"},
        {"ʁol", "rôle", "ʁoːl"},
        {"ɔtɛl", "hôtel", "otɛl"},
        {"", "", ""},
    };
    for (const auto& [phonemes, word, mapped] : table) EXPECT_EQ(mapToEspeak(phonemes, word), mapped) << phonemes << " " << word;
}

// The word selects the linking consonant and the phonemes receive it. les gains a z, neuf turns
// its f into v, and six and dix turn their final s into z, whereas belles, given here with a final
// s, gets a z appended after it. An empty word or empty phonemes leave the input as it was.
TEST(FrenchPhonology, LiaisonConsonants) {
    const struct {
        std::string word;
        std::string phonemes;
        std::string joined;
    } table[] = {
        {"les", "le", "lez"},     {"fils", "fis", "fis"},     {"six", "sis", "siz"},       {"jus", "ʒy", "ʒy"},
        {"mais", "mɛ", "mɛz"},    {"et", "e", "e"},           {"avait", "avɛ", "avɛt"},    {"parlent", "paʁl", "paʁlt"},
        {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"}, {"neuf", "nœf", "nœv"},     {"bon", "bɔ̃", "bɔ̃n"},       {"trop", "tʁo", "tʁop"},
        {"beaucoup", "bokˈu", "bokˈup"}, {"vous", "vu", "vuz"}, {"gris", "ɡʁi", "ɡʁi"},   {"chats", "ʃa", "ʃaz"},
        {"belles", "bɛls", "bɛlsz"}, {"dix", "dis", "diz"},   {"vin", "vɛ̃", "vɛ̃"},       {"sud", "syd", "syd"},
        {"aujourd'hui", "oʒuʁdɥi", "oʒuʁdɥi"}, {"", "a", "a"}, {"x", "", ""},
    };
    for (const auto& [word, phonemes, joined] : table) EXPECT_EQ(applyLiaison(word, phonemes), joined) << word;
    EXPECT_TRUE(startsWithVowel("ˈami"));
    // The glides j and w count as vowels here, and stress marks in front are skipped; a text of
    // marks alone has no vowel.
    EXPECT_TRUE(startsWithVowel("jø"));
    EXPECT_TRUE(startsWithVowel("ˌwazo"));
    EXPECT_FALSE(startsWithVowel("ˈˌ"));
    EXPECT_FALSE(startsWithVowel("ʃa"));
}

TEST(FrenchPhonology, TokensByCharacters) {
    // The straight apostrophe keeps L'ami in one token, while the typographic one splits d’ici
    // into three. The digit and underscore of 3_chats yield no token, yet chats is still marked as
    // having a space before it. A hyphen belongs to a word only inside it; standing alone it is
    // punctuation.
    const auto tokens = tokenize("« L'ami » d’ici vis-à-vis 3_chats l' - x");
    std::vector<std::string> texts;
    std::vector<bool> words;
    std::vector<bool> spaces;
    for (const auto& token : tokens) {
        texts.push_back(token.text);
        words.push_back(token.isWord);
        spaces.push_back(token.spaceBefore);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"«", "L'ami", "»", "d", "’", "ici", "vis-à-vis", "chats", "l'", "-", "x"}));
    EXPECT_EQ(words, (std::vector<bool>{false, true, false, true, false, true, true, true, true, false, true}));
    EXPECT_EQ(spaces, (std::vector<bool>{false, true, true, true, false, false, true, true, true, true, true}));
}

TEST(FrenchPhonology, SpacingOfWordsAndPunctuation) {
    // The fields of each token are isWord, text and spaceBefore.
    EXPECT_EQ(join({{true, "a", false}, {false, ",", false}, {true, "b", true}, {false, "(", true}, {true, "c", false}}),
              "a, b (c");
    EXPECT_EQ(join({{true, "a", false}, {true, "b", false}}), "a b") << "two words always get a space";
    EXPECT_EQ(join({{true, "", true}, {false, "!", false}, {true, "x", false}}), "!x");
    // A word without phonemes writes nothing but leaves its space behind, hence the gap before the
    // full stop. In the previous case no gap appears, since nothing had been written yet.
    EXPECT_EQ(join({{true, "a", false}, {true, "", true}, {false, ".", false}}), "a .");
}

TEST(FrenchPhonology, AcronymsAreSpelledWithLetterNames) {
    for (const char* word : {"SNCF", "TGV", "K", "BD"}) EXPECT_TRUE(isSpelledAcronym(word)) << word;
    // BDFGHJ has no vowel letter either, but its six letters are too many; ONU is refused although
    // it is short and in capitals, and is read as a word.
    for (const char* word : {"ONU", "A", "Y", "É", "ABCDEF", "Paris", "sncf", "BDFGHJ"}) EXPECT_FALSE(isSpelledAcronym(word)) << word;
    // The last letter name carries the primary stress and the earlier ones the secondary. Lower
    // case is accepted here, unlike in isSpelledAcronym, and a letter without a name gives an
    // empty result.
    EXPECT_EQ(spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(spell("tgv"), "tˌeʒˌevˈe");
    EXPECT_EQ(spell("é"), "");
}

// A lexicon-like lookup over a fixed map of entries (already in the voice's symbols).
struct Words {
    std::map<std::string, std::string> entries;
    // Answers from this map are returned as ipa, so phonemize still has to map and stress them;
    // those from entries are already in the voice's symbols.
    std::map<std::string, std::string> plain;
    std::set<std::string> hAspire;
    // Holds each word given to lookup(), found or not. Calls of test() are not recorded.
    std::vector<std::string> asked;

    // Knows the words of entries only, so a word in plain is invisible to this test although
    // lookup() finds it.
    LexiconTest test() {
        return [this](const std::string& word) { return entries.contains(word); };
    }
    Lookup lookup() {
        return [this](const std::string& word) -> std::optional<Pronunciation> {
            asked.push_back(word);
            if (const auto found = entries.find(word); found != entries.end()) {
                return Pronunciation::entry(found->second, hAspire.contains(word));
            }
            if (const auto found = plain.find(word); found != plain.end()) return Pronunciation::ipa(found->second);
            return std::nullopt;
        };
    }
};

TEST(FrenchPhonology, PhrasesAcronymsElisionStressAndCompounds) {
    Words words;
    words.entries = {{"le", "lə"}, {"chat", "ʃa"}, {"il", "il"}, {"a", "a"}, {"dis", "di"}, {"moi", "mwa"},
                     {"ami", "ami"}, {"aujourd'hui", "oʒuʁdˈɥi"}, {"onu", "ɔny"}, {"oui", "wi"}, {"les", "le"},
                     {"héros", "eʁo"}, {"amis", "ami"}, {"chats", "ʃa"}};
    words.hAspire = {"héros"};
    // Liaison needs the two words side by side: les amis links with z, while the comma in "les,
    // amis" prevents it and so does the h-aspiré flag of héros. ONU is found under its lower-case
    // key instead of being spelled, and aujourd'hui keeps the stress mark its entry already has.
    const struct {
        std::string text;
        std::string phonemes;
    } table[] = {
        {"Tout le monde, etc.", "tulmˈɔ̃d, ɛtseteʁˈa."},
        {"parce que", "paʁskˌə"},
        {"Est-ce que", "ɛs kə"},
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"ONU", "ɔnˈy"},
        {"Il a 3 chats", "il a ʃˈa"},
        {"« Oui »", "“ wˈi ”"},
        {"l'ami", "lamˈi"},
        {"qu'il a", "kil ˈa"},
        {"qu'il.", "kˈil."},
        {"aujourd'hui", "oʒuʁdˈɥi"},
        {"a-t-il", "atil"},
        {"dis-moi", "dˈimwˌa"},
        {"les amis", "lez amˈi"},
        {"les héros", "le eʁˈo"},
        {"les, amis", "lˈe, amˈi"},
        {"le", "lˈə"},
        {"inconnu mot", ""},
    };
    for (const auto& [text, phonemes] : table) {
        EXPECT_EQ(phonemize(text, words.test(), words.lookup()), phonemes) << text;
    }
    words.asked.clear();
    phonemize("Tout le monde", words.test(), words.lookup());
    EXPECT_TRUE(words.asked.empty()) << "phrases need no lookup";
    phonemize("vis-à-vis", words.test(), words.lookup());
    // The parts of a compound are looked up singly, and vis twice: this level remembers no
    // answers, the cache belongs to FrenchG2P.
    EXPECT_EQ(words.asked, (std::vector<std::string>{"vis", "à", "vis"}));
}

TEST(FrenchPhonology, PlainPronunciationsAreMappedAndStressed) {
    Words words;
    words.plain = {{"huit", "ɥit"}, {"hache", "ʼaʃ"}, {"les", "le"}, {"amis", "ami"}};
    EXPECT_EQ(phonemize("huit", words.test(), words.lookup()), "yˈit");
    EXPECT_EQ(phonemize("les amis", words.test(), words.lookup()), "lez amˈi");
    // The ʼ is removed from the output but still does its work: les stays le instead of becoming
    // lez.
    EXPECT_EQ(phonemize("les hache", words.test(), words.lookup()), "le ˈaʃ") << "an answer with ʼ is h-aspiré";
}

}  // namespace
}  // namespace sonavox
