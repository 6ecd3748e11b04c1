/*
 * Reads a custom vocabulary from a JSON document or from a plain text list and turns it into a
 * context ready for use. `loadVocabularyFile` picks the format from the first visible character.
 * Both loaders strip a byte-order mark, clean each term and its aliases with the same helper, drop
 * what ends up empty and fill in missing settings from the shared defaults. Only the JSON loader
 * logs what it finds odd.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/TextSplitting.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The file's bytes without a leading UTF-8 byte-order mark.
std::string readWithoutByteOrderMark(const std::filesystem::path& file) {
    auto contents = ParakeetVocabulary::readFile(file);
    // Left in place, the mark would hide an opening brace from `loadVocabularyFile` and a leading
    // "#" from the text loader.
    if (contents.starts_with(byteOrderMark)) contents.erase(0, byteOrderMark.size());
    return contents;
}

bool containsScalar(const std::string& text, bool (*predicate)(char32_t)) {
    for (const char32_t scalar : foundation::unicodeScalars(text)) {
        if (predicate(scalar)) return true;
    }
    return false;
}

// Digits are not in this set, so a term such as "B2" gets both the warning about numbers and the
// one about unusual characters.
bool isAllowedInTerm(char32_t scalar) {
    return foundation::isLetterOrMark(scalar) || foundation::isWhitespace(scalar) || scalar == U'-' || scalar == U'\'';
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// `sanitizedAliases` drops them later.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t position; (position = text.find(separator, start)) != std::string::npos; start = position + 1) {
        pieces.push_back(text.substr(start, position - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) text += (i == 0 ? "" : separator) + pieces[i];
    return text;
}

struct Sanitized {
    std::string sanitized;
    std::vector<std::string> warnings;
};

// Strips line breaks and white space other than plain spaces from a text holding control
// characters, and names what else looks wrong with it.
Sanitized sanitizeVocabularyTerm(const std::string& term) {
    Sanitized result{term, {}};
    // Cleaning happens only in this branch; the checks after it add warnings but leave the text
    // alone.
    if (containsScalar(term, foundation::isControl)) {
        result.warnings.emplace_back("contains control characters");
        result.sanitized.clear();
        // Works on whole user-visible characters judged by their first scalar, so a carriage
        // return with its line feed goes as one. Nothing is put in place of what is dropped: a tab
        // between "a" and "b" leaves "ab".
        for (const auto& character : foundation::graphemeClusters(term)) {
            const auto scalars = foundation::unicodeScalars(character);
            const char32_t first = scalars.empty() ? 0 : scalars.front();
            if (foundation::isNewline(first)) continue;
            if (u_isUWhiteSpace(static_cast<UChar32>(first)) && character != " ") continue;
            result.sanitized += character;
        }
    }
    // Compares by canonical equivalence, so a mere difference between composed and decomposed
    // forms does not count as a diacritic.
    if (!foundation::isCanonicallyEquivalent(foundation::foldingDiacritics(result.sanitized), result.sanitized)) {
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    }
    if (containsScalar(result.sanitized, foundation::isDecimalDigit)) result.warnings.emplace_back("contains numbers");
    if (containsScalar(result.sanitized, [](char32_t scalar) { return !isAllowedInTerm(scalar); })) {
        result.warnings.emplace_back("contains unusual characters");
    }
    return result;
}

// The aliases that are not empty once sanitised; none at all when no alias is left.
std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    std::optional<std::vector<std::string>> kept;
    for (const auto& alias : aliases) {
        // Only the cleaned text is used; warnings about aliases are not passed on.
        auto sanitized = sanitizeVocabularyTerm(alias).sanitized;
        if (sanitized.empty()) continue;
        if (!kept) kept.emplace();
        kept->push_back(std::move(sanitized));
    }
    return kept;
}

}  // namespace

CustomVocabularyContext CustomVocabularyContext::load(const std::filesystem::path& from) {
    const AppLogger logger("CustomVocabulary");
    const auto config = CustomVocabularyConfig::fromJSON(nlohmann::json::parse(readWithoutByteOrderMark(from)));

    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : config.terms) {
        const auto [text, warnings] = sanitizeVocabularyTerm(term.text());
        if (!warnings.empty()) logger.warning("Term '" + term.text() + "': " + joined(warnings, ", "));
        // Warnings alone do not reject a term; only an empty text does. The message shows the
        // original, since the cleaned one has nothing left to show.
        if (text.empty()) {
            logger.warning("Term '" + term.text() + "' is empty after sanitization, skipping");
            continue;
        }
        // A missing alias list is passed as an empty one, and both come back from
        // `sanitizedAliases` as no aliases.
        terms.emplace_back(text, term.weight(), sanitizedAliases(term.aliases().value_or(std::vector<std::string>{})),
                           term.tokenIds(), term.ctcTokenIds(),
                           term.minSimilarity());
    }
    // Each setting falls back on its own, so a document may set some keys and leave out the rest.
    return {std::move(terms),
            config.alpha.value_or(ContextBiasingConstants::defaultAlpha),
            config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore),
            config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity),
            config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence),
            config.minTermLength.value_or(3)};
}

// Reads one term per line, optionally followed by a colon and comma-separated aliases. Blank lines
// and lines starting with "#" are skipped.
CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& from) {
    const auto text = readWithoutByteOrderMark(from);
    // Checked before any splitting, so a file in another encoding is refused as a whole.
    if (!foundation::isValidUTF8(text)) {
        throw foundation::CocoaError(foundation::CocoaError::Code::fileReadInapplicableStringEncoding, from,
                                     "The file \u201C" + from.filename().string() +
                                         "\u201D couldn\u2019t be opened using text encoding Unicode (UTF-8).");
    }
    std::vector<CustomVocabularyTerm> terms;
    for (const auto rawLine : foundation::lines(text)) {
        const auto line = foundation::trimmingWhitespaceAndNewlines(rawLine);
        if (line.empty() || line.starts_with('#')) continue;
        const auto colon = line.find(':');
        // Only the first colon separates. Without one, `colon` is `npos` and the whole line is the
        // term. "Foo: fu, phoo" gives the term "Foo" with the aliases "fu" and "phoo".
        const auto term = sanitizeVocabularyTerm(foundation::trimmingWhitespace(line.substr(0, colon))).sanitized;
        // A line such as ": fu" has no term, so its aliases are dropped with it.
        if (term.empty()) continue;
        std::vector<std::string> aliases;
        if (colon != std::string::npos) {
            for (const auto& piece : split(line.substr(colon + 1), ',')) aliases.push_back(foundation::trimmingWhitespace(piece));
        }
        // This format has no place for a weight, so every term gets the same one.
        terms.emplace_back(term, 10.0f, sanitizedAliases(aliases));
    }
    return {std::move(terms), ContextBiasingConstants::defaultAlpha, ContextBiasingConstants::defaultMinVocabCtcScore,
            ContextBiasingConstants::defaultMinSimilarity, ContextBiasingConstants::defaultMinCombinedConfidence, 3};
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& at) {
    const auto bytes = readWithoutByteOrderMark(at);
    // Skips the white space JSON allows before a document. A blank file finds nothing and goes to
    // the text loader, which returns no terms, where the JSON parser would throw.
    const auto first = bytes.find_first_not_of(" \t\n\r");
    // The choice rests on this one character, so a text list whose first line begins with a brace
    // is parsed as JSON. The chosen loader reads the file again from its path.
    if (first != std::string::npos && bytes[first] == '{') return load(at);
    return loadFromSimpleFormat(at);
}

}  // namespace sonavox
