/*
 * Builds the table of pronunciation overrides and finds the longest entry at a place in the text.
 * load passes file content to parse, parse splits lines into words and token texts, and
 * fromTokenTexts checks and converts each token before the constructor measures the keys. The
 * constructor itself checks no tokens, so entries given to it directly are taken as they are. Any
 * failed check throws, and no partial lexicon results.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinCustomLexicon.hpp"

#include <algorithm>
#include <unordered_set>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/TextSplitting.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;

[[noreturn]] void fail(const std::string& message) {
    throw DozidiZuzError::inputProcessingFailed("MandarinCustomLexicon: " + message);
}

const std::unordered_set<std::string>& allowedBopomofoCharacters() {
    static const auto allowed = [] {
        std::unordered_set<std::string> characters{"1", "2", "3", "4", "5"};
        // The characters come from the tables' values, so the fixed characters for compound
        // finals, such as 十 in "ㄓ十4", are allowed besides the bopomofo letters.
        for (const auto* map : {&MandarinBopomofoMap::initialMap(), &MandarinBopomofoMap::finalMap()}) {
            for (const auto& [key, token] : *map) {
                for (auto& character : foundation::graphemeClusters(token)) characters.insert(std::move(character));
            }
        }
        for (const auto& mark : MandarinBopomofoMap::allowedPunctuation()) {
            for (auto& character : foundation::graphemeClusters(mark)) characters.insert(std::move(character));
        }
        return characters;
    }();
    return allowed;
}

MandarinCustomLexicon::Token parseToken(const std::string& word, const std::string& token) {
    if (token.empty()) fail("'" + word + "' has an empty token");
    if (token.starts_with('@')) {
        const auto rest = token.substr(1);
        if (rest.empty()) fail("'" + word + "' has a bare '@' token");
        // Characters are checked one by one, not their order or grouping: "@ㄓ十4" passes because ㄓ,
        // 十 and 4 are each in the set.
        for (const auto& character : foundation::graphemeClusters(rest)) {
            if (!allowedBopomofoCharacters().contains(character)) {
                fail("'" + word + "' bopomofo token contains char '" + character + "' that is not in the v1.1-zh vocab");
            }
        }
        return MandarinCustomLexicon::Bopomofo{rest};
    }
    auto syllable = MandarinPinyinNormalizer::parseDigitForm(token);
    if (!syllable) fail("'" + word + "' has invalid pinyin token '" + token + "' (expected base+tone-digit, e.g. 'zi4')");
    // The code is thrown away; the trial only makes a syllable without a spelling fail here, with
    // its word named, and not be dropped later during phonemizing.
    if (!MandarinBopomofoMap::encode(syllable->base, syllable->tone, false)) {
        fail("'" + word + "' token '" + token + "' parsed but MandarinBopomofoMap can't encode it");
    }
    // The mark is set whatever character the word is written with, so "hua1 er5" becomes one
    // syllable with erhua once MandarinErhua::merge runs.
    syllable->mergesAsErhua = syllable->base == "er";
    return *syllable;
}

}  // namespace

const MandarinCustomLexicon& MandarinCustomLexicon::empty() {
    static const MandarinCustomLexicon lexicon{Entries{}};
    return lexicon;
}

MandarinCustomLexicon::MandarinCustomLexicon(Entries entries) : entries_(std::move(entries)) {
    for (const auto& [word, tokens] : entries_) {
        // Keys are measured in grapheme clusters because longestMatch counts elements of a
        // character list: "中国" counts 2, not its 6 bytes.
        maxKeyCharCount_ = std::max(maxKeyCharCount_, static_cast<int>(foundation::graphemeCount(word)));
    }
}

MandarinCustomLexicon MandarinCustomLexicon::fromTokenTexts(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries) {
    Entries converted;
    for (const auto& [word, texts] : entries) {
        if (word.empty()) fail("empty word");
        if (texts.empty()) fail("'" + word + "' has no tokens");
        std::vector<Token> tokens;
        for (const auto& text : texts) tokens.push_back(parseToken(word, text));
        // A word given twice keeps its last tokens here, while parse refuses it beforehand.
        converted.insert_or_assign(word, std::move(tokens));
    }
    return MandarinCustomLexicon(std::move(converted));
}

MandarinCustomLexicon MandarinCustomLexicon::parse(std::string_view text) {
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    std::unordered_set<std::string> words;
    int lineNumber = 0;
    for (const auto rawLine : foundation::lines(text)) {
        // Skipped lines are counted too, so the number in an error message is the line's place in
        // the text.
        ++lineNumber;
        const auto line = foundation::trimmingWhitespace(rawLine);
        // The line is already trimmed, so an indented "#" also starts a comment.
        if (line.empty() || line.starts_with('#')) continue;
        const auto fields = foundation::splitAtWhitespace(line);
        if (fields.size() < 2) fail("line " + std::to_string(lineNumber) + " has no tokens: '" + line + "'");
        std::string word(fields.front());
        if (!words.insert(word).second) fail("duplicate word '" + word + "' on line " + std::to_string(lineNumber));
        entries.emplace_back(std::move(word), std::vector<std::string>(fields.begin() + 1, fields.end()));
    }
    return fromTokenTexts(entries);
}

MandarinCustomLexicon MandarinCustomLexicon::load(const std::filesystem::path& url) {
    const auto data = foundation::readData(url);
    // The check runs on the raw bytes, before parse splits them into lines and characters.
    if (!foundation::isValidUTF8(data)) fail("file is not valid UTF-8 at " + url.string());
    return parse(data);
}

MandarinCustomLexicon MandarinCustomLexicon::merged(const MandarinCustomLexicon& other) const {
    auto entries = entries_;
    for (const auto& [word, tokens] : other.entries_) entries.insert_or_assign(word, tokens);
    // Going through the constructor measures the longest key again, which the other lexicon may
    // have raised.
    return MandarinCustomLexicon(std::move(entries));
}

std::optional<MandarinCustomLexicon::Match> MandarinCustomLexicon::longestMatch(const std::vector<std::string>& characters,
                                                                               std::size_t start) const {
    if (entries_.empty() || start >= characters.size()) return std::nullopt;
    // No key is longer than maxKeyCharCount_, so longer pieces need no lookup. With the keys "重庆"
    // and "重庆市", the text "重庆市" matches at length 3 first; if only "重庆" remains, the search starts
    // at 2 and matches there.
    const auto longest = std::min(characters.size() - start, static_cast<std::size_t>(maxKeyCharCount_));
    for (auto length = longest; length >= 1; --length) {
        std::string word;
        for (auto index = start; index < start + length; ++index) word += characters[index];
        if (const auto found = entries_.find(word); found != entries_.end()) {
            return Match{static_cast<int>(length), found->second};
        }
    }
    return std::nullopt;
}

}  // namespace sonavox
