/*
 * Assigns German words a lexical class and guesses whether a text is German or English, by rules
 * and word lists. tag() settles the language, splits the text into words, finds the one at the
 * offset and hands it with its two neighbours to germanClass, where the first rule that fits
 * decides. Nothing is cached between calls, so each tag() splits the whole text again and, without
 * a set language, also repeats the language guess.
 */
#include "platform/NaturalLanguage/NLTagger.hpp"

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/NaturalLanguage/BreakIteration.hpp"
#include "platform/NaturalLanguage/WordLists.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <string_view>
#include <unordered_map>

namespace platform::naturallanguage {
namespace {

// The closed word classes of German, which a word list does not tell apart.
const std::unordered_map<std::string_view, NLTag>& closedClasses() {
    // Built once on first use. The keys are views of string literals, which live as long as the
    // program.
    static const auto table = [] {
        std::unordered_map<std::string_view, NLTag> classes;
        auto add = [&](NLTag tag, std::initializer_list<std::string_view> words) {
            // Words must be entered in lower case, since lookups use the lowered word. emplace
            // keeps the first entry, so a word listed under two classes would get the earlier one.
            for (auto word : words) classes.emplace(word, tag);
        };
        add(NLTag::determiner,
            {"der", "die", "das", "den", "dem", "des", "ein", "eine", "einen", "einem", "einer", "eines", "kein",
             "keine", "keinen", "keinem", "keiner", "keines", "mein", "meine", "meinen", "meinem", "meiner", "meines",
             "dein", "deine", "deinen", "deinem", "deiner", "deines", "sein", "seine", "seinen", "seinem", "seiner",
             "seines", "unser", "unsere", "unseren", "unserem", "unserer", "euer", "eure", "euren", "eurem", "eurer",
             "dieser", "diese", "dieses", "diesem", "diesen", "jener", "jene", "jenes", "jenem", "jenen", "jeder",
             "jede", "jedes", "jedem", "jeden", "alle", "aller", "allen", "alles", "manche", "mancher", "manchen",
             "einige", "einiger", "einigen", "einigem", "einiges", "welche", "welcher", "welches", "welchen",
             "welchem", "solche", "solcher", "solchen"});
        add(NLTag::pronoun, {"ich", "du", "er", "sie", "es", "wir", "ihr", "mich", "dich", "sich", "uns", "euch",
                             "mir", "dir", "ihm", "ihn", "ihnen", "man", "jemand", "niemand", "etwas", "nichts",
                             "wer", "was", "wem", "wen"});
        add(NLTag::preposition,
            {"an", "auf", "aus", "bei", "bis", "durch", "für", "gegen", "hinter", "in", "mit", "nach", "neben",
             "ohne", "seit", "über", "um", "unter", "von", "vor", "während", "wegen", "zu", "zwischen", "am", "im",
             "ins", "zum", "zur", "beim", "vom", "ans", "aufs", "trotz", "statt"});
        add(NLTag::conjunction, {"und", "oder", "aber", "denn", "sondern", "dass", "weil", "wenn", "ob", "als",
                                 "obwohl", "damit", "sodass", "bevor", "nachdem", "falls", "indem", "sowie"});
        add(NLTag::particle, {"nicht", "auch", "noch", "nur", "schon", "ja", "doch", "mal", "eben", "halt", "sehr",
                              "gar", "wie", "so"});
        return classes;
    }();
    return table;
}

// Words after which a capitalised word is a noun: articles and articles fused with prepositions.
bool announcesNoun(std::string_view lowered) {
    static constexpr std::array<std::string_view, 19> words{"der", "die", "das", "den", "dem", "des", "ein",
                                                            "eine", "einen", "einem", "einer", "eines", "am",
                                                            "im", "beim", "zum", "zur", "vom", "ins"};
    for (auto word : words) {
        if (word == lowered) return true;
    }
    return false;
}

bool hasAdjectiveEnding(std::string_view lowered) {
    static constexpr std::array<std::string_view, 10> endings{"lich", "ig", "isch", "bar", "sam", "haft",
                                                              "los", "voll", "iv", "ell"};
    for (auto ending : endings) {
        if (lowered.ends_with(ending)) return true;
    }
    return false;
}

// Decodes the first scalar instead of testing a byte, because capitals such as "Ü" take two bytes
// in UTF-8. U8_NEXT gives a negative value for malformed bytes, which counts as not upper case.
bool startsUpperCase(std::string_view word) {
    if (word.empty()) return false;
    int32_t index = 0;
    UChar32 scalar = 0;
    U8_NEXT(word.data(), index, static_cast<int32_t>(word.size()), scalar);
    return scalar >= 0 && u_isUUppercase(scalar);
}

// Compares whole UTF-8 sequences, so it finds these letters as single characters, not as a base
// letter with a combining mark.
bool hasGermanLetters(std::string_view word) {
    for (auto letter : {"ä", "ö", "ü", "ß", "Ä", "Ö", "Ü"}) {
        if (word.find(letter) != std::string_view::npos) return true;
    }
    return false;
}

// The order of the rules matters: closed classes, then nouns, then words unknown in lower case,
// then adjective or adverb. An empty previous or next stands for the edge of the text.
NLTag germanClass(std::string_view word, std::string_view previous, std::string_view next) {
    const auto& lists = WordLists::shared();
    const std::string lowered = foundation::lowercased(word);
    // Comes before the rules on capitals, so that "Die" at the start of a sentence is a determiner
    // and not a noun.
    if (auto closed = closedClasses().find(lowered); closed != closedClasses().end()) return closed->second;
    // After an article a capitalised word is a noun, unless a capitalised word follows that it describes.
    if (startsUpperCase(word) && announcesNoun(foundation::lowercased(previous)) && !startsUpperCase(next))
        return NLTag::noun;
    const bool knownLower = lists.isGerman(lowered);
    // A capitalised word gets past this line only if the list has it in lower case but not as
    // written, as can happen with the first word of a sentence; it is then classed like its
    // lower-case form.
    if (startsUpperCase(word) && (lists.isGerman(word) || !knownLower)) return NLTag::noun;
    if (!knownLower) return NLTag::otherWord;
    // The endings are tested only on words the list knows: with both listed, "freundlich" ends in
    // "lich" and becomes an adjective, while "gern" has no such ending and becomes an adverb.
    return hasAdjectiveEnding(lowered) ? NLTag::adjective : NLTag::adverb;
}

}  // namespace

NLTagger::NLTagger(std::string text) : text_(std::move(text)) {}

std::vector<NLTagScheme> NLTagger::availableTagSchemes(NLLanguage language) {
    if (language == NLLanguage::german && WordLists::shared().hasGerman()) return {NLTagScheme::lexicalClass};
    return {};
}

// Only words that belong to one language alone have a vote. With three words known only as German,
// one only as English and five as both, the count is 3 to 1 and the answer German. A tie gives
// none, as does a text without words.
std::optional<NLLanguage> NLTagger::dominantLanguage() const {
    const auto& lists = WordLists::shared();
    int german = 0;
    int english = 0;
    for (const auto& range : wordRanges(text_, NLLanguage::german)) {
        const std::string_view word(text_.data() + range.location, range.length);
        const std::string lowered = foundation::lowercased(word);
        // Looked up as written and in lower case, so that nouns match with their capital and other
        // words match at the start of a sentence. A German letter counts even when the list does
        // not know the word.
        const bool inGerman = hasGermanLetters(word) || lists.isGerman(word) || lists.isGerman(lowered);
        const bool inEnglish = lists.isEnglish(word) || lists.isEnglish(lowered);
        // The bool adds 0 or 1.
        german += inGerman && !inEnglish;
        english += inEnglish && !inGerman;
    }
    if (german > english) return NLLanguage::german;
    if (english > german) return NLLanguage::english;
    return std::nullopt;
}

void NLTagger::setLanguage(NLLanguage language) { language_ = language; }

std::optional<NLTag> NLTagger::tag(size_t offset) const {
    // A language set by the caller goes before the guess. If neither gives one, the empty optional
    // differs from german and the next line returns none.
    const auto language = language_ ? language_ : dominantLanguage();
    if (language != NLLanguage::german || availableTagSchemes(NLLanguage::german).empty()) return std::nullopt;
    const auto words = wordRanges(text_, NLLanguage::german);
    // Past the last word this gives an empty view, so the final word can ask for its successor
    // without a check of its own.
    auto wordAt = [&](size_t index) {
        return index < words.size() ? std::string_view(text_.data() + words[index].location, words[index].length)
                                    : std::string_view();
    };
    for (size_t i = 0; i < words.size(); ++i) {
        // The end is exclusive: a word at location 4 with length 3 covers offsets 4 to 6, and an
        // offset on the space after it gives none.
        if (offset >= words[i].location && offset < words[i].location + words[i].length)
            return germanClass(wordAt(i), i > 0 ? wordAt(i - 1) : std::string_view(), wordAt(i + 1));
    }
    return std::nullopt;
}

}  // namespace platform::naturallanguage
