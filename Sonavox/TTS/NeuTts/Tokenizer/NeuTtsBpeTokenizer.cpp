/*
 * Loads a vocabulary, merge ranks, added tokens and a split pattern from a JSON file, then uses
 * them to turn text into token ids. Loading gathers the tables in a temporary struct and throws
 * when a required part has the wrong shape, while single unusable entries are passed over.
 * Encoding cuts the text by the pattern, spells each piece in byte characters, merges neighbours
 * by rank and looks up what remains. The spelling has to come before the merging, because the
 * merge ranks and the vocabulary are keyed by that same alphabet.
 */
#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/Tokenizer/BpeText.hpp"
#include "Sonavox/TTS/Shared/BytesToUnicode.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/UTF16Text.hpp"

namespace sonavox {

// Carries the parsed tables from the public constructor to the private one. The pattern is still
// plain text here and is compiled with the members, so faults in the JSON are reported before a
// bad pattern.
struct NeuTtsBpeTokenizer::Contents {
    std::unordered_map<std::string, std::int64_t> vocab;
    std::unordered_map<std::string, std::int64_t> addedTokens;
    std::unordered_map<std::string, std::int64_t> mergeRank;
    std::string splitPattern;
};

namespace {

using Json = nlohmann::json;
using platform::foundation::JSONDecoding::exactInteger;

// The GPT-2 pattern: contractions, letter runs with one leading non-letter, single digits,
// punctuation runs, line breaks and other whitespace.
constexpr std::string_view defaultSplitPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// An empty array passes. One element that is not an object fails the whole list, and the callers
// then ignore the list instead of picking out its good entries.
bool isArrayOfObjects(const Json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& element) { return element.is_object(); });
}

// Gives nothing for another type, or for a pattern without a "Regex" string, so that the caller
// goes on looking.
std::optional<std::string> splitRegex(const Json& pretokenizer) {
    const auto type = pretokenizer.find("type");
    const auto pattern = pretokenizer.find("pattern");
    if (type == pretokenizer.end() || *type != "Split" || pattern == pretokenizer.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

// The pattern of the first "Split" pre-tokenizer: the file's own, then those of its sequence.
std::string extractSplitPattern(const Json& root) {
    const auto pretokenizer = root.find("pre_tokenizer");
    if (pretokenizer != root.end() && pretokenizer->is_object()) {
        if (auto pattern = splitRegex(*pretokenizer)) return *pattern;
        const auto sequence = pretokenizer->find("pretokenizers");
        if (sequence != pretokenizer->end() && isArrayOfObjects(*sequence)) {
            for (const auto& element : *sequence) {
                if (auto pattern = splitRegex(element)) return *pattern;
            }
        }
    }
    // A file without a usable "Split" entry is no error and gets the default pattern.
    return std::string(defaultSplitPattern);
}

// Does not return, so the code after each check may dereference the iterator just tested.
[[noreturn]] void malformed(const std::string& message) { throw NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(message); }

}  // namespace

NeuTtsBpeTokenizer::TokenizerError::TokenizerError(const std::string& message)
    : std::runtime_error("Malformed tokenizer.json: " + message), message_(message) {}

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(const std::string& message) {
    return TokenizerError(message);
}

// The lambda finishes before the members are built, so a file that is refused leaves no
// half-filled tokenizer.
NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL)
    : NeuTtsBpeTokenizer([&] {
          const Json root = Json::parse(platform::foundation::readData(tokenizerJsonURL));
          if (!root.is_object()) malformed("root is not an object");
          const auto model = root.find("model");
          if (model == root.end() || !model->is_object()) malformed("missing model.vocab");
          const auto vocab = model->find("vocab");
          if (vocab == model->end() || !vocab->is_object()) malformed("missing model.vocab");

          Contents contents;
          contents.vocab.reserve(vocab->size());
          for (const auto& [token, value] : vocab->items()) {
              // A token whose value is not an exact integer is left out, and encode later drops it
              // like an unknown symbol.
              if (const auto id = exactInteger(value)) contents.vocab.emplace(token, *id);
          }

          const auto merges = model->find("merges");
          if (merges == model->end() || !merges->is_array()) malformed("missing model.merges");
          contents.mergeRank.reserve(merges->size());
          std::int64_t rank = 0;
          for (const auto& merge : *merges) {
              // A merge is written either as one string, "a b", or as a pair, ["a", "b"]. Both end
              // up under the key "a b", and a repeated merge takes its later rank.
              if (merge.is_string()) {
                  contents.mergeRank.insert_or_assign(merge.get<std::string>(), rank);
              } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                  contents.mergeRank.insert_or_assign(merge[0].get<std::string>() + " " + merge[1].get<std::string>(), rank);
              }
              // Unusable entries count too, so a rank stays the position in the file: if the
              // second of three entries is malformed, the others keep ranks 0 and 2.
              ++rank;
          }

          const auto added = root.find("added_tokens");
          if (added != root.end() && isArrayOfObjects(*added)) {
              for (const auto& entry : *added) {
                  const auto content = entry.find("content");
                  const auto id = entry.find("id");
                  if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
                  // When the same content appears twice, the last id stays.
                  if (const auto number = exactInteger(*id)) contents.addedTokens.insert_or_assign(content->get<std::string>(), *number);
              }
          }

          contents.splitPattern = extractSplitPattern(root);
          return contents;
      }()) {}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(Contents contents)
    : vocab_(std::move(contents.vocab)),
      addedTokens_(std::move(contents.addedTokens)),
      mergeRank_(std::move(contents.mergeRank)),
      splitRegex_(contents.splitPattern) {}

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    const platform::foundation::UTF16Text units(text);
    // Only what the pattern matches is encoded; text between two matches would give no ids.
    // Merging works inside one match, so a token never spans two of them.
    for (const auto& match : splitRegex_.matches(units)) {
        auto symbols = mapBytes(units.substring(match.range()));
        BpeText::mergeByRank(symbols, mergeRank_);
        for (const auto& symbol : symbols) {
            const auto found = vocab_.find(symbol);
            if (found != vocab_.end()) ids.push_back(found->second);
        }
    }
    return ids;
}

// A character of several bytes gives several symbols: "é" is two bytes in UTF-8 and so two
// symbols, which stay apart unless a merge joins them.
std::vector<std::string> NeuTtsBpeTokenizer::mapBytes(std::string_view piece) {
    const auto& byteChars = bytesToUnicode();
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    // The cast matters where char is signed: byte 0xC3 would be -61 there and point before the
    // table.
    for (const char byte : piece) symbols.push_back(byteChars[static_cast<unsigned char>(byte)]);
    return symbols;
}

}  // namespace sonavox
