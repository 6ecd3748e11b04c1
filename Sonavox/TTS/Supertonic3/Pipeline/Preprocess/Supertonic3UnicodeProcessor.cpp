/*
 * Prepares text for a model that takes fixed-width rows of integer ids. A text is cleaned up
 * scalar by scalar, then by whole-string replacements, and wrapped in tags for its language; each
 * resulting scalar is then looked up by its value in a table read from JSON. Encoding needs that
 * table to be loaded first, whereas the clean-up and the mask are static and work without it. Rows
 * are padded to the fixed width, and the mask tells the real positions from the padding.
 */
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace constants = Supertonic3Constants;

// Pictographs, dropped: first and last scalar of each range.
constexpr std::array<std::pair<char32_t, char32_t>, 4> droppedRanges{{
    {0x1F300, 0x1F64F},
    {0x1F680, 0x1FAFF},
    {0x2600, 0x27BF},
    {0x1F1E6, 0x1F1FF},
}};

// One scalar is swapped for one scalar here, so the length doesn't change. Brackets, slashes and
// the like become spaces to keep the words around them apart: "a/b" turns into "a b".
constexpr std::array<std::pair<char32_t, char32_t>, 17> symbolReplacements{{
    {U'\u2013', U'-'}, {U'\u2011', U'-'}, {U'\u2014', U'-'}, {U'_', U' '},       {U'\u201C', U'"'},
    {U'\u201D', U'"'}, {U'\u2018', U'\''}, {U'\u2019', U'\''}, {U'\u00B4', U'\''}, {U'`', U'\''},
    {U'[', U' '},      {U']', U' '},       {U'|', U' '},       {U'/', U' '},       {U'#', U' '},
    {U'\u2192', U' '}, {U'\u2190', U' '},
}};

// These vanish without leaving a space, so "a\b" becomes "ab".
constexpr std::array<char32_t, 5> decorativeSymbols{U'\u2665', U'\u2606', U'\u2661', U'\u00A9', U'\\'};

// Applied in this order to the whole text. The abbreviations match only with their comma, and
// surplus spaces from the padding are collapsed later: "x @ y" ends up as "x at y".
constexpr std::array<std::pair<std::u32string_view, std::u32string_view>, 3> expressionReplacements{{
    {U"@", U" at "},
    {U"e.g.,", U"for example, "},
    {U"i.e.,", U"that is, "},
}};

// A space before one of these marks is removed, mark by mark in this order.
constexpr std::array<char32_t, 7> marksWithoutSpaceBefore{U',', U'.', U'!', U'?', U';', U':', U'\''};

// A doubled mark becomes one, repeated until none is left.
constexpr std::array<char32_t, 3> undoubledMarks{U'"', U'\'', U'`'};

// After these no full stop is added.
constexpr std::array<char32_t, 24> closingMarks{
    U'.',      U'!',      U'?',      U';',      U':',      U',',      U'\'',     U'"',
    U'\u201C', U'\u201D', U'\u2018', U'\u2019', U')',      U']',      U'}',      U'\u2026',
    U'\u3002', U'\u300D', U'\u300F', U'\u3011', U'\u3009', U'\u300B', U'\u203A', U'\u00BB',
};

const platform::foundation::RegularExpression& whitespaceRun() {
    static const platform::foundation::RegularExpression expression(R"(\s+)");
    return expression;
}

bool contains(std::u32string_view text, std::u32string_view pattern) {
    return text.find(pattern) != std::u32string_view::npos;
}

// Every occurrence of `from` replaced by `to`, left to right without overlaps.
std::u32string replacingOccurrences(std::u32string_view text, std::u32string_view from, std::u32string_view to) {
    std::u32string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (auto found = text.find(from); found != std::u32string_view::npos; found = text.find(from, start)) {
        result.append(text.substr(start, found - start));
        result.append(to);
        start = found + from.size();
    }
    result.append(text.substr(start));
    return result;
}

// Both ends of a range are included.
bool isDropped(char32_t scalar) {
    return std::ranges::any_of(droppedRanges,
                               [scalar](const auto& range) { return scalar >= range.first && scalar <= range.second; });
}

bool isAvailable(std::string_view language) {
    return std::ranges::find(constants::availableLanguages, language) != constants::availableLanguages.end();
}

}  // namespace

Supertonic3UnicodeProcessor Supertonic3UnicodeProcessor::load(const std::filesystem::path& indexerFile) {
    namespace decoding = platform::foundation::JSONDecoding;
    try {
        const auto document = nlohmann::json::parse(platform::foundation::readData(indexerFile));
        Supertonic3UnicodeProcessor processor;
        processor.indexer.reserve(decoding::decodeArray(document).size());
        // Order matters: encode uses a scalar's value as the position in this list, so an entry
        // skipped or added would shift all ids after it.
        for (const auto& entry : document) processor.indexer.push_back(decoding::decodeInteger(entry));
        return processor;
    } catch (const std::exception& error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
}

// The order of the steps matters. Compatibility decomposition comes first, so the tables below see
// decomposed scalars, and an accented letter such as U+00E9 turns into two scalars, both of which
// count towards the encoder's limit. Curly quotes are made straight before doubled marks are
// reduced, and the tags are added last.
std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    const auto decomposed = platform::foundation::unicodeScalars(platform::foundation::nfkd(text));
    std::u32string scalars;
    scalars.reserve(decomposed.size());
    for (char32_t scalar : decomposed) {
        if (isDropped(scalar)) continue;
        const auto replacement = std::ranges::find(symbolReplacements, scalar, &std::pair<char32_t, char32_t>::first);
        if (replacement != symbolReplacements.end()) scalar = replacement->second;
        if (std::ranges::find(decorativeSymbols, scalar) != decorativeSymbols.end()) continue;
        scalars.push_back(scalar);
    }
    for (const auto& [from, to] : expressionReplacements) {
        if (contains(scalars, from)) scalars = replacingOccurrences(scalars, from, to);
    }
    for (const char32_t mark : marksWithoutSpaceBefore) {
        const char32_t spaced[] = {U' ', mark};
        if (contains(scalars, {spaced, 2})) scalars = replacingOccurrences(scalars, {spaced, 2}, {&mark, 1});
    }
    // One pass only halves a run, hence the loop: five quotes shrink to three, then two, then one.
    // Each pass shortens the text, so it ends. An adjacent pair of curly double quotes is reduced
    // too, as both are straight by now.
    for (const char32_t mark : undoubledMarks) {
        const char32_t doubled[] = {mark, mark};
        while (contains(scalars, {doubled, 2})) scalars = replacingOccurrences(scalars, {doubled, 2}, {&mark, 1});
    }
    // Newlines and tabs also become single spaces here. Trimming has to come before the check of
    // the last scalar, which would otherwise see a space and add a full stop after it.
    auto normalized = platform::foundation::trimmingWhitespaceAndNewlines(
        whitespaceRun().replacingMatches(platform::foundation::utf8(scalars), " "));
    if (!normalized.empty()) {
        // The last scalar is compared, not the last byte, because marks such as U+3002 take
        // several bytes in UTF-8. A blank text gets no full stop.
        const auto last = platform::foundation::unicodeScalars(normalized).back();
        if (std::ranges::find(closingMarks, last) == closingMarks.end()) normalized += '.';
    }
    const std::string code(lang);
    // Framing comes after the clean-up because the slash of the closing tag would otherwise be
    // replaced by a space. "Hello" with "en" gives "<en>Hello.</en>".
    return "<" + code + ">" + normalized + "</" + code + ">";
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                         const std::vector<std::string>& languages) const {
    if (texts.size() != languages.size()) {
        throw Supertonic3Error::invalidTensorShape("encode", std::to_string(texts.size()) + " languages",
                                                   std::to_string(languages.size()));
    }
    Encoded encoded;
    std::vector<std::int64_t> lengths;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        if (!isAvailable(languages[index])) throw Supertonic3Error::unsupportedLanguage(languages[index]);
        const auto scalars = platform::foundation::unicodeScalars(preprocess(texts[index], languages[index]));
        // The count includes the tags and any added full stop: "Hi" with "en" becomes
        // "<en>Hi.</en>", which is 4 + 3 + 5 = 12 scalars.
        const auto length = static_cast<std::int64_t>(scalars.size());
        // This check also keeps the writes to row[position] below within the fixed width. One text
        // that is too long fails the whole call, and no partial result is returned.
        if (length > constants::textTFixed) throw Supertonic3Error::textTooLong(length, constants::textTFixed);
        // Positions past the text keep id 0; only the mask tells them from a real id of 0.
        std::vector<std::int64_t> row(constants::textTFixed, 0);
        for (std::size_t position = 0; position < scalars.size(); ++position) {
            const auto value = static_cast<std::size_t>(scalars[position]);
            row[position] = value < indexer.size() ? indexer[value] : -1;
        }
        encoded.ids.push_back(std::move(row));
        lengths.push_back(length);
    }
    // The lengths were gathered in step with the id rows, so mask entry i belongs to id row i.
    encoded.mask = mask(lengths, constants::textTFixed);
    return encoded;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths,
                                                                               std::int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> rows;
    rows.reserve(lengths.size());
    for (const auto length : lengths) {
        std::vector<float> row(static_cast<std::size_t>(maxLen), 0.0F);
        // Clamping keeps the fill inside the row for lengths that are negative or above maxLen.
        // With maxLen 5, a length of 3 gives 1 1 1 0 0 and a length of 9 gives five ones.
        std::fill_n(row.begin(), std::clamp<std::int64_t>(length, 0, maxLen), 1.0F);
        // The inner braces add the middle dimension of size 1.
        rows.push_back({std::move(row)});
    }
    return rows;
}

}  // namespace sonavox
