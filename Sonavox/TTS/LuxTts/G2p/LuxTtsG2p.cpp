/*
 * Turns English text into a phoneme string and loads the tables needed for it. The constructor
 * reads a compressed lexicon and a JSON file into one Tables object, which the other methods then
 * only read. Text is normalized, cut into raw tokens and grouped into words, hyphenated compounds
 * and punctuation. Words collect in a clause until a punctuation mark flushes them through
 * phonemizeClause, and the clause results and marks are appended to one output string.
 */
#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <nlohmann/json.hpp>

#include "Sonavox/Shared/ResourceBundle.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsEnglishNormalizer.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "platform/Compression/RawDeflate.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/ScalarProperties.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

using platform::foundation::unicodeScalars;
using platform::foundation::utf8;

// Only sizes the hash table up front to avoid rehashing; the lexicon may hold more or fewer rows.
constexpr std::size_t expectedEntries = 140'000;
// The shipped lexicon inflates to under 4 MiB; eight times that leaves room for a longer list.
constexpr std::size_t maximumLexiconBytes = 32 * 1024 * 1024;
// Spoken forms for a "." or "!" written inside a word pair. They enter the clause as literals,
// which are passed through unchanged.
constexpr std::string_view dotWord = "dˈɑːt";
constexpr std::string_view exclamationWord = "ˈɛkskləmˌeɪʃən";

bool isClausePunct(char32_t c) { return c == U',' || c == U'.' || c == U'!' || c == U'?' || c == U';' || c == U':'; }

// Quotes and brackets do not end a clause; they only put a break before the next word.
bool isBreakPunct(char32_t c) {
    return c == U'"' || c == U'\'' || c == U'(' || c == U')' || c == U'[' || c == U']' || c == U'\u00AB' ||
           c == U'\u00BB';
}

// A missing column and an empty one both become nullopt, so the value_or fallbacks to mid work for
// either.
std::optional<std::string> field(const std::vector<std::string_view>& fields, std::size_t index) {
    if (index >= fields.size() || fields[index].empty()) return std::nullopt;
    return std::string(fields[index]);
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

LuxTtsError malformedAux() { return LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// Iterating a JSON object visits its values, so this checks those and not the keys. An empty
// object passes.
bool isObjectOf(const nlohmann::json& value, bool (nlohmann::json::*isMember)() const noexcept) {
    if (!value.is_object()) return false;
    for (const auto& member : value) {
        if (!(member.*isMember)()) return false;
    }
    return true;
}

bool isArrayOfStrings(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_string()) return false;
    }
    return true;
}

enum class ElementKind { word, hyph, punct };

// start and end are scalar indices carried over from the raw tokens, not byte offsets; adjacency
// tests compare them. A compound fills parts and leaves text empty.
struct Element {
    ElementKind kind;
    std::string text;
    std::vector<std::string> parts;
    std::size_t start;
    std::size_t end;
};

bool startsWith(const std::string& text, bool (*predicate)(char32_t)) {
    // Four bytes are enough to hold any first UTF-8 scalar whole.
    const auto scalars = unicodeScalars(text.substr(0, 4));
    return !scalars.empty() && predicate(scalars.front());
}

bool isWordStart(char32_t c) {
    return platform::foundation::isLetterOrMark(c) || platform::foundation::isDecimalDigit(c);
}

std::vector<Element> elements(const std::vector<LuxTtsG2p::RawToken>& tokens) {
    std::vector<Element> result;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        if (!startsWith(token.text, isWordStart)) {
            result.push_back({ElementKind::punct, token.text, {}, token.start, token.end});
            continue;
        }
        std::vector<std::string> parts{token.text};
        std::size_t last = i;
        if (startsWith(token.text, platform::foundation::isLetter)) {
            // Joins parts only if no space lies between them. "well-known" has tokens 0–4, 4–5 and
            // 5–10, whose ends and starts meet, so it becomes one compound 0–10. In "well - known"
            // they do not meet, and a part starting with a digit stops the chain.
            while (last + 2 < tokens.size() && tokens[last + 1].text == "-" &&
                   tokens[last + 1].start == tokens[last].end && tokens[last + 2].start == tokens[last + 1].end &&
                   startsWith(tokens[last + 2].text, platform::foundation::isLetter)) {
                parts.push_back(tokens[last + 2].text);
                last += 2;
            }
        }
        if (parts.size() > 1) {
            result.push_back({ElementKind::hyph, {}, std::move(parts), token.start, tokens[last].end});
        } else {
            result.push_back({ElementKind::word, token.text, {}, token.start, token.end});
        }
        // Skips the tokens taken into the compound; the loop's increment then moves to the next
        // one.
        i = last;
    }
    return result;
}

bool isHorizontalSpace(char32_t c) { return platform::foundation::isWhitespace(c); }

}  // namespace

LuxTtsG2p::LuxTtsG2p() {
    const auto& bundle = ResourceBundle::module();
    const auto lexicon = bundle.pathForResource("luxtts_en_us_lexicon.tsv", "zz");
    const auto aux = bundle.pathForResource("luxtts_en_us_g2p_aux", "json");
    // Both files are required; there is no mode that runs without them.
    if (!lexicon || !aux) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    *this = LuxTtsG2p(*lexicon, *aux);
}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
    // Both loaders fill the tables before they are stored, and an exception from either makes
    // construction fail. Copies of the object then share one set of tables.
    auto tables = std::make_shared<Tables>();
    loadLexicon(lexiconURL, *tables);
    loadAux(auxURL, *tables);
    tables_ = std::move(tables);
}

void LuxTtsG2p::loadLexicon(const std::filesystem::path& lexiconURL, Tables& tables) {
    const auto compressed = platform::foundation::readData(lexiconURL);
    std::string text;
    try {
        // The limit bounds how much memory a damaged or oversized file can claim while inflating.
        text = platform::compression::inflateRaw(compressed, maximumLexiconBytes);
    } catch (const platform::compression::CompressionError& error) {
        throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
    }
    if (!platform::foundation::isValidUTF8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");

    tables.entries.reserve(expectedEntries);
    // The fields are views into text and last only while it does, so whatever goes into the table
    // is copied to a std::string.
    const std::string_view content(text);
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        // Lets the last row count even without a newline at its end.
        if (end == std::string_view::npos) end = content.size();
        const auto line = content.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        fields.clear();
        std::size_t from = 0;
        while (true) {
            const auto tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        // A row needs at least the word and one pronunciation; the remaining columns are optional.
        if (fields.size() < 2) continue;
        // Columns fill Row by position, so their order must match Row's members. If a word appears
        // twice, the later line wins.
        tables.entries.insert_or_assign(std::string(fields[0]), Row{std::string(fields[1]), field(fields, 2),
                                                                    field(fields, 3), field(fields, 4),
                                                                    field(fields, 5), field(fields, 6),
                                                                    field(fields, 7)});
    }
}

void LuxTtsG2p::loadAux(const std::filesystem::path& auxURL, Tables& tables) {
    // Broken JSON syntax surfaces as nlohmann's own parse_error; valid JSON of the wrong shape is
    // reported through malformedAux.
    const auto json = nlohmann::json::parse(platform::foundation::readData(auxURL));
    if (!json.is_object()) throw malformedAux();
    const auto phrases = json.find("phrases");
    const auto homographs = json.find("homographs");
    const auto flagSets = json.find("flag_sets");
    const auto letters = json.find("letters");
    if (phrases == json.end() || homographs == json.end() || flagSets == json.end() || letters == json.end()) {
        throw malformedAux();
    }
    // These checks come before any value is read, so the get calls below meet the types they
    // expect. The inner homograph objects and the flag arrays are checked in their own loops.
    if (!isObjectOf(*phrases, &nlohmann::json::is_object) || !homographs->is_object() ||
        !isObjectOf(*flagSets, &nlohmann::json::is_array) || !isObjectOf(*letters, &nlohmann::json::is_string)) {
        throw malformedAux();
    }
    for (const auto& [word, contexts] : homographs->items()) {
        if (!isObjectOf(contexts, &nlohmann::json::is_string)) throw malformedAux();
        auto& table = tables.homographs[word];
        for (const auto& [key, pronunciation] : contexts.items()) table.emplace(key, pronunciation.get<std::string>());
    }
    for (const auto& set : *flagSets) {
        if (!isArrayOfStrings(set)) throw malformedAux();
    }

    for (const auto& [key, value] : phrases->items()) {
        PhraseEntry entry{stringMember(value, "mid"),   stringMember(value, "midcap"), stringMember(value, "final"),
                          stringMember(value, "vowel"), stringMember(value, "start"),  stringMember(value, "startcap"),
                          stringMember(value, "r")};
        const auto flags = value.find("flags");
        // Flags of another shape are ignored rather than rejected, and of the flags present only
        // "$atend" has an effect.
        if (flags != value.end() && isArrayOfStrings(*flags)) {
            for (const auto& flag : *flags) entry.atEndOnly = entry.atEndOnly || flag.get<std::string>() == "$atend";
        }
        std::size_t from = 0;
        // Splits the key at spaces and skips empty pieces, so "as well as" gives three words.
        // After the last word from becomes size + 1, which ends the loop.
        while (from <= key.size()) {
            auto space = key.find(' ', from);
            if (space == std::string::npos) space = key.size();
            if (space > from) entry.flagWords.push_back(key.substr(from, space - from));
            from = space + 1;
        }
        // Bounds how many words phonemizeClause tries to join into a phrase. It must be taken
        // before the next line moves the entry away.
        tables.maxPhraseLength = std::max(tables.maxPhraseLength, entry.flagWords.size());
        tables.phrases.emplace(key, std::move(entry));
    }

    const auto set = [&](const char* name) {
        WordSet words;
        const auto member = flagSets->find(name);
        // A set absent from the file comes back empty and simply matches no word.
        if (member != flagSets->end()) {
            for (const auto& word : *member) words.insert(word.get<std::string>());
        }
        return words;
    };
    tables.verbf = set("verbf");
    tables.verbsf = set("verbsf");
    tables.nounf = set("nounf");
    tables.pastf = set("pastf");
    tables.verbextend = set("verbextend");
    tables.pauseWords = set("pause");
    // Words from both sets are treated alike when pause points are chosen.
    tables.pauseWords.merge(set("brk"));
    tables.allcapsWords = set("allcaps");
    // Has to follow the allcaps load: a word in both sets is taken out again, so its capital form
    // is spelled letter by letter.
    for (const auto& word : set("abbrev")) tables.allcapsWords.erase(word);
    for (const auto& [letter, name] : letters->items()) tables.letters.emplace(letter, name.get<std::string>());
}

std::string LuxTtsG2p::phonemize(std::string text) const {
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(std::move(text)));
}

std::optional<LuxTtsG2p::Row> LuxTtsG2p::lookup(std::string_view word) const {
    const auto key = withApostrophes(word);
    const auto& entries = tables_->entries;
    // The exact spelling goes first, so a capitalised row can differ from the lower-case one.
    // Curly apostrophes are made straight beforehand, as the keys are searched in that form.
    auto found = entries.find(key);
    if (found == entries.end()) found = entries.find(platform::foundation::lowercased(key));
    if (found == entries.end()) return std::nullopt;
    return found->second;
}

// Splits into runs of ASCII letters, runs of digits and single other scalars, with positions that
// let later steps detect spaces. "it's 42!" gives "it's" 0–4, "42" 5–7 and "!" 7–8. An apostrophe
// continues a letter run but cannot begin one.
std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view text) {
    const auto scalars = unicodeScalars(text);
    const auto isAsciiLetter = [](char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); };
    std::vector<RawToken> tokens;
    std::size_t i = 0;
    while (i < scalars.size()) {
        const auto c = scalars[i];
        if (platform::foundation::isWhitespaceOrNewline(c)) {
            ++i;
            continue;
        }
        auto end = i + 1;
        if (isAsciiLetter(c)) {
            while (end < scalars.size() && (isAsciiLetter(scalars[end]) || scalars[end] == U'\'')) ++end;
        } else if (platform::foundation::isDecimalDigit(c)) {
            while (end < scalars.size() && platform::foundation::isDecimalDigit(scalars[end])) ++end;
        }
        tokens.push_back({utf8(std::u32string_view(scalars).substr(i, end - i)), i, end});
        i = end;
    }
    return tokens;
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
    const auto all = elements(rawTokens(text));
    std::vector<Item> items;
    // Runs parallel to items: whenever an item is added, a flag must be added too, or breaks would
    // attach to the wrong words.
    std::vector<bool> breaks;
    bool pendingBreak = false;
    std::string output;

    // Resolves the collected items as one clause and resets the state for the next. Calling it
    // with no items writes nothing, so repeated marks are harmless.
    const auto flush = [&] {
        if (!items.empty()) {
            std::string clause;
            for (const auto& pronunciation : phonemizeClause(items, true, breaks)) {
                // Skipping empty entries keeps the separator from being doubled.
                if (pronunciation.empty()) continue;
                if (!clause.empty()) clause += ' ';
                clause += pronunciation;
            }
            output += clause;
        }
        items.clear();
        breaks.clear();
        pendingBreak = false;
    };

    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& element = all[i];
        if (element.kind != ElementKind::punct) {
            items.push_back(element.kind == ElementKind::word ? Item::word(element.text) : Item::hyph(element.parts));
            breaks.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        // Both dashes become ";", so they end the clause and write that mark.
        std::string mark = element.text == "—" || element.text == "–" ? ";" : element.text;
        // Attached: written between two words with no space on either side ("a.b", "what?now").
        const bool attached = i > 0 && i + 1 < all.size() && all[i - 1].kind != ElementKind::punct &&
                              all[i + 1].kind != ElementKind::punct && all[i - 1].end == element.start &&
                              element.end == all[i + 1].start;
        const auto scalars = unicodeScalars(mark);
        // Zero stands for a mark of several scalars and matches none of the tests below.
        const char32_t c = scalars.size() == 1 ? scalars.front() : 0;
        // An attached comma leaves both neighbours in the same clause, with no break between them.
        if (attached && c == U',') continue;
        if (isClausePunct(c) || c == U'…') {
            if (attached && c == U'.') {
                items.push_back(Item::literal(std::string(dotWord)));
                // No pending break can be lost here: attached means the previous element was a
                // word, and adding that word cleared the flag.
                breaks.push_back(false);
            } else if (attached && c == U'!') {
                items.push_back(Item::literal(std::string(exclamationWord)));
                breaks.push_back(false);
            } else if (attached && c == U'?') {
                flush();
            } else {
                flush();
                // An ellipsis ends the clause but is not written out. Of the marks that are, only
                // ",", ";" and ":" are followed by a space.
                if (c != U'…') output += mark;
                if (c == U',' || c == U';' || c == U':') output += ' ';
            }
        } else if (isBreakPunct(c) && !items.empty()) {
            // Needs a word already in the clause, so an opening quote at its start sets no break.
            pendingBreak = true;
        }
    }
    // Handles text that ends without a closing mark.
    flush();

    // The search resumes at the same position after each erase, so a run of three spaces shrinks
    // to two and then to one.
    for (auto at = output.find("  "); at != std::string::npos; at = output.find("  ", at)) output.erase(at, 1);
    return platform::foundation::trimming(output, isHorizontalSpace);
}

}  // namespace sonavox
