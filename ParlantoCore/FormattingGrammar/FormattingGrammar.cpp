#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/LocalFormatter/SectionWords.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/LinkDetector.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/TextSplitting.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UTF16Text.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

constexpr size_t grammarMaximumAtoms = 256;
constexpr std::string_view notPinnable = "Der Abschnitt lässt sich nicht sicher auf seinen Wortlaut begrenzen";

bool isEdgePunctuation(char32_t scalar) {
    static constexpr std::u32string_view edge = U".,!?;:()[]{}\"„“”";
    return edge.find(scalar) != std::u32string_view::npos;
}

// The quotation marks in a run of edge punctuation, in order.
std::string quotationMarks(std::string_view punctuation) {
    static constexpr std::array<std::string_view, 4> marks{"\"", "„", "“", "”"};
    std::string found;
    while (!punctuation.empty()) {
        const auto mark = std::find_if(marks.begin(), marks.end(), [&](auto mark) { return punctuation.starts_with(mark); });
        const size_t length = mark == marks.end() ? 1 : mark->size();
        if (mark != marks.end()) found += *mark;
        punctuation.remove_prefix(length);
    }
    return found;
}

bool isLinkEdgePunctuation(char32_t scalar) {
    static constexpr std::u32string_view edge = U".,!?;:";
    return edge.find(scalar) != std::u32string_view::npos;
}

bool hasScalar(std::string_view text, bool (*test)(char32_t)) {
    const auto scalars = platform::foundation::unicodeScalars(text);
    return std::any_of(scalars.begin(), scalars.end(), test);
}

bool isNumber(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_N_MASK) != 0; }
bool isLetter(char32_t scalar) { return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0; }
bool isControl(char32_t scalar) { return u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](auto part) { return contains(text, part); });
}

// The last non-empty piece of the text split at periods.
std::string_view lastDotPiece(std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    const size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

using platform::foundation::RegularExpression;
using platform::foundation::UTF16Text;

bool isDomain(std::string_view word) {
    static const RegularExpression pattern("^[a-z0-9-]+(?:\\.[a-z0-9-]+)*\\.[a-z]{2,6}$");
    return pattern.isMatch(word);
}

// Whether the link detector finds exactly one link spanning the whole lower-cased word.
bool isWholeLink(std::string_view word) {
    const auto& detector = platform::foundation::LinkDetector::shared();
    if (!detector) return false;
    const UTF16Text lowered(platform::foundation::lowercased(word));
    const auto links = detector->linkRanges(lowered);
    return std::any_of(links.begin(), links.end(),
                       [&](const auto& link) { return link.location == 0 && link.length == lowered.length(); });
}

// Tokens that are links, addresses, numbers, paths or file names keep their punctuation.
bool keepsPunctuation(std::string_view token) {
    static constexpr std::array<std::string_view, 12> fileExtensions{
        "swift", "md", "json", "txt", "csv", "pdf", "html", "js", "ts", "py", "app", "sqlite"};
    const auto trimmed = platform::foundation::trimming(token, isEdgePunctuation);
    const auto lowered = platform::foundation::lowercased(trimmed);
    const auto extension = platform::foundation::lowercased(lastDotPiece(trimmed));
    return contains(trimmed, "://") || lowered.starts_with("www.") || contains(trimmed, "@") ||
           hasScalar(trimmed, isNumber) || containsAny(trimmed, {"/", "\\", "=", "_", "\""}) ||
           std::find(fileExtensions.begin(), fileExtensions.end(), extension) != fileExtensions.end() ||
           isDomain(trimmed) || (contains(trimmed, ".") && isWholeLink(trimmed));
}

// What may stand between two words that no comma rule joins.
constexpr std::array<std::string_view, 14> gapSeparators{
    " ", ", ", "; ", ": ", ". ", "! ", "? ", "\n", "\n\n", ".\n\n", "!\n\n", "?\n\n", "\n- ", "\n\n- "};

std::string escaped(std::string_view terminal) {
    std::string result;
    for (char c : terminal) {
        switch (c) {
            case '\\': result += "\\\\"; break;
            case '"': result += "\\\""; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            default: result += c;
        }
    }
    return result;
}

std::string quotedAlternatives(const std::vector<std::string>& alternatives) {
    std::string rule;
    for (const auto& alternative : alternatives) {
        if (!rule.empty()) rule += " | ";
        rule += '"' + escaped(alternative) + '"';
    }
    return rule;
}

// The casings a word may take: as dictated, lower-cased, capitalised; only those that are the same
// letters as the word.
std::vector<std::string> casings(const std::string& word) {
    using namespace platform::foundation;
    const bool literal = containsAny(word, {"://", "@", ".", "\\", "\""}) || lowercased(word).starts_with("www.") ||
                         hasScalar(word, isNumber) || !hasScalar(word, isLetter);
    if (literal) return {word};
    const auto first = firstGraphemeCluster(word);
    const auto rest = std::string_view(word).substr(first.size());
    const std::string candidates[] = {word, lowercased(word), uppercased(first) + std::string(rest),
                                      uppercased(first) + lowercased(rest)};
    const auto key = nfc(lowercased(word));
    std::vector<std::string> kept;
    for (const auto& candidate : candidates) {
        if (nfc(lowercased(candidate)) == key && std::find(kept.begin(), kept.end(), candidate) == kept.end())
            kept.push_back(candidate);
    }
    return kept;
}

// Whether a pinned word stays a character sequence of its own beside any separator: one that opens
// with a combining mark (in the section perhaps after a tab, which keeps it apart) would join the
// space before it, and one that closes with a prepended mark the space after it, and the answer's
// words would then differ from the section's.
bool standsApart(const std::string& word) {
    const auto characters = platform::foundation::graphemeClusters(" " + word + " ");
    return characters.front() == " " && characters.back() == " ";
}

// The atom of one piece of a normalised section: a whole markdown link, or the piece without its
// edge punctuation.
std::string atomOf(std::string_view piece) {
    static const RegularExpression markdownLink("^\\[[^\\]\\r\\n]+\\]\\(\\S+\\)$");
    auto link = platform::foundation::trimming(piece, isLinkEdgePunctuation);
    if (contains(link, "://") && markdownLink.isMatch(link)) return link;
    return platform::foundation::trimming(piece, isEdgePunctuation);
}

}  // namespace

std::string FormattingGrammar::normalizeSpacing(std::string_view text) {
    static const RegularExpression tokens("\\S+");
    // Only look-arounds beside the punctuation run: a space after the match puts one after the run.
    static const RegularExpression gluedPunctuation(
        "(?<=[\\p{L}\\p{M}])(?:([.!?,;:]+)(?=[\\p{Lu}])|([!?,;:]+)(?=[\\p{L}\\p{M}]))");
    // Offsets below are those of the repaired text, so the result is built from it throughout.
    const UTF16Text source(text);
    std::string result = source.utf8();
    const auto found = tokens.matches(source);
    for (auto match = found.rbegin(); match != found.rend(); ++match) {
        const auto token = source.substring(match->range());
        if (keepsPunctuation(token)) continue;
        const UTF16Text tokenText(token);
        std::string spaced = token;
        const auto glued = gluedPunctuation.matches(tokenText);
        for (auto run = glued.rbegin(); run != glued.rend(); ++run) spaced.insert(tokenText.utf8Offset(run->range().end()), " ");
        const size_t start = source.utf8Offset(match->range().location);
        result.replace(start, source.utf8Offset(match->range().end()) - start, spaced);
    }
    return result;
}

std::vector<std::string> FormattingGrammar::atoms(std::string_view text, size_t maximumAtoms) {
    const auto normalized = normalizeSpacing(text);
    std::vector<std::string> found;
    for (auto piece : platform::foundation::splitAtWhitespace(normalized)) {
        if (auto atom = atomOf(piece); !atom.empty()) found.push_back(std::move(atom));
    }
    const bool unsafe = std::any_of(found.begin(), found.end(), [](const auto& atom) { return hasScalar(atom, isControl); });
    if (found.empty() || found.size() > maximumAtoms || unsafe) throw VoiceError::message(std::string(notPinnable));
    return found;
}

std::vector<FormattingGrammar::Slot> FormattingGrammar::wording(std::string_view text, const std::vector<std::string>& vocabulary) {
    using platform::foundation::lowercased;
    static constexpr std::array<std::string_view, 8> commaWords{"was", "welcher", "welche", "welches",
                                                                "welchen", "welchem", "indem", "dass"};
    static constexpr std::array<std::string_view, 5> fillers{"äh", "ähm", "uh", "erm", "hmm"};

    const auto allAtoms = atoms(text, grammarMaximumAtoms);

    // Per atom: whether a comma goes before it, and the quotation marks at the edges of its piece.
    // The model writes the marks with the word, so that the section's quotes come out where they
    // were; a piece of nothing but punctuation gives its marks to the next word, or at the end to
    // the last one.
    struct Edges {
        bool comma = false;
        std::string leading;
        std::string trailing;
    };
    std::vector<Edges> edges;
    std::string pendingQuotes;
    std::string_view previous;
    const auto normalized = normalizeSpacing(text);
    for (auto piece : platform::foundation::splitAtWhitespace(normalized)) {
        const auto atom = atomOf(piece);
        if (atom.empty()) {
            pendingQuotes += quotationMarks(piece);
        } else {
            const size_t start = piece.find(atom);
            edges.push_back({.comma = previous.ends_with(",") &&
                                      std::find(commaWords.begin(), commaWords.end(), lowercased(atom)) != commaWords.end(),
                             .leading = pendingQuotes + quotationMarks(piece.substr(0, start)),
                             .trailing = quotationMarks(piece.substr(start + atom.size()))});
            pendingQuotes.clear();
        }
        previous = piece;
    }
    edges.back().trailing += pendingQuotes;

    // Fillers go unless the vocabulary holds them, and only while most of the words remain.
    const auto loweredVocabulary = [&] {
        std::vector<std::string> lowered;
        for (const auto& entry : vocabulary) lowered.push_back(lowercased(entry));
        return lowered;
    }();
    // A filler in quotation marks stays with them.
    auto isDroppedFiller = [&](size_t index) {
        const auto lowered = lowercased(allAtoms[index]);
        if (std::find(fillers.begin(), fillers.end(), lowered) == fillers.end()) return false;
        if (!edges[index].leading.empty() || !edges[index].trailing.empty()) return false;
        return std::none_of(loweredVocabulary.begin(), loweredVocabulary.end(),
                            [&](const auto& entry) { return contains(entry, lowered); });
    };
    std::vector<size_t> positions;
    for (size_t i = 0; i < allAtoms.size(); ++i) {
        if (!isDroppedFiller(i)) positions.push_back(i);
    }
    // Counted in words as the check of the answer counts them: an atom can hold no word (a lone
    // symbol) or several ("E-Mail"), so counting atoms would let the grammar drop fillers the
    // check then misses.
    const auto wordsIn = [&](size_t index) { return sectionWords(allAtoms[index]).size(); };
    size_t count = 0;
    for (size_t i = 0; i < allAtoms.size(); ++i) count += wordsIn(i);
    size_t kept = 0;
    for (const size_t i : positions) kept += wordsIn(i);
    if (kept < (7 * count > 9 ? 7 * count / 10 : 1)) {
        positions.clear();
        for (size_t i = 0; i < allAtoms.size(); ++i) positions.push_back(i);
    }

    std::vector<Slot> found{{"prefix", {"", "- "}}};
    for (size_t i = 0; i < positions.size(); ++i) {
        const size_t atom = positions[i];
        if (i > 0) found.push_back(edges[atom].comma ? Slot{"comma", {", "}} : Slot{"gap", {gapSeparators.begin(), gapSeparators.end()}});
        if (!standsApart(edges[atom].leading + allAtoms[atom] + edges[atom].trailing)) {
            throw VoiceError::message(std::string(notPinnable));
        }
        auto alternatives = casings(allAtoms[atom]);
        for (auto& alternative : alternatives) alternative = edges[atom].leading + alternative + edges[atom].trailing;
        found.push_back({"w" + std::to_string(i), std::move(alternatives)});
    }
    found.push_back({"suffix", {"", ".", "!", "?"}});
    return found;
}

std::string FormattingGrammar::make(std::string_view text, const std::vector<std::string>& vocabulary) {
    const auto pinned = wording(text, vocabulary);
    std::string root = "root ::=";
    for (const auto& slot : pinned) root += " " + slot.name;
    std::vector<std::string> lines{
        root,
        "prefix ::= \"\" | \"- \"",
        "comma ::= \", \"",
        "gap ::= " + quotedAlternatives({gapSeparators.begin(), gapSeparators.end()}),
        "suffix ::= \"\" | \".\" | \"!\" | \"?\"",
    };
    for (const auto& slot : pinned) {
        if (slot.name.starts_with("w")) lines.push_back(slot.name + " ::= " + quotedAlternatives(slot.alternatives));
    }
    std::string grammar;
    for (const auto& line : lines) {
        if (!grammar.empty()) grammar += '\n';
        grammar += line;
    }
    return grammar;
}

}  // namespace parlanto::core
