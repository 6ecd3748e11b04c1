#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonavox {

// The LuxTTS grapheme-to-phoneme converter: normalised English text to one IPA string with stress
// marks, single spaces between words and the clause punctuation kept. Pronunciations come from a
// lexicon with positional variants per word, multi-word phrases, homographs chosen by a small
// verb/noun/past context, letter names for spelling, and rules for words the lexicon lacks.
// A value type: copies share the loaded tables, which never change; every operation may run on
// any number of threads at once.
class LuxTtsG2p {
public:
    // One lexicon entry; all values are phoneme strings.
    struct Row {
        std::string mid;                    // the ordinary pronunciation, may be empty
        std::optional<std::string> final;   // at the end of a clause
        std::optional<std::string> unstr;   // unstressed
        std::optional<std::string> vowel;   // before a vowel
        std::optional<std::string> pause;   // before a pause or break
        std::optional<std::string> start;   // at the start of a clause
        std::optional<std::string> rvar;    // before "ɹ"

        bool operator==(const Row&) const = default;
    };

    // Whole-phrase pronunciations of a multi-word phrase ("cap": its first word capitalised).
    struct PhraseEntry {
        std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
        bool atEndOnly = false;
        std::vector<std::string> flagWords;
    };

    using WordSet = std::unordered_set<std::string>;

    // A token of the text: positions in Unicode scalars, end exclusive.
    struct RawToken {
        std::string text;
        std::size_t start = 0;
        std::size_t end = 0;

        bool operator==(const RawToken&) const = default;
    };

    // One element of a clause.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;                // the word as written, or the literal phoneme string
        std::vector<std::string> parts;  // a hyphenated compound's words

        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string phonemes) { return {Kind::literal, std::move(phonemes), {}}; }
    };

    // The converter over the lexicon and auxiliary file in the library's resources. LuxTtsError
    // (tokenizerFailed) "bundled G2P resources missing" when either is absent; otherwise as below.
    LuxTtsG2p();
    // Loads the raw-DEFLATE lexicon and the auxiliary JSON file. Read and JSON syntax errors come
    // through unchanged; LuxTtsError (tokenizerFailed) for a stream that does not inflate, a lexicon
    // that is not UTF-8, or an auxiliary file without its four members of the right types.
    LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

    // Normalises the text for LuxTTS, then phonemizeNormalized. Never fails.
    std::string phonemize(std::string text) const;
    std::string phonemizeNormalized(std::string_view text) const;

    // The row of a word ("’" read as "'"), as written or else in lower case.
    std::optional<Row> lookup(std::string_view word) const;
    // The pronunciation of a word the lexicon lacks: plural and possessive endings, capitals
    // spelled out, camel-case parts, else letter by letter.
    std::string oovPron(std::string_view word) const;

    // The pronunciation of each unit of a clause (phrases cover several items), in order; empty
    // strings for units without one.
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;
    // A single word, or a compound's parts, in its place: `flag` is the homograph context key,
    // `nextFirstPhone` the first phone of what follows.
    std::string selectWord(std::string_view word, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                           std::optional<char32_t> nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;
    std::string selectHyph(const std::vector<std::string>& parts, bool atEnd, bool atStart,
                           std::optional<char32_t> nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;
    // The letter names of the word's letters, primary stress on the last, secondary on the others.
    std::string spellLetters(std::string_view word) const;

    static std::vector<RawToken> rawTokens(std::string_view text);
    // The name without its stress marks, `mark` put before its first vowel (in front when none).
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    // The plural or possessive ending: "ɪz" after a sibilant, "s" after a voiceless phone, else "z".
    static std::string suffixS(std::string_view pronunciation);
    // "iPhone" → i, Phone; "XMLParser" → XML, Parser; "ABC123" → ABC, 1, 2, 3.
    static std::vector<std::string> camelParts(std::string_view word);
    // The first scalar that is not a stress mark.
    static std::optional<char32_t> firstPhone(std::string_view pronunciation);

    const std::unordered_map<std::string, Row>& entries() const { return tables_->entries; }
    const std::unordered_map<std::string, PhraseEntry>& phrases() const { return tables_->phrases; }
    std::size_t maxPhraseLength() const { return tables_->maxPhraseLength; }
    const std::unordered_map<std::string, std::unordered_map<std::string, std::string>>& homographs() const {
        return tables_->homographs;
    }
    const WordSet& verbf() const { return tables_->verbf; }
    const WordSet& verbsf() const { return tables_->verbsf; }
    const WordSet& nounf() const { return tables_->nounf; }
    const WordSet& pastf() const { return tables_->pastf; }
    const WordSet& verbextend() const { return tables_->verbextend; }
    const WordSet& pauseWords() const { return tables_->pauseWords; }
    const WordSet& allcapsWords() const { return tables_->allcapsWords; }
    const std::unordered_map<std::string, std::string>& letters() const { return tables_->letters; }

private:
    struct Tables {
        std::unordered_map<std::string, Row> entries;
        std::unordered_map<std::string, PhraseEntry> phrases;
        std::size_t maxPhraseLength = 1;
        std::unordered_map<std::string, std::unordered_map<std::string, std::string>> homographs;
        WordSet verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
        std::unordered_map<std::string, std::string> letters;
    };
    struct Choice;

    static void loadLexicon(const std::filesystem::path& lexiconURL, Tables& tables);
    static void loadAux(const std::filesystem::path& auxURL, Tables& tables);

    Choice chooseWord(std::string_view word, const std::optional<std::string>& flag, bool atEnd, bool atStart,
                      std::optional<char32_t> nextFirstPhone, bool nextIsBreak, bool stressedAfter) const;
    std::string selectPhrase(const PhraseEntry& entry, const std::vector<Item>& items, std::size_t start,
                             std::size_t length, bool atEnd, bool atStart, std::optional<char32_t> nextFirstPhone,
                             bool nextIsBreak) const;
    bool spelledAsLetters(std::string_view word) const;
    // The word with every "’" written "'".
    static std::string withApostrophes(std::string_view word);

    std::shared_ptr<const Tables> tables_;
};

}  // namespace sonavox
