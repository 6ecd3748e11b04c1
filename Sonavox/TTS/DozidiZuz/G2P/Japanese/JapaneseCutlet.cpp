/*
 * Produces phonemes in a chain of steps that phonemize drives: normalized text goes through the
 * tokenizer, each word gets a hiragana reading and a character type, and romajiTokens groups the
 * words, maps them and decides on the spaces between them. Kana are mapped one at a time with a
 * view of both neighbours inside the same word, so grouping has to come first: it decides which
 * neighbours are visible. Spacing is settled last, when stray spaces are collapsed and those
 * around a glottal stop removed. The functions share only constant tables, so calls do not affect
 * each other.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseCutlet.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseNumberReader.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;

using Characters = std::vector<std::string>;

// Compared with the tokenizer's charType. Apart from ASCII words, romajiWord yields text only for
// the symbol and hiragana types; phonemize moves katakana words to the hiragana type beforehand.
constexpr int symbolCategory = 3;
constexpr int hiraganaCategory = 6;
constexpr int katakanaCategory = 7;

// Here surface holds the phonemes or punctuation to print, not the source text, and space asks for
// a space after the token.
struct Token {
    std::string surface;
    bool space;
};

// A missing key gives an empty string, the same as an entry with an empty value. Code that must
// tell the two apart uses isKey or searches the table itself.
std::string tableValue(const std::string& key) {
    const auto& table = JapaneseCutlet::kanaTable();
    const auto found = table.find(key);
    return found == table.end() ? std::string() : found->second;
}

bool isKey(const std::string& key) { return JapaneseCutlet::kanaTable().contains(key); }

// The voiced kana of an unvoiced one (か → が), or nothing.
std::optional<std::string> addDakuten(const std::string& kana) {
    // The two strings are parallel: a kana's index in the first selects its voiced form in the
    // second, so they must keep the same length and order. Input that is not exactly one scalar,
    // or is not in the first string, gives nothing.
    static const auto plain = foundation::unicodeScalars("かきくけこさしすせそたちつてとはひふへほ");
    static const auto voiced = foundation::unicodeScalars("がぎぐげござじずぜぞだぢづでどばびぶべぼ");
    const auto scalars = foundation::unicodeScalars(kana);
    if (scalars.size() != 1) return std::nullopt;
    const auto position = plain.find(scalars.front());
    if (position == std::u32string::npos) return std::nullopt;
    return foundation::utf8(voiced.substr(position, 1));
}

// Removes a whole grapheme cluster, so a final vowel goes together with its combining marks: kɯ
// would become k.
std::string withoutLastCharacter(const std::string& text) {
    auto characters = foundation::graphemeClusters(text);
    if (characters.empty()) return {};
    characters.pop_back();
    std::string joined;
    for (const auto& character : characters) joined += character;
    return joined;
}

// Assimilates ん to the first sound of the following kana: a value starting with b gives m, one
// starting with k gives ŋ. At the end of a word, or before a character without phonemes, it stays
// ɴ; that early return also protects the front() call.
std::string mappingOfN(const std::string* next) {
    const auto value = next ? tableValue(*next) : std::string();
    if (value.empty()) return "ɴ";
    const char32_t first = foundation::unicodeScalars(value).front();
    if (std::u32string_view(U"mpb").find(first) != std::u32string_view::npos) return "m";
    if (std::u32string_view(U"kɡ").find(first) != std::u32string_view::npos) return "ŋ";
    if (std::u32string_view(U"ɲʨʥ").find(first) != std::u32string_view::npos) return "ɲ";
    if (std::u32string_view(U"ntdɾz").find(first) != std::u32string_view::npos) return "n";
    return "ɴ";
}

// Maps one character, and the order of the tests matters: iteration marks first, then pairs with a
// table entry, then small kana, and the plain table value last. An empty result means that the
// character is silent or that a neighbour speaks for it.
std::string singleMapping(const std::string* previous, const std::string& current, const std::string* next) {
    if (JapaneseCutlet::odoriji().contains(current)) {
        if (current == "ゝ" || current == "ヽ") return previous ? tableValue(*previous) : std::string();
        if (current == "ゞ" || current == "ヾ") {
            // か followed by ゞ gives the value of が. With no preceding kana, or one that addDakuten
            // cannot voice, the mark yields nothing.
            const auto voiced = previous ? addDakuten(*previous) : std::nullopt;
            return voiced ? tableValue(*voiced) : std::string();
        }
        return {};
    }
    // The second half of a pair speaks for both. If きゃ is a key, き returns an empty string at the
    // matching test below and ゃ returns the value of きゃ, so the pair is written once.
    if (previous && isKey(*previous + current)) return tableValue(*previous + current);
    if (next) {
        if (isKey(current + *next)) return {};
        if (JapaneseCutlet::sutegana().contains(*next)) {
            if (current == "っ") return {};
            // For a small kana without a pair entry, the full kana loses its last sound and takes
            // on the small kana's value. The small kana must then return nothing on its own turn,
            // or it would be heard twice.
            return withoutLastCharacter(tableValue(current)) + tableValue(*next);
        }
    }
    if (JapaneseCutlet::sutegana().contains(current)) return {};
    if (current == "ー") return "ː";
    if (current == "っ") return "ʔ";
    if (current == "ん") return mappingOfN(next);
    return tableValue(current);
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

std::string romajiWord(const JapaneseCutlet::Word& word) {
    // ASCII words pass through unchanged whatever their type, which also keeps a lone space intact
    // for romajiTokens.
    if (isASCII(word.surface)) return word.surface;
    std::string roma;
    if (word.charType == symbolCategory) {
        for (const auto& character : foundation::graphemeClusters(word.surface)) {
            const auto& table = JapaneseCutlet::kanaTable();
            // Searches the table directly because an absent symbol is kept as it is, while one
            // mapped to an empty value disappears.
            const auto found = table.find(character);
            roma += found == table.end() ? character : found->second;
        }
    } else if (word.charType == hiraganaCategory) {
        const auto characters = foundation::graphemeClusters(word.hira);
        for (std::size_t index = 0; index < characters.size(); ++index) {
            // Neighbours end at the word's edges, so ん at the end of a word becomes ɴ even if the
            // next word starts with b.
            roma += singleMapping(index > 0 ? &characters[index - 1] : nullptr, characters[index],
                                  index + 1 < characters.size() ? &characters[index + 1] : nullptr);
        }
    }
    return roma;
}

// Runs of words of one character type that spell an entry of the word list become one word.
std::vector<JapaneseCutlet::Word> grouped(const std::vector<JapaneseCutlet::Word>& words, const JapaneseCutlet::WordList& list) {
    std::vector<JapaneseCutlet::Word> groups;
    for (std::size_t start = 0; start < words.size();) {
        // The longest match wins, and a word that starts no match stands alone, so start moves on
        // by at least one. The inner loop continues past lengths that are not in the list: with
        // only ABC listed, A and AB fail but the run still reaches ABC.
        std::size_t length = 1;
        std::string surface;
        for (std::size_t end = start; end < words.size() && words[end].charType == words[start].charType; ++end) {
            surface += words[end].surface;
            // No entry is longer than this many bytes, so extending the run further cannot match.
            if (surface.size() > list.longestByteCount()) break;
            if (list.contains(surface)) length = end - start + 1;
        }
        JapaneseCutlet::Word group{"", "", words[start].charType};
        for (std::size_t index = start; index < start + length; ++index) {
            group.surface += words[index].surface;
            // Readings are joined as well, which lets pairs, small kana and ん act across the
            // former word boundary.
            group.hira += words[index].hira;
        }
        groups.push_back(std::move(group));
        start += length;
    }
    return groups;
}

// Each token records whether a space follows it, and brackets and punctuation correct the token
// before them. For A ( B ) , the opening bracket keeps A's space and has none itself, while the
// closing bracket and the comma each clear the space before them, giving "A (B),".
std::vector<Token> romajiTokens(const std::vector<JapaneseCutlet::Word>& words, const JapaneseCutlet::WordList& list) {
    static const std::unordered_set<std::string> openingSurfaces{"「", "『", "«"};
    static const std::unordered_set<std::string> openingRoma{"(", "["};
    static const std::unordered_set<std::string> closingSurfaces{"」", "』", "»"};
    static const std::unordered_set<std::string> closingRoma{"]", ")", ".", ",", "?", "!", ":"};
    std::vector<Token> tokens;
    for (const auto& word : grouped(words, list)) {
        auto roma = romajiWord(word);
        if (openingSurfaces.contains(word.surface) || openingRoma.contains(roma)) {
            if (!tokens.empty()) tokens.back().space = true;
            tokens.push_back({std::move(roma), false});
        } else if (closingSurfaces.contains(word.surface) || closingRoma.contains(roma)) {
            if (!tokens.empty()) tokens.back().space = false;
            tokens.push_back({std::move(roma), true});
        } else if (roma == " ") {
            tokens.push_back({std::move(roma), false});
        } else {
            tokens.push_back({std::move(roma), true});
        }
    }
    for (auto& token : tokens) {
        // Removes any っ that was copied through unmapped; it takes three bytes in UTF-8, hence the
        // erase length.
        for (std::size_t at; (at = token.surface.find("っ")) != std::string::npos;) token.surface.erase(at, 3);
    }
    return tokens;
}

// Joins a glottal stop to the sounds around it: "a ʔ b" becomes "aʔb". A space before it survives
// after the listed punctuation, and a space after it survives before an opening quote. Neighbours
// are read from the input, so earlier removals do not affect later decisions.
std::string removingSpacesAroundGlottalStop(const std::string& text) {
    static const std::unordered_set<std::string> afterPunctuation{"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
    static const std::unordered_set<std::string> beforeQuotes{"\"", "«", "“"};
    const auto characters = foundation::graphemeClusters(text);
    std::string result;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        if (characters[index] != " ") {
            result += characters[index];
            continue;
        }
        const std::string* previous = index > 0 ? &characters[index - 1] : nullptr;
        const std::string* next = index + 1 < characters.size() ? &characters[index + 1] : nullptr;
        if (next && *next == "ʔ" && previous && !afterPunctuation.contains(*previous)) continue;
        if (previous && *previous == "ʔ" && (!next || !beforeQuotes.contains(*next))) continue;
        result += ' ';
    }
    return result;
}

}  // namespace

JapaneseCutlet::WordList::WordList(std::unordered_set<std::string> words) : words_(std::move(words)) {
    // Reads words_ because the parameter has already been moved from. The length is in bytes,
    // matching the surface.size() comparison in grouped.
    for (const auto& word : words_) longestByteCount_ = std::max(longestByteCount_, word.size());
}

std::string JapaneseCutlet::foldingHalfWidthForms(std::string_view text) {
    const auto scalars = foundation::unicodeScalars(text);
    std::u32string output;
    std::u32string pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        output += foundation::unicodeScalars(foundation::nfkc(foundation::utf8(pending)));
        pending.clear();
    };
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const char32_t scalar = scalars[index];
        if (scalar >= 0xFF61 && scalar <= 0xFF9F) {
            // Half-width scalars are collected and normalized as a run so that a separate voicing
            // mark combines with its kana: ｶ and ﾞ together become ガ. Each run is flushed before
            // the next other scalar to keep the order.
            pending += scalar;
            continue;
        }
        flush();
        const bool beforeDigit = index + 1 < scalars.size() && foundation::isDecimalDigit(scalars[index + 1]);
        output += scalar == U'～' && beforeDigit ? U'〜' : scalar;
    }
    flush();
    return foundation::utf8(output);
}

std::string JapaneseCutlet::normalize(std::string_view text) {
    const auto characters = foundation::graphemeClusters(text);
    std::string replaced;
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const auto& character = characters[index];
        // Must run before NFKC, which turns ～ into a plain ~ that this test would miss. A
        // full-width digit counts too: in 3〜５ the mark becomes から, and NFKC later makes the ５ an
        // ASCII digit for the number pass.
        if ((character == "〜" || character == "～") && index + 1 < characters.size() && isDecimalDigit(characters[index + 1])) {
            replaced += "から";
            continue;
        }
        const auto scalars = foundation::unicodeScalars(character);
        const auto extension = scalars.size() == 1 ? katakanaPhoneticExtensions().find(scalars.front())
                                                   : katakanaPhoneticExtensions().end();
        replaced += extension == katakanaPhoneticExtensions().end() ? character : foundation::utf8(std::u32string(1, extension->second));
    }
    std::string result;
    std::string digits;
    // Digits are gathered so that 120 is read as one number. The leading space separates the
    // reading from the text before it, and the call after the loop handles digits at the very end.
    const auto flush = [&] {
        if (digits.empty()) return;
        result += " " + JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (const auto& character : foundation::graphemeClusters(foundation::nfkc(replaced))) {
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            digits += character;
            continue;
        }
        flush();
        result += character;
    }
    flush();
    return result;
}

std::string JapaneseCutlet::katakanaToHiragana(std::string_view text) {
    auto scalars = foundation::unicodeScalars(text);
    for (auto& scalar : scalars) {
        // The two blocks run in parallel 0x60 apart: カ at U+30AB becomes か at U+304B.
        if (scalar >= 0x30A1 && scalar <= 0x30F6) scalar -= 0x60;
    }
    return foundation::utf8(scalars);
}

bool JapaneseCutlet::isDecimalDigit(std::string_view character) {
    const auto scalars = foundation::unicodeScalars(character);
    return scalars.size() == 1 && foundation::isDecimalDigit(scalars.front());
}

std::string JapaneseCutlet::phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordList& words) {
    if (text.empty()) return {};
    std::vector<Word> cutletWords;
    for (auto& word : tokenizer.tokenize(normalize(text))) {
        const auto& reading = !word.pron.empty() ? word.pron : !word.kana.empty() ? word.kana : word.surface;
        // Known words and unknown katakana words are read through their kana. Other unknown words
        // keep their type, so one that is neither ASCII, symbol nor hiragana produces no phonemes.
        const int charType = word.isUnknown && word.charType != katakanaCategory ? word.charType : hiraganaCategory;
        // Must be computed before the surface is moved below, since reading may refer to that same
        // string.
        auto hira = katakanaToHiragana(reading);
        cutletWords.push_back({std::move(word.surface), std::move(hira), charType});
    }
    std::string joined;
    for (const auto& token : romajiTokens(cutletWords, words)) {
        joined += token.surface;
        if (token.space) joined += ' ';
    }
    std::string spaced;
    // Collapses runs of spaces and trims both ends, as words without phonemes and literal space
    // tokens leave extra ones: " a  b " becomes "a b".
    for (std::size_t start = 0; start < joined.size();) {
        const auto end = std::min(joined.find(' ', start), joined.size());
        if (end > start) spaced += (spaced.empty() ? "" : " ") + joined.substr(start, end - start);
        start = end + 1;
    }
    // Has to precede the glottal stop step, whose sets list « and » but not parentheses. Working
    // byte by byte is sound because an ASCII byte never occurs inside a multi-byte UTF-8 sequence.
    std::string bracketed;
    for (const char byte : spaced) {
        bracketed += byte == '(' ? "«" : byte == ')' ? "»" : std::string(1, byte);
    }
    return removingSpacesAroundGlottalStop(bracketed);
}

}  // namespace sonavox
