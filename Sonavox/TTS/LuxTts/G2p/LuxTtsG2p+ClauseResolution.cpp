// Resolution of one clause into pronunciations: phrases first, a forward pass for the homograph
// context and pause points, then a backward pass choosing each unit's variant from what follows.
#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/ScalarProperties.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

using platform::foundation::lowercased;
using platform::foundation::unicodeScalars;
using platform::foundation::utf8;

// Decides two things: which neighbours trigger a linking variant, and where letterNameWithStress
// places its mark. "ɹ" is not listed, so the r and vowel variants cannot compete for the same
// neighbour.
constexpr std::u32string_view vowelScalars = U"aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ";
constexpr std::u32string_view voiceless = U"ptkfθsʃ";
// suffixS tests this set before the voiceless one, because "s" and "ʃ" stand in both and must take
// "ɪz" rather than "s".
constexpr std::u32string_view sibilant = U"szʃʒ";
constexpr std::string_view primary = "ˈ";
constexpr std::string_view secondary = "ˌ";

bool isVowel(char32_t c) { return vowelScalars.find(c) != std::u32string_view::npos; }
bool isVowel(std::optional<char32_t> c) { return c && isVowel(*c); }
bool isStressMark(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

// Compares bytes, which is enough for UTF-8 as long as the suffix is made of whole scalars.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The text without its last scalar.
std::string_view dropLastScalar(std::string_view text) {
    // Steps back over continuation bytes (10xxxxxx) until end sits just behind the lead byte,
    // which the return then drops as well. For "tiː", four bytes long, end goes from 4 to 3 and
    // the result is the first two bytes, "ti". Empty text stays empty.
    auto end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    return text.substr(0, end == 0 ? 0 : end - 1);
}

// Returns a view into the argument, so that string must outlive the result.
std::string_view lastScalar(std::string_view text) { return text.substr(dropLastScalar(text).size()); }

// More than one character, all letters, and unchanged by upper-casing: an acronym.
bool isCapitalLetterWord(std::string_view word) {
    // A digit or an apostrophe makes this false, and so does a single letter: "A" and "I'M" are
    // looked up like ordinary words.
    const auto scalars = unicodeScalars(word);
    return scalars.size() > 1 && std::all_of(scalars.begin(), scalars.end(), platform::foundation::isLetter) &&
           platform::foundation::uppercased(word) == word;
}

// The context key of a word from the counters as they stand.
struct Counters {
    // Each counter says for how many more words its context holds. The word that sets one normally
    // lowers it at once, so a start value of 2 reaches one following word and 3 reaches two.
    int verb = 0;
    int verbS = 0;
    int noun = 0;
    int past = 0;

    std::optional<std::string> homographKey(std::string_view token) const {
        // More than one counter can be live, since a past word keeps verbS and a verb word keeps
        // past. The order here settles which wins: verb, then verbS for words ending in "s", then
        // past, then noun.
        if (verb > 0) return "verb";
        if (verbS > 0 && endsWith(lowercased(token), "s")) return "verb";
        if (past > 0) return "past";
        if (noun > 0) return "noun";
        return std::nullopt;
    }

    void lower() {
        for (int* counter : {&verb, &verbS, &noun, &past}) {
            if (*counter > 0) --*counter;
        }
    }
};

// Reduces a contraction to the word looked up in the context sets. Expects lower case and straight
// apostrophes, which the caller provides through lowered and withApostrophes.
std::string contractionBase(const std::string& w) {
    static const std::array<std::pair<std::string_view, std::string_view>, 3> bases{
        {{"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}}};
    // Checked before the "n't" rule, which would cut "won't" to "wo" and "can't" to "ca". Regular
    // forms such as "don't" lose three bytes and become "do".
    for (const auto& [contraction, base] : bases) {
        if (w == contraction) return std::string(base);
    }
    if (endsWith(w, "n't")) return w.substr(0, w.size() - 3);
    if (endsWith(w, "'ll")) return "will";
    if (endsWith(w, "'ve")) return "have";
    if (endsWith(w, "'s")) return "is";
    return w;
}

enum class UnitKind { phrase, word, hyph, literal };

// A run of items resolved together, covering start up to but not including start + length. Only
// phrases span more than one item, and only they set the reference, which points into the phrase
// table and relies on that table staying unchanged.
struct Unit {
    UnitKind kind;
    std::size_t start;
    std::size_t length;
    std::optional<std::reference_wrapper<const LuxTtsG2p::PhraseEntry>> phrase;
};

// The ordinary choice among a row's variants, from what follows.
std::string stressedChoice(const LuxTtsG2p::Row& r, bool atStart, std::optional<char32_t> nextFirstPhone,
                           bool nextIsBreak, bool allowStart) {
    // The break comes first because a pause separates the two sounds, so no linking form applies
    // even if the next unit begins with a vowel.
    if (nextIsBreak) return r.pause.value_or(r.mid);
    if (nextFirstPhone == U'ɹ' && r.rvar) return *r.rvar;
    if (isVowel(nextFirstPhone) && r.vowel) return *r.vowel;
    // selectHyph passes allowStart as false for the last part of a compound, since that part does
    // not open the clause even when the compound does.
    if (allowStart && atStart && r.start) return *r.start;
    return r.mid;
}

// The unstressed form, keeping the linking "ɹ" or flap of the vowel variant before a vowel.
std::string unstressedChoice(const LuxTtsG2p::Row& r, std::optional<char32_t> nextFirstPhone) {
    // Needs r.unstr to be set; both callers test it first.
    const auto& unstr = *r.unstr;
    if (!r.vowel || !isVowel(nextFirstPhone) || r.mid.empty()) return unstr;
    const auto m = lastScalar(r.mid);
    // The unstressed form may link only if it ends in the same scalar as mid. With mid "fɚ", vowel
    // "fɚɹ" and unstr "fɚ" the result is "fɚɹ". With mid "ðæt", vowel "ðæɾ" and unstr "ðət" the
    // flap branch gives "ðəɾ".
    if (*r.vowel == r.mid + "ɹ" && endsWith(unstr, m)) return unstr + "ɹ";
    if (*r.vowel == std::string(dropLastScalar(r.mid)) + "ɾ" && endsWith(unstr, m)) {
        return std::string(dropLastScalar(unstr)) + "ɾ";
    }
    return unstr;
}

bool startsCapitalised(std::string_view word) {
    // One UTF-8 scalar takes at most four bytes, so this prefix holds the first one whole. A later
    // scalar may be cut, but only the front is read.
    const auto scalars = unicodeScalars(word.substr(0, std::min<std::size_t>(word.size(), 4)));
    return !scalars.empty() && platform::foundation::hasUppercaseProperty(scalars.front());
}

}  // namespace

// What chooseWord hands back: the text, and whether it came from unstressedChoice. selectWord
// keeps only the text.
struct LuxTtsG2p::Choice {
    std::string pronunciation;
    bool unstressed = false;
};

// Returns one string per unit, not per item, so a three-word phrase yields a single entry and the
// result can be shorter than items. Entries may be empty; phonemizeNormalized skips those when
// joining.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    const auto n = items.size();
    // breakBefore may be shorter than items; positions past its end count as having no break.
    const auto isBreak = [&](std::size_t i) { return i < breakBefore.size() && breakBefore[i]; };

    std::vector<std::string> lowered(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (items[k].kind == Item::Kind::word) lowered[k] = lowercased(items[k].text);
    }

    // Cuts the items into units from left to right. A matched phrase consumes all its words, so no
    // later phrase can overlap it.
    std::vector<Unit> units;
    for (std::size_t i = 0; i < n;) {
        const auto& item = items[i];
        if (item.kind != Item::Kind::word) {
            units.push_back({item.kind == Item::Kind::hyph ? UnitKind::hyph : UnitKind::literal, i, 1});
            ++i;
            continue;
        }
        // The candidate keys are prefixes of the longest: the lower-case words from i that may join
        // a phrase, joined by single spaces.
        std::string key;
        std::vector<std::size_t> keyEnds;
        for (auto k = i; k < n && k - i < tables_->maxPhraseLength; ++k) {
            // A phrase must not run across a break, but a break in front of its first word does no
            // harm, hence the k > i test.
            if (items[k].kind != Item::Kind::word || (k > i && isBreak(k))) break;
            if (k > i) key += ' ';
            key += lowered[k];
            keyEnds.push_back(key.size());
        }
        bool matched = false;
        // Longest candidate first, down to two words; single words are left to chooseWord. For "a
        // b c" keyEnds is {1, 3, 5}, so length 3 looks up five bytes and length 2 looks up "a b".
        for (auto length = keyEnds.size(); length >= 2 && !matched; --length) {
            const auto found = tables_->phrases.find(key.substr(0, keyEnds[length - 1]));
            if (found == tables_->phrases.end()) continue;
            const auto& e = found->second;
            const bool reachesEnd = i + length == n;
            // A table hit is used only if the entry has a form that can serve at this place. A
            // final form alone counts only when the phrase closes the clause; otherwise the search
            // goes on with fewer words.
            bool accepted = e.mid || e.midcap || e.vowel || e.rvar || (reachesEnd && e.final);
            // Start forms count only for a phrase opening the clause, and an entry marked
            // atEndOnly must also reach the clause's end.
            if (!accepted && clauseInitial && i == 0 && (e.start || e.startcap)) {
                accepted = !e.atEndOnly || reachesEnd;
            }
            if (accepted) {
                units.push_back({UnitKind::phrase, i, length, std::cref(e)});
                i += length;
                matched = true;
            }
        }
        if (!matched) {
            units.push_back({UnitKind::word, i, 1});
            ++i;
        }
    }

    // Forward: homograph context keys and pause points.
    std::vector<std::optional<std::string>> keys(units.size());
    std::vector<bool> pauses(units.size(), false);
    Counters counters;
    // Items passed since the last break or pause word. It keeps pauses from falling too close
    // together.
    int run = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        int value = isBreak(unit.start) ? 0 : run;
        if (unit.kind == UnitKind::word) {
            // Read before this word touches the counters, so a word's context comes only from the
            // words before it. Phrases get no key but still update the counters below.
            keys[u] = counters.homographKey(items[unit.start].text);
            // A pause goes in front of the word if at least two items precede it and one follows.
            // With pause word P in "a b P c P d", the first P sees 2 and pauses, resetting the
            // run; the second sees only 1 and does not.
            if (tables_->pauseWords.count(lowered[unit.start]) && value >= 2 && unit.start + 1 < n) {
                pauses[u] = true;
                value = 0;
            }
        }
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            if (items[k].kind == Item::Kind::word) {
                const auto w = withApostrophes(lowered[k]);
                // A lower-case "i" sets no context and merely ages the counters. The test is on
                // the original text, so "I" goes through the sets.
                if (items[k].text != "i") {
                    const auto base = contractionBase(w);
                    // The first set holding the base decides, so the order matters for a word
                    // listed in several. What each branch keeps differs too: past leaves verbS
                    // running and verb leaves past running, while the other two clear everything
                    // else.
                    if (tables_->pastf.count(base)) {
                        counters = {.verb = 0, .verbS = counters.verbS, .noun = 0, .past = 3};
                    } else if (tables_->verbf.count(base)) {
                        counters = {.verb = 2, .verbS = 0, .noun = 0, .past = counters.past};
                    } else if (tables_->verbsf.count(base)) {
                        counters = {.verb = 0, .verbS = 2, .noun = 0, .past = 0};
                    } else if (tables_->nounf.count(base)) {
                        counters = {.verb = 0, .verbS = 0, .noun = 2, .past = 0};
                    }
                    // Words in verbextend do not use up the context, so it reaches one word
                    // further past them.
                    if (!tables_->verbextend.count(base)) counters.lower();
                } else {
                    counters.lower();
                }
            }
            // A word that got a pause in front is not counted, so the next run starts from the
            // item after it.
            if (!pauses[u]) ++value;
        }
        run = value;
    }

    // Backward: each unit's variant from what follows it.
    std::vector<std::string> result(units.size());
    // Going backwards lets each unit see the chosen sound of its right neighbour. Nothing follows
    // the last unit, so it starts with no phone and no break.
    std::optional<char32_t> nextFirstPhone;
    bool nextIsBreak = false;
    // These turn true once a unit further right carries a primary stress mark. Reducible words and
    // compounds take their unstressed form only while that has not happened.
    bool recentStress = false;
    bool anyStress = false;
    for (auto u = units.size(); u-- > 0;) {
        const auto& unit = units[u];
        // Literals count as items too, so a word followed by one is not at the end.
        const bool atEnd = unit.start + unit.length == n;
        const bool atStart = clauseInitial && unit.start == 0;
        std::string pronunciation;
        switch (unit.kind) {
        case UnitKind::word: {
            auto choice = chooseWord(items[unit.start].text, keys[u], atEnd, atStart, nextFirstPhone, nextIsBreak,
                                     recentStress);
            if (choice.unstressed) recentStress = false;
            pronunciation = std::move(choice.pronunciation);
            break;
        }
        case UnitKind::hyph:
            pronunciation = selectHyph(items[unit.start].parts, atEnd, atStart, nextFirstPhone, nextIsBreak, anyStress);
            recentStress = anyStress;
            break;
        case UnitKind::literal:
            pronunciation = items[unit.start].text;
            break;
        case UnitKind::phrase:
            pronunciation = selectPhrase(unit.phrase->get(), items, unit.start, unit.length, atEnd, atStart, nextFirstPhone,
                                         nextIsBreak);
            break;
        }
        if (pronunciation.find(primary) != std::string::npos) recentStress = anyStress = true;
        // Empty when the pronunciation has no phone, in which case the unit to the left gets no
        // linking variant.
        nextFirstPhone = firstPhone(pronunciation);
        // Both kinds of break lie in front of this unit, which is directly after the unit handled
        // next.
        nextIsBreak = pauses[u] || isBreak(unit.start);
        result[u] = std::move(pronunciation);
    }
    return result;
}

// Tries the phrase's own forms in a fixed order: start, final, linking, then mid. If none fits, it
// puts the phrase together from its words.
std::string LuxTtsG2p::selectPhrase(const PhraseEntry& e, const std::vector<Item>& items, std::size_t start,
                                    std::size_t length, bool atEnd, bool atStart,
                                    std::optional<char32_t> nextFirstPhone, bool nextIsBreak) const {
    const bool capitalised = startsCapitalised(items[start].text);
    if (atStart) {
        if (capitalised && e.startcap) return *e.startcap;
        if (e.start) return *e.start;
    }
    if (atEnd && e.final) return *e.final;
    if (nextFirstPhone && !atEnd && !nextIsBreak) {
        if (*nextFirstPhone == U'ɹ' && e.rvar) return *e.rvar;
        if (isVowel(*nextFirstPhone) && e.vowel) return *e.vowel;
    }
    // At the clause's end mid is passed over, so an entry without a final form falls through to
    // the join below, where the last word can use its own final form.
    if (!atEnd) {
        if (capitalised && e.midcap) return *e.midcap;
        if (e.mid) return *e.mid;
    }
    std::string joined;
    for (std::size_t k = start; k < start + length; ++k) {
        const auto& word = items[k].text;
        const auto row = lookup(word);
        const bool last = k + 1 == start + length;
        // Only the last word of a closing phrase takes final. Words missing from the lexicon go to
        // oovPron.
        const auto piece = !row ? oovPron(word) : (last && atEnd ? row->final.value_or(row->mid) : row->mid);
        if (k > start) joined += ' ';
        joined += piece;
    }
    return joined;
}

std::string LuxTtsG2p::withApostrophes(std::string_view word) {
    std::string result;
    result.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        // The curly apostrophe is three bytes in UTF-8; the extra step of two plus the loop's own
        // step moves past it. Near the end substr just returns less and cannot match.
        if (word.substr(i, 3) == "’") {
            result += '\'';
            i += 2;
        } else {
            result += word[i];
        }
    }
    return result;
}

std::string LuxTtsG2p::selectWord(std::string_view word, const std::optional<std::string>& flag, bool atEnd,
                                  bool atStart, std::optional<char32_t> nextFirstPhone, bool nextIsBreak,
                                  bool stressedAfter) const {
    return chooseWord(word, flag, atEnd, atStart, nextFirstPhone, nextIsBreak, stressedAfter).pronunciation;
}

// allcapsWords lists the exceptions: words that are read as words even when written in capitals.
bool LuxTtsG2p::spelledAsLetters(std::string_view word) const {
    return isCapitalLetterWord(word) && !tables_->allcapsWords.count(lowercased(word));
}

LuxTtsG2p::Choice LuxTtsG2p::chooseWord(std::string_view word, const std::optional<std::string>& flag, bool atEnd,
                                        bool atStart, std::optional<char32_t> nextFirstPhone, bool nextIsBreak,
                                        bool stressedAfter) const {
    // From strongest to weakest: spelled acronym, homograph for the current context, then the
    // lexicon row. The first two ignore position and neighbours.
    if (spelledAsLetters(word)) return {spellLetters(word)};
    if (flag) {
        const auto homograph = tables_->homographs.find(lowercased(word));
        if (homograph != tables_->homographs.end()) {
            const auto pronunciation = homograph->second.find(*flag);
            // A homograph without an entry for this context falls through to its ordinary row.
            if (pronunciation != homograph->second.end()) return {pronunciation->second};
        }
    }
    const auto r = lookup(word);
    if (!r) return {oovPron(word)};
    if (atEnd) return {r->final.value_or(r->mid)};
    // Before a pause the full form is kept, because the reduced one is meant to run on into the
    // next word.
    if (!r->unstr || stressedAfter || nextIsBreak) {
        return {stressedChoice(*r, atStart, nextFirstPhone, nextIsBreak, true)};
    }
    return {unstressedChoice(*r, nextFirstPhone), true};
}

std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, bool atEnd, bool atStart,
                                  std::optional<char32_t> nextFirstPhone, bool nextIsBreak, bool stressedAfter) const {
    std::string joined;
    for (std::size_t k = 0; k < parts.size(); ++k) joined += (k > 0 ? "-" : "") + parts[k];
    // The compound as a whole, such as "well-known", takes precedence over its parts.
    if (const auto r = lookup(joined)) {
        if (atEnd) return r->final.value_or(r->mid);
        if (r->unstr && !stressedAfter && !nextIsBreak) return unstressedChoice(*r, nextFirstPhone);
        return stressedChoice(*r, atStart, nextFirstPhone, nextIsBreak, true);
    }
    std::string result;
    // Parts are run together without a separator. Those before the last take mid, as their right
    // neighbour is inside the compound; only the last part sees what follows.
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const auto& part = parts[k];
        const auto r = lookup(part);
        if (k + 1 < parts.size()) {
            result += r ? r->mid : oovPron(part);
        } else if (spelledAsLetters(part)) {
            result += spellLetters(part);
        } else if (!r) {
            result += oovPron(part);
        } else if (atEnd) {
            result += r->final.value_or(r->mid);
        } else if (r->unstr && !nextIsBreak && !stressedAfter) {
            result += unstressedChoice(*r, nextFirstPhone);
        } else {
            result += stressedChoice(*r, atStart, nextFirstPhone, nextIsBreak, false);
        }
    }
    return result;
}

std::string LuxTtsG2p::oovPron(std::string_view word) const {
    const auto w = withApostrophes(lowercased(word));
    // Both suffixes are two bytes, so one cut serves both: "cat's" leaves "cat" and "dogs'" leaves
    // "dog". suffixS then adds the ending to the mid form.
    for (const std::string_view suffix : {"'s", "s'"}) {
        if (!endsWith(w, suffix)) continue;
        if (const auto r = lookup(std::string_view(w).substr(0, w.size() - 2))) return suffixS(r->mid);
    }
    if (endsWith(w, "s")) {
        if (const auto r = lookup(std::string_view(w).substr(0, w.size() - 1))) return suffixS(r->mid);
    }
    if (unicodeScalars(word).size() > 1 && platform::foundation::uppercased(word) == word &&
        word.find('\'') == std::string_view::npos) {
        return spellLetters(word);
    }
    const auto parts = camelParts(word);
    // With fewer than two parts there is nothing left to split, so the word is spelled. This also
    // ends the recursion below: of two or more parts, each is shorter than the word.
    if (parts.size() < 2) return spellLetters(word);
    std::string result;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const auto& part = parts[k];
        const auto scalars = unicodeScalars(part);
        std::string piece;
        if (scalars.size() == 1 && platform::foundation::isLetter(scalars.front())) {
            const auto name = tables_->letters.find(lowercased(part));
            piece = letterNameWithStress(name == tables_->letters.end() ? "" : name->second, primary);
        } else if (const auto r = lookup(part)) {
            piece = r->mid;
        } else {
            piece = oovPron(part);
        }
        if (k > 0) result += ' ';
        result += piece;
    }
    return result;
}

// Splits at changes of case: "iPhone" gives "i" and "Phone", "USB3" gives "USB" and "3".
std::vector<std::string> LuxTtsG2p::camelParts(std::string_view word) {
    using platform::foundation::hasLowercaseProperty;
    using platform::foundation::hasUppercaseProperty;
    const auto s = unicodeScalars(word);
    const std::u32string_view view(s);
    const auto n = s.size();
    const auto continuesPart = [&](std::size_t k) { return hasLowercaseProperty(s[k]) || s[k] == U'\''; };
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < n) {
        if (hasUppercaseProperty(s[i])) {
            auto j = i;
            while (j < n && hasUppercaseProperty(s[j])) ++j;
            if (j == n) {
                parts.push_back(utf8(view.substr(i)));
                break;
            }
            if (!continuesPart(j)) {
                parts.push_back(utf8(view.substr(i, j - i)));
                i = j;
                continue;
            }
            // The last capital of a run belongs to the lower-case letters after it. In "PDFFile"
            // the run ends at j = 4, so "PDF" is stored and i moves to 3, where "File" begins.
            if (j - i > 1) parts.push_back(utf8(view.substr(i, j - 1 - i)));
            i = j - 1;
        }
        // Takes the scalar at i whatever it is, so each round moves forward even on digits or
        // symbols.
        auto end = i + 1;
        while (end < n && continuesPart(end)) ++end;
        parts.push_back(utf8(view.substr(i, end - i)));
        i = end;
    }
    return parts;
}

std::string LuxTtsG2p::spellLetters(std::string_view word) const {
    std::vector<std::string> letters;
    // Digits and signs are dropped, so a word without letters gives an empty string.
    for (const auto c : unicodeScalars(lowercased(word))) {
        if (platform::foundation::isLetter(c)) letters.push_back(utf8(std::u32string(1, c)));
    }
    std::string result;
    for (std::size_t k = 0; k < letters.size(); ++k) {
        const auto name = tables_->letters.find(letters[k]);
        // Only the last letter gets primary stress, the others secondary, and the names join
        // without spaces: for "TV", "t" is marked secondary and "v" primary.
        result += letterNameWithStress(name == tables_->letters.end() ? "" : name->second,
                                       k + 1 == letters.size() ? primary : secondary);
    }
    return result;
}

std::string LuxTtsG2p::letterNameWithStress(std::string_view name, std::string_view mark) {
    auto scalars = unicodeScalars(name);
    // Old marks go first so that the name ends up with exactly one, set before its first vowel:
    // "tˈiː" with a secondary mark becomes "tˌiː". Without a vowel the mark goes in front.
    std::erase_if(scalars, isStressMark);
    // The lambda selects the char32_t overload; the bare name isVowel would be ambiguous as a
    // template argument.
    const auto vowel = std::find_if(scalars.begin(), scalars.end(), [](char32_t c) { return isVowel(c); });
    const auto at = vowel == scalars.end() ? 0 : static_cast<std::size_t>(vowel - scalars.begin());
    const std::u32string_view view(scalars);
    return utf8(view.substr(0, at)) + std::string(mark) + utf8(view.substr(at));
}

// Picks the ending from the last scalar: "kæt" gives "kæts", "bʌs" gives "bʌsɪz" and "dɔɡ" gives
// "dɔɡz".
std::string LuxTtsG2p::suffixS(std::string_view pronunciation) {
    const auto scalars = unicodeScalars(pronunciation);
    if (scalars.empty()) return "";
    const auto last = scalars.back();
    if (sibilant.find(last) != std::u32string_view::npos) return std::string(pronunciation) + "ɪz";
    if (voiceless.find(last) != std::u32string_view::npos) return std::string(pronunciation) + "s";
    return std::string(pronunciation) + "z";
}

std::optional<char32_t> LuxTtsG2p::firstPhone(std::string_view pronunciation) {
    for (const auto c : unicodeScalars(pronunciation)) {
        if (!isStressMark(c)) return c;
    }
    return std::nullopt;
}

}  // namespace sonavox
