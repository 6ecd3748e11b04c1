/*
 * Loads a vocabulary, a merge list and added tokens from three files and uses them to turn text
 * into ids. The constructor parses both JSON files through one SAX reader and ranks the merge
 * lines by position. Encoding cuts out the added tokens, splits the text between them by regex,
 * maps each byte to a symbol, merges symbols by rank and looks up what remains. Encoding does not
 * call puncNorm or validate, so a caller that wants either runs it separately.
 */
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include <array>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "platform/Foundation/FileData.hpp"

namespace sonavox {
namespace {

// The members of a top-level JSON object in file order, each with its integral value if it has
// one. Walked event by event: a DOM that keeps file order looks keys up linearly, far too slow for
// a vocabulary of 50,000 entries.
class IdObjectReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> members;
    bool isObject = false;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t number) override { return value(number); }
    bool number_unsigned(number_unsigned_t number) override {
        // An id above INT64_MAX would change value in the cast, so it counts as no id and readIds
        // rejects the file.
        return value(number <= static_cast<std::uint64_t>(INT64_MAX) ? std::optional<std::int64_t>(static_cast<std::int64_t>(number)) : std::nullopt);
    }
    bool number_float(number_float_t number, const string_t&) override {
        // A number written as 3.0 or 1e3 passes as 3 or 1000, while 2.5 fails the floor test. 2^63
        // itself is excluded because it does not fit std::int64_t and the cast would be undefined.
        const bool integral = std::floor(number) == number && number >= -0x1p63 && number < 0x1p63;
        return value(integral ? std::optional<std::int64_t>(static_cast<std::int64_t>(number)) : std::nullopt);
    }
    bool string(string_t&) override { return value(std::nullopt); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        // Keys of nested objects arrive at depth 2 or more and must not replace the top-level key.
        if (depth_ == 1) key_ = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    // Throws the error again under its concrete type: throwing the base reference would slice it,
    // and callers could no longer catch parse_error or out_of_range.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error)) throw *parse;
        if (const auto* range = dynamic_cast<const nlohmann::json::out_of_range*>(&error)) throw *range;
        throw std::runtime_error(error.what());
    }

private:
    bool value(std::optional<std::int64_t> id) {
        if (depth_ == 1) members.emplace_back(key_, id);
        return true;
    }
    // A container as a member's value is recorded once, without an id, before the depth rises. For
    // {"a": [1, 2]} that gives one entry for a, and value() ignores the 1 and the 2 at depth 2.
    bool open(bool object) {
        if (depth_ == 0) isObject = object;
        if (depth_ == 1) members.emplace_back(key_, std::nullopt);
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

std::vector<std::pair<std::string, std::int64_t>> readIds(const std::filesystem::path& url) {
    const std::string text = platform::foundation::readData(url);
    IdObjectReader reader;
    nlohmann::json::sax_parse(text, &reader);
    const std::string file = url.filename().string();
    if (!reader.isObject) throw ChatterboxError::malformedAsset(file + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> ids;
    ids.reserve(reader.members.size());
    for (auto& [key, id] : reader.members) {
        if (!id) throw ChatterboxError::malformedAsset(file + ": non-integer id for '" + key + "'");
        ids.emplace_back(std::move(key), *id);
    }
    return ids;
}

// Pairs of text to find and its replacement. The written size must follow the list: too many pairs
// do not compile, and too few leave empty pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> replacements = {{
    {"\u2026", ", "},
    {":", ","},
    {"\u2014", "-"},
    {"\u2013", "-"},
    {" ,", ","},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
}};

constexpr std::array<std::string_view, 5> enders = {".", "!", "?", "-", ","};

}  // namespace

// The pattern keeps one leading space with the word, number or symbol run after it. "it's  42"
// with two spaces splits into "it", "'s", " " and " 42", because \s+(?!\S) gives the last space of
// a run back to what follows.
ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL)
    : splitRegex_("'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+") {
    vocab_ = readIds(vocabURL);
    lookup_.reserve(vocab_.size());
    // A symbol listed twice encodes to its later id, while vocab_ keeps both entries.
    for (const auto& [symbol, id] : vocab_) lookup_.insert_or_assign(symbol, id);

    const std::string merges = platform::foundation::readUTF8Text(mergesURL);
    std::int64_t rank = 0;
    for (std::size_t start = 0; start <= merges.size();) {
        auto end = merges.find('\n', start);
        if (end == std::string::npos) end = merges.size();
        const std::string_view line(merges.data() + start, end - start);
        // Only kept lines use up a rank: "#x", "a b", "c d" ranks "a b" 0 and "c d" 1. The whole
        // line, space included, is the key.
        if (!line.empty() && line.front() != '#') mergeRank_.insert_or_assign(std::string(line), rank++);
        start = end + 1;
    }

    addedTokens_ = BpeText::sortedAddedTokens(readIds(addedTokensURL));
}

// With 100 rows, ids 0 to 99 pass. Walking vocab_ instead of lookup_ also checks ids that a
// duplicate symbol replaced, and names the first bad one in file order.
void ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const {
    const auto outside = [&](std::int64_t id) { return id < 0 || id >= embeddingRows; };
    const auto range = "' outside 0..<" + std::to_string(embeddingRows);
    for (const auto& [symbol, id] : vocab_) {
        if (outside(id)) throw ChatterboxError::malformedAsset("vocab id " + std::to_string(id) + " for '" + symbol + range);
    }
    for (const auto& token : addedTokens_) {
        if (outside(token.id)) throw ChatterboxError::malformedAsset("added-token id " + std::to_string(token.id) + " for '" + token.content + range);
    }
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    const auto& byteChars = bytesToUnicode();
    std::vector<std::int64_t> ids;
    std::vector<std::string> symbols;
    BpeText::splitAddedTokens(
        text, addedTokens_, false,
        [&](std::string_view segment) {
            const platform::foundation::UTF16Text units(segment);
            for (const auto& match : splitRegex_.matches(units)) {
                symbols.clear();
                // The unsigned cast is needed because char may be signed, and a byte such as 0xC3
                // would then give a negative index.
                for (const char byte : units.substring(match.range())) symbols.push_back(byteChars[static_cast<unsigned char>(byte)]);
                BpeText::mergeByRank(symbols, mergeRank_);
                for (const auto& symbol : symbols) {
                    const auto found = lookup_.find(symbol);
                    if (found != lookup_.end()) ids.push_back(found->second);
                }
            }
        },
        [&](std::int64_t id) { ids.push_back(id); });
    return ids;
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text) { return BpeText::puncNorm(text, replacements, enders); }

}  // namespace sonavox
