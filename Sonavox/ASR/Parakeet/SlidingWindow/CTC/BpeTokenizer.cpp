/*
 * Loads a BPE tokenizer from JSON and turns text into token ids. Loading checks the model's type,
 * vocabulary and merge rules strictly, but treats added tokens as optional. The constructor then
 * indexes the rules by rank, and encoding relies on that index to choose merges: it normalizes the
 * text, splits it into grapheme clusters, joins neighbours until no rule applies, and maps each
 * remaining symbol to one id. Encoding changes no member.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/BpeTokenizer.hpp"

#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

constexpr std::string_view wordBoundary = "\u2581";

// The library counts unsigned numbers as integers too, so the two kinds are told apart here. An
// unsigned value above the signed 64-bit maximum, such as 9223372036854775808, gives nothing
// instead of wrapping to a negative id. Floating-point values such as 3.0 give nothing as well.
std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    return std::nullopt;
}

// Splits at the first space only and needs text on both sides: "a b" gives {a, b} and "a b c"
// gives {a, "b c"}, while "ab" and " ab" give nothing.
std::optional<std::pair<std::string, std::string>> mergePair(const std::string& entry) {
    std::vector<std::string> pieces;
    const auto space = entry.find(' ');
    for (const auto& piece : {entry.substr(0, space), space == std::string::npos ? "" : entry.substr(space + 1)}) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    if (pieces.size() != 2) return std::nullopt;
    return std::pair{pieces[0], pieces[1]};
}

}  // namespace

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const std::filesystem::path& url) {
    return {Case::fileNotFound, "tokenizer.json not found at " + url.string()};
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& description) {
    return {Case::invalidJSON, "Invalid JSON: " + description};
}
BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& path) {
    return {Case::missingField, "Missing required field: " + path};
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return {Case::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."};
}

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, std::int64_t> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
    // The rank is the position in the list, and a lower one is applied earlier. emplace keeps the
    // existing entry, so a repeated rule holds its first, stronger rank.
    for (size_t rank = 0; rank < merges_.size(); ++rank) ranks_.emplace(merges_[rank], rank);
}

BpeTokenizer BpeTokenizer::load(const std::filesystem::path& directory) {
    const auto file = directory / "tokenizer.json";
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) throw Error::fileNotFound(file);
    const auto root = nlohmann::json::parse(ParakeetVocabulary::readFile(file));
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");

    const auto modelEntry = root.find("model");
    if (modelEntry == root.end() || !modelEntry->is_object()) throw Error::missingField("model");
    const auto& model = *modelEntry;

    const auto type = model.find("type");
    if (type == model.end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

    const auto vocabEntry = model.find("vocab");
    if (vocabEntry == model.end() || !vocabEntry->is_object()) throw Error::missingField("model.vocab");
    std::unordered_map<std::string, std::int64_t> vocab;
    for (const auto& [piece, value] : vocabEntry->items()) {
        const auto id = integerValue(value);
        // One id that is not a signed 64-bit integer rejects the whole file, and is reported as a
        // missing field.
        if (!id) throw Error::missingField("model.vocab");
        vocab.emplace(piece, *id);
    }

    const auto mergesEntry = model.find("merges");
    if (mergesEntry == model.end() || !mergesEntry->is_array()) throw Error::missingField("model.merges");
    std::vector<std::pair<std::string, std::string>> merges;
    for (const auto& entry : *mergesEntry) {
        // Rules must be strings: a rule written as a two-element array ends the load here. A
        // string that does not split into two parts is merely left out and takes up no rank.
        if (!entry.is_string()) throw Error::missingField("model.merges");
        if (auto pair = mergePair(entry.get<std::string>())) merges.push_back(std::move(*pair));
    }

    std::unordered_map<std::string, std::int64_t> addedTokens;
    const auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array()) {
        // One entry that is not an object discards the whole list of added tokens, whereas an
        // object with an unusable content or id is skipped alone below.
        bool allObjects = true;
        for (const auto& entry : *added) allObjects = allObjects && entry.is_object();
        for (const auto& entry : allObjects ? *added : nlohmann::json::array()) {
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
            // Assignment lets a later entry with the same content win, unlike the vocabulary's
            // emplace.
            if (const auto value = integerValue(*id)) addedTokens[content->get<std::string>()] = *value;
        }
    }
    return BpeTokenizer(std::move(vocab), std::move(merges), std::move(addedTokens));
}

std::vector<std::int64_t> BpeTokenizer::encode(const std::string& text, bool, bool prependWordBoundary) const {
    // Normalizing comes before marking because NFKC turns characters such as the no-break space
    // into a plain space, which the loop below then marks as a word boundary.
    const auto normalized = platform::foundation::nfkc(platform::foundation::lowercased(text));
    std::string marked = prependWordBoundary ? std::string(wordBoundary) : "";
    // Going byte by byte cannot split a character, since in UTF-8 the space byte does not occur
    // inside a multi-byte sequence.
    for (const char c : normalized) {
        if (c == ' ') marked += wordBoundary;
        else marked += c;
    }
    // Merging starts from grapheme clusters, so a letter with its combining marks is one symbol
    // and no rule can match inside it.
    auto symbols = platform::foundation::graphemeClusters(marked);

    // Each round applies the lowest-ranked rule found between neighbours, wherever it occurs. With
    // rules (l, o) at rank 0 and (lo, w) at rank 1, l o w becomes lo w and then low. Every round
    // that finds a rule shortens the list by at least one, so the loop ends.
    while (symbols.size() > 1) {
        std::optional<size_t> bestRank;
        size_t bestIndex = 0;
        for (size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto rank = ranks_.find({symbols[i], symbols[i + 1]});
            if (rank != ranks_.end() && (!bestRank || rank->second < *bestRank)) {
                bestRank = rank->second;
                bestIndex = i;
            }
        }
        if (!bestRank) break;
        const std::string left = symbols[bestIndex];
        const std::string right = symbols[bestIndex + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (size_t i = 0; i < symbols.size(); ++i) {
            // Matches are taken from left to right without overlap: for the rule (a, a), a a a
            // becomes aa a. The extra increment skips the right half just used.
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                ++i;
            } else {
                merged.push_back(std::move(symbols[i]));
            }
        }
        symbols = std::move(merged);
    }

    std::vector<std::int64_t> ids;
    ids.reserve(symbols.size());
    for (const auto& symbol : symbols) ids.push_back(id(symbol));
    return ids;
}

// Added tokens take precedence over the vocabulary, both for the symbol itself and for the "<unk>"
// fallback; without either the id is 0. An unknown symbol thus still yields one id. Added tokens
// are matched only here, against finished symbols, and are not searched for in the text before
// merging.
std::int64_t BpeTokenizer::id(const std::string& symbol) const {
    for (const auto* table : {&addedTokens_, &vocab_}) {
        if (const auto found = table->find(symbol); found != table->end()) return found->second;
    }
    for (const auto* table : {&addedTokens_, &vocab_}) {
        if (const auto found = table->find("<unk>"); found != table->end()) return found->second;
    }
    return 0;
}

}  // namespace sonavox
