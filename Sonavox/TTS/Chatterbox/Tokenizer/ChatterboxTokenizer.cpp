/*
 * Loads a tokenizer from JSON and turns text into ids. The constructor fills the vocabulary, added
 * tokens and merge ranks, and validate then checks their ids against an embedding table's row
 * count. In encode, the text gets a language tag and explicit space markers, added tokens are cut
 * out at brackets, and the rest is split by a regex into pieces for bpe. puncNorm is a separate
 * step that callers apply before encode.
 */
#include "Sonavox/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/Tokenizer/BpeText.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

using Json = nlohmann::ordered_json;

// Accepts whole numbers in any JSON form: 3 and 3.0 both give 3, while 3.5, strings and values
// beyond the signed 64-bit range give nothing. The library counts unsigned values as integers too,
// so the first test excludes them and leaves them to the range check below.
std::optional<std::int64_t> integralId(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The range is tested before the cast, which is undefined for values that do not fit. The
        // upper bound is exclusive because 2^63 itself is out of range.
        if (std::floor(number) == number && number >= -0x1p63 && number < 0x1p63) return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// Applied in this order to the whole text. " ," comes after the rules that insert commas, so it
// removes a space left in front of one. The dashes come after " - ", so a spaced em dash ends up
// as a spaced hyphen and not as a comma.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> replacements = {{
    {"...", ", "},
    {"\u2026", ", "},
    {":", ","},
    {" - ", ", "},
    {";", ", "},
    {"\u2014", "-"},
    {"\u2013", "-"},
    {" ,", ","},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
}};

// Commas and hyphens count as endings, so text that ends in one gets no full stop.
constexpr std::array<std::string_view, 10> enders = {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};

[[noreturn]] void failMalformed(const std::string& message) { throw ChatterboxError::malformedAsset(message); }

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL) : splitRegex_("[\\w]+|[^\\w\\s]+") {
    const auto root = Json::parse(platform::foundation::readData(tokenizerJsonURL));
    const auto model = root.is_object() ? root.find("model") : root.end();
    if (model == root.end() || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object()) {
        failMalformed("tokenizer json missing model.vocab");
    }
    for (const auto& [token, value] : (*model)["vocab"].items()) {
        const auto id = integralId(value);
        if (!id) failMalformed("tokenizer json: non-integer id for vocab entry '" + token + "'");
        vocab_.emplace_back(token, *id);
        lookup_.insert_or_assign(token, *id);
    }

    const auto added = root.find("added_tokens");
    // An added_tokens value that is not an array of objects is ignored as a whole, but an object
    // with a missing or mistyped field fails the load.
    if (added != root.end() && added->is_array() && std::all_of(added->begin(), added->end(), [](const Json& e) { return e.is_object(); })) {
        std::vector<std::pair<std::string, std::int64_t>> pairs;
        for (const auto& entry : *added) {
            const auto content = entry.find("content");
            const auto id = entry.find("id");
            std::optional<std::int64_t> number;
            if (id != entry.end()) number = integralId(*id);
            if (content == entry.end() || !content->is_string() || !number) failMalformed("tokenizer json: malformed added_tokens entry");
            pairs.emplace_back(content->get<std::string>(), *number);
        }
        addedTokens_ = BpeText::sortedAddedTokens(pairs);
    }

    const auto merges = model->find("merges");
    if (merges != model->end() && merges->is_array()) {
        std::int64_t rank = 0;
        for (const auto& merge : *merges) {
            if (merge.is_string()) {
                mergeRank_.insert_or_assign(merge.get<std::string>(), rank);
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                // Joined with one space, the same key that mergeByRank builds for a pair.
                mergeRank_.insert_or_assign(merge[0].get<std::string>() + " " + merge[1].get<std::string>(), rank);
            }
            // Entries of an unknown shape still use up a rank, so a rank is always the position in
            // the list.
            ++rank;
        }
    }

    const auto unknown = lookup_.find("[UNK]");
    // Without an [UNK] entry, id 1 stands for unknown symbols.
    unkId_ = unknown == lookup_.end() ? 1 : unknown->second;
}

// Every id that encode can produce comes from the vocabulary, the added tokens or unkId_, so
// checking these three keeps later row lookups within embeddingRows.
void ChatterboxTokenizer::validate(std::int64_t embeddingRows) const {
    const auto outside = [&](std::int64_t id) { return id < 0 || id >= embeddingRows; };
    const auto range = "' outside 0..<" + std::to_string(embeddingRows);
    for (const auto& [token, id] : vocab_) {
        if (outside(id)) failMalformed("tokenizer vocab id " + std::to_string(id) + " for '" + token + range);
    }
    for (const auto& token : addedTokens_) {
        if (outside(token.id)) failMalformed("tokenizer added-token id " + std::to_string(token.id) + " for '" + token.content + range);
    }
    if (outside(unkId_)) failMalformed("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
}

// For "Hi you" and "en" the scanned string is "[en]hi[SPACE]you". The markers become single ids
// only if they are among the added tokens; otherwise they are split like other text.
std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const {
    std::string tagged = "[" + platform::foundation::lowercased(languageId) + "]" +
                         platform::foundation::nfkd(platform::foundation::lowercased(text));
    std::string spaced;
    spaced.reserve(tagged.size());
    // Done after lower-casing, so the marker stays in capitals. Other whitespace is not marked,
    // and the regex drops it.
    for (const char c : tagged) {
        if (c == ' ') {
            spaced += "[SPACE]";
        } else {
            spaced += c;
        }
    }
    std::vector<std::int64_t> ids;
    BpeText::splitAddedTokens(
        spaced, addedTokens_, true,
        [&](std::string_view segment) {
            const platform::foundation::UTF16Text units(segment);
            // Each match is merged by itself, so no merge crosses from a word into punctuation.
            // Match ranges count UTF-16 units, hence the substring from units.
            for (const auto& match : splitRegex_.matches(units)) bpe(units.substring(match.range()), ids);
        },
        [&](std::int64_t id) { ids.push_back(id); });
    return ids;
}

std::string ChatterboxTokenizer::puncNorm(std::string_view text) {
    const std::string normalized = BpeText::puncNorm(text, replacements, enders);
    // Whitespace-only text normalises to nothing; the full stop gives encode something to work on.
    return normalized.empty() ? "." : normalized;
}

void ChatterboxTokenizer::bpe(std::string_view piece, std::vector<std::int64_t>& ids) const {
    // One symbol per scalar; the piece is valid UTF-8, so a scalar starts at every non-continuation byte.
    std::vector<std::string> symbols;
    for (const char byte : piece) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80 || symbols.empty()) symbols.emplace_back();
        symbols.back() += byte;
    }
    BpeText::mergeByRank(symbols, mergeRank_);
    // A symbol not in the vocabulary gives one unknown id, however many characters were merged
    // into it.
    for (const auto& symbol : symbols) {
        const auto found = lookup_.find(symbol);
        ids.push_back(found == lookup_.end() ? unkId_ : found->second);
    }
}

}  // namespace sonavox
