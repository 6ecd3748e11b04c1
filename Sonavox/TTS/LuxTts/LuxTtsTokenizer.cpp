/*
 * Parses a tab-separated vocabulary into a hash map once, in the constructor, and afterwards only
 * looks ids up in it. Loading is all or nothing: an unreadable file, a bad line, a repeated token
 * or a missing pad entry throws, so no half-filled tokenizer exists. One lookup splits a string
 * into Unicode scalars and reports the unknown ones; the other takes ready-made tokens whole.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsTokenizer.hpp"

#include <limits>
#include <optional>
#include <set>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

const AppLogger& logger() {
    // Built on first use; C++ makes this initialisation thread-safe, which matters because
    // tokenIds may run on several threads.
    static const AppLogger instance("LuxTtsTokenizer");
    return instance;
}

// The id of an entry line; nothing when the line has no tab or its id is not a whole decimal that
// fits the model's 32-bit input.
std::optional<std::int64_t> entryId(std::string_view line, std::string_view& token) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    // A view into the caller's line, set even when the id is then rejected. The token may be
    // empty.
    token = line.substr(0, tab);
    const auto id = platform::foundation::parseInteger(line.substr(tab + 1));
    // 2147483647 is accepted, 2147483648 is not, although ids are held in 64 bits.
    if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return id;
}

}  // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFileURL) {
    std::string text;
    try {
        text = platform::foundation::readUTF8Text(tokensFileURL);
    } catch (const platform::foundation::CocoaError& error) {
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": " + error.what());
    }
    const std::string_view content(text);
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\n', start);
        // A last line without a newline ends at the end of the text. For "a\t1\nb\t2" (7 bytes)
        // the lines are bytes 0 to 2 and 4 to 6; start then becomes 8 and the loop stops.
        if (end == std::string_view::npos) end = content.size();
        const auto line = content.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::string_view token;
        const auto id = entryId(line, token);
        if (!id) throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        // The key is a std::string copied from the view, so the map outlives the local text.
        // emplace keeps the first entry and reports false for a repeat.
        if (!tokenToId_.emplace(token, *id).second) {
            throw LuxTtsError::tokenizerFailed("duplicate token: " + std::string(token));
        }
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end()) throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    const auto scalars = platform::foundation::unicodeScalars(phonemes);
    std::vector<std::int64_t> ids;
    ids.reserve(scalars.size());
    // Being a set, it names each unknown scalar once, in code point order rather than input order.
    std::set<char32_t> skipped;
    std::string symbol;
    for (const char32_t scalar : scalars) {
        // Keys are UTF-8 strings, so each scalar is encoded back before the lookup. A vocabulary
        // token of several scalars can therefore match only through the other overload.
        symbol = platform::foundation::utf8(std::u32string_view(&scalar, 1));
        const auto found = tokenToId_.find(symbol);
        if (found != tokenToId_.end()) {
            ids.push_back(found->second);
        } else {
            skipped.insert(scalar);
        }
    }
    if (!skipped.empty()) {
        std::string message = "Skipped OOV phoneme tokens:";
        for (const char32_t scalar : skipped) message += " " + platform::foundation::utf8(std::u32string_view(&scalar, 1));
        logger().warning(message);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(const std::vector<std::string>& tokens) const {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) {
        // The result may be shorter than the input, so positions need not line up.
        const auto found = tokenToId_.find(token);
        if (found != tokenToId_.end()) ids.push_back(found->second);
    }
    return ids;
}

}  // namespace sonavox
