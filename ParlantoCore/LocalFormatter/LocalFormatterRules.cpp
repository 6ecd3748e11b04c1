// The formatting rules shared by every formatter and the pipeline; no model involved.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "ParlantoCore/LocalFormatter/SectionWords.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/RegularExpression.hpp"
#include "platform/Foundation/UTF16Text.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "platform/NaturalLanguage/NLTagger.hpp"
#include "platform/NaturalLanguage/NLTokenizer.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::lowercased;
using platform::naturallanguage::NLLanguage;
using platform::naturallanguage::NLTag;
using platform::naturallanguage::NLTagger;
using platform::naturallanguage::NLTagScheme;

constexpr size_t contextCharacters = 1200;

template <size_t N>
bool isAmong(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 9> modelFillers{"äh", "ähm", "öh", "ehm", "uh", "um", "erm", "hmm", "mhm"};
constexpr std::array<std::string_view, 5> validationFillers{"äh", "ähm", "uh", "erm", "hmm"};
constexpr std::array<std::string_view, 57> functionWords{
    "das",   "dass",    "du",      "dir",     "dich",    "dein",   "deine", "deinen", "deiner", "deinem",
    "deines", "einige", "einigen", "einiger", "einigem", "einiges", "mit",  "ohne",   "und",    "oder",
    "aber",  "für",     "von",     "zu",      "in",      "auf",    "an",    "aus",    "bei",    "als",
    "wenn",  "weil",    "ob",      "denn",    "auch",    "noch",   "nur",   "so",     "wie",    "es",
    "ist",   "sind",    "war",     "wird",    "werden",  "ich",    "wir",   "ihr",    "sie",    "er",
    "man",   "etwas",   "diese",   "dieser",  "diesem",  "diesen", "dieses"};

bool startsUpperCaseOrNumber(std::string_view text) {
    const auto scalars = platform::foundation::unicodeScalars(platform::foundation::firstGraphemeCluster(text));
    if (scalars.empty()) return false;
    const auto first = static_cast<UChar32>(scalars.front());
    return u_isUUppercase(first) || (U_GET_GC_MASK(first) & U_GC_N_MASK) != 0;
}

size_t sentenceCount(std::string_view text) {
    using platform::naturallanguage::NLTokenizer;
    return NLTokenizer(NLTokenizer::Unit::sentence).tokens(text).size();
}

bool isLowerCaseClass(NLTag tag) {
    switch (tag) {
        case NLTag::verb:
        case NLTag::adjective:
        case NLTag::adverb:
        case NLTag::pronoun:
        case NLTag::determiner:
        case NLTag::particle:
        case NLTag::preposition:
        case NLTag::conjunction: return true;
        default: return false;
    }
}

std::vector<std::string> withoutValidationFillers(std::vector<std::string> words) {
    std::erase_if(words, [](const auto& word) { return isAmong(validationFillers, word); });
    return words;
}

std::u32string quoteSequence(std::string_view text) {
    static constexpr std::u32string_view quotes = U"\"„“”«»";
    std::u32string sequence;
    for (char32_t scalar : platform::foundation::unicodeScalars(text)) {
        if (quotes.find(scalar) != std::u32string_view::npos) sequence += scalar;
    }
    return sequence;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return !part.empty() && lowercased(text).find(lowercased(part)) != std::string::npos;
}

[[noreturn]] void reject(const char* message) { throw VoiceError::message(message); }

// Control characters other than the line break, line and paragraph separators, and format
// characters (bidi overrides, zero-width characters) and blanks that pass for spaces (the Braille
// blank, the ideographic space) that the dictation did not hold: pasted into a terminal or shown
// in a window they act on what surrounds them or hide what follows instead of reading as text. A
// line separator breaks the line where no line feed shows, so the dictation cannot vouch for it.
bool holdsForeignCharacters(std::string_view output, std::string_view original) {
    const auto originalScalars = platform::foundation::unicodeScalars(original);
    for (const char32_t scalar : platform::foundation::unicodeScalars(output)) {
        const auto type = u_charType(static_cast<UChar32>(scalar));
        if ((type == U_CONTROL_CHAR && scalar != U'\n') || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
            return true;
        const bool foreign = type == U_FORMAT_CHAR || scalar == U'\u2800' || scalar == U'\u3000';
        if (foreign && originalScalars.find(scalar) == std::u32string::npos) return true;
    }
    return false;
}

// The most line breaks in a row, with only spaces of any width and tabs between them.
size_t longestLineBreakRun(std::string_view text) {
    size_t longest = 0;
    size_t run = 0;
    for (const char32_t scalar : platform::foundation::unicodeScalars(text)) {
        if (scalar == U'\n') longest = std::max(longest, ++run);
        else if (!platform::foundation::isWhitespace(scalar)) run = 0;
    }
    return longest;
}

// More than one blank line in a row where the dictation had none such: a formatter adds single
// line breaks and paragraph breaks, nothing else.
bool pilesUpBlankLines(std::string_view output, std::string_view original) {
    return longestLineBreakRun(output) > std::max<size_t>(2, longestLineBreakRun(original));
}

std::optional<char32_t> singleScalar(const SectionPiece& piece) {
    const auto scalars = platform::foundation::unicodeScalars(piece.text);
    if (piece.isWord || scalars.size() != 1) return std::nullopt;
    return scalars.front();
}

// What ordinary writing puts between words, and what a formatter may therefore add anywhere:
// whitespace, the marks of the local grammar (its separators, the list dash, the final marks),
// dashes, the ellipsis, list bullets, brackets and quotation marks. Braces are left out: a shell
// groups and expands with them.
bool isOrdinaryMark(const SectionPiece& piece) {
    const auto scalar = singleScalar(piece);
    if (!scalar) return false;
    if (*scalar == U'\n' || platform::foundation::isWhitespace(*scalar)) return true;
    if (std::u32string_view(U",;:.!?-\u2026\u2022\u2023\u2043'\"").find(*scalar) != std::u32string_view::npos) return true;
    if (*scalar == U'{' || *scalar == U'}') return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(*scalar)) &
            (U_GC_PD_MASK | U_GC_PS_MASK | U_GC_PE_MASK | U_GC_PI_MASK | U_GC_PF_MASK)) != 0;
}

// Whitespace, or a mark that closes what stands before it.
bool isSpaceOrClosingMark(const SectionPiece& piece) {
    const auto scalar = singleScalar(piece);
    if (!scalar) return false;
    if (*scalar == U'\n' || platform::foundation::isWhitespace(*scalar)) return true;
    if (std::u32string_view(U".,;:!?\u2026\"'").find(*scalar) != std::u32string_view::npos) return true;
    return (U_GET_GC_MASK(static_cast<UChar32>(*scalar)) & (U_GC_PE_MASK | U_GC_PI_MASK | U_GC_PF_MASK)) != 0;
}

// The words of a text that are not validation fillers, and what stands before, between and after
// them: one gap more than words. A filler stays in its gap as a word.
using Gap = std::vector<SectionPiece>;
struct Spacing {
    std::vector<std::string> words;
    std::vector<Gap> gaps = std::vector<Gap>(1);
};
Spacing spacingOf(std::string_view text) {
    Spacing spacing;
    for (auto& piece : sectionPieces(text)) {
        if (piece.isWord && !isAmong(validationFillers, piece.text)) {
            spacing.words.push_back(std::move(piece.text));
            spacing.gaps.emplace_back();
        } else {
            spacing.gaps.back().push_back(std::move(piece));
        }
    }
    return spacing;
}

// The piece after position `index` of a gap: the next word when the gap ends there (an empty
// word), or nothing after the last gap (an empty piece).
SectionPiece following(const Gap& gap, size_t index, bool lastGap) {
    if (index + 1 < gap.size()) return gap[index + 1];
    return {.text = {}, .isWord = !lastGap};
}

// Whether a mark may stand before `next` wherever it stands. A shell reads "!" before anything but
// a space or closing mark as a history expansion ("!!" runs the last command again); any other
// character that it acts on changes its meaning with what is glued to it ("$(", "<(", ">>").
bool standsFreelyBefore(const SectionPiece& mark, const SectionPiece& next) {
    if (next.text.empty()) return !(mark.text == "!" && next.isWord);
    if (mark.text == "!") return isSpaceOrClosingMark(next) && next.text != "!" && next.text != "?";
    return next.isWord || isSpaceOrClosingMark(next);
}

// The first character (with what is glued to it) that the answer holds between two of its words
// although it is no ordinary mark and did not stand so in the dictation's same gap. Every such
// character must be matched, in order, by one of the dictation's gap, followed by what followed
// it there unless a space, closing mark or word follows it.
std::optional<std::string> addedMark(const Gap& answer, const Gap& dictation, bool lastGap) {
    size_t next = 0;
    for (size_t i = 0; i < answer.size(); ++i) {
        const auto& piece = answer[i];
        const bool ordinary = isOrdinaryMark(piece);
        if (piece.isWord || (ordinary && piece.text != "!")) continue;
        const auto after = following(answer, i, lastGap);
        const bool free = standsFreelyBefore(piece, after);
        if (ordinary && free) continue;
        const auto matches = [&](size_t j) {
            if (dictation[j].isWord || dictation[j].text != piece.text) return false;
            if (free) return true;
            const auto dictated = following(dictation, j, lastGap);
            return dictated.text == after.text && dictated.isWord == after.isWord;
        };
        const bool dictated = std::any_of(dictation.begin() + static_cast<std::ptrdiff_t>(next), dictation.end(),
                                          [&](const SectionPiece& held) { return held.text == piece.text; });
        while (next < dictation.size() && !matches(next)) ++next;
        if (next == dictation.size()) return (dictated || ordinary) && !after.isWord ? piece.text + after.text : piece.text;
        ++next;
    }
    return std::nullopt;
}

// Characters for the refusal message: as they show, or by the code points of what shows nothing.
std::string describedCharacters(std::string_view characters) {
    const auto scalars = platform::foundation::unicodeScalars(characters);
    if (std::none_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
            return platform::foundation::isInvisible(scalar) || platform::foundation::isControl(scalar);
        }))
        return "„" + std::string(characters) + "“";
    std::string described;
    for (const char32_t scalar : scalars) {
        if (platform::foundation::isWhitespace(scalar) || scalar == U'\n') continue;
        char code[16];
        std::snprintf(code, sizeof code, "%sU+%04X", described.empty() ? "" : " ", static_cast<unsigned>(scalar));
        described += code;
    }
    return described;
}

}  // namespace

bool LocalFormatter::needsModel(std::string_view text, TextStyle style) {
    if (style == TextStyle::original) return false;
    if (style == TextStyle::email) return true;

    const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(text);
    const auto words = sectionWords(trimmed);
    if (words.size() >= 26) return true;
    if (std::any_of(words.begin(), words.end(), [](const auto& word) { return isAmong(modelFillers, word); }))
        return true;
    if (trimmed.find('\n') != std::string::npos) return true;
    const auto bare = platform::foundation::trimming(trimmed, [](char32_t scalar) {
        static constexpr std::u32string_view closing = U"\"“”’»)]}";
        return closing.find(scalar) != std::u32string_view::npos;
    });
    if (bare.empty() || !startsUpperCaseOrNumber(bare) || std::string_view(".!?").find(bare.back()) == std::string_view::npos)
        return true;
    if (sentenceCount(trimmed) >= 2) return true;
    return hasUnexpectedWordCapital(trimmed);
}

bool LocalFormatter::hasUnexpectedWordCapital(std::string_view original) {
    static const platform::foundation::RegularExpression casingWords("[\\p{L}\\p{M}]+");
    // Offsets below are those of the repaired text, so everything works on it.
    const platform::foundation::UTF16Text source(original);
    const std::string_view text = source.utf8();
    NLTagger tagger{std::string(text)};
    const bool german = tagger.dominantLanguage() == NLLanguage::german;
    const auto schemes = NLTagger::availableTagSchemes(NLLanguage::german);
    const bool lexicalTagging = std::find(schemes.begin(), schemes.end(), NLTagScheme::lexicalClass) != schemes.end();
    if (german && lexicalTagging) tagger.setLanguage(NLLanguage::german);

    std::vector<std::pair<size_t, size_t>> runs;  // bytes: start, end
    for (const auto& match : casingWords.matches(source))
        runs.emplace_back(source.utf8Offset(match.range().location), source.utf8Offset(match.range().end()));
    for (size_t i = 1; i < runs.size(); ++i) {
        const size_t previousEnd = runs[i - 1].second;
        const auto gap = text.substr(previousEnd, runs[i].first - previousEnd);
        if (gap.find_first_of(".!?:\n\"") != std::string_view::npos || gap.find("„") != std::string_view::npos ||
            gap.find("“") != std::string_view::npos)
            continue;
        const auto run = text.substr(runs[i].first, runs[i].second - runs[i].first);
        const auto first = platform::foundation::firstGraphemeCluster(run);
        const auto firstScalars = platform::foundation::unicodeScalars(first);
        if (firstScalars.empty() || !u_isUUppercase(static_cast<UChar32>(firstScalars.front()))) continue;
        if (run != platform::foundation::uppercased(first) + lowercased(run.substr(first.size()))) continue;
        if (isAmong(functionWords, lowercased(run))) return true;
        if (!german) continue;
        if (!lexicalTagging) return true;
        const auto tag = tagger.tag(runs[i].first);
        if (!tag || isLowerCaseClass(*tag)) return true;
    }
    return false;
}

std::vector<std::string> LocalFormatter::protectedLiterals(std::string_view text) {
    static const platform::foundation::RegularExpression literals(
        "https?://[^\\s]+|www\\.[^\\s]+|[\\w.+-]+@[\\w.-]+\\.[\\p{L}]{2,}|\\b\\d+(?:[.,:/-]\\d+)*(?:\\s?%)?|"
        "\\b(?:nicht|kein(?:e|en|er|es|em)?|nie|niemals|ohne|not|no|never|without|cannot|can't|don't|doesn't|"
        "isn't)\\b",
        {.caseInsensitive = true});
    const platform::foundation::UTF16Text source(text);
    std::vector<std::string> found;
    for (const auto& match : literals.matches(source)) {
        found.push_back(platform::foundation::trimming(lowercased(source.substring(match.range())),
                                                       [](char32_t scalar) {
                                                           return std::u32string_view(U".,;!?").find(scalar) !=
                                                                  std::u32string_view::npos;
                                                       }));
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string LocalFormatter::lastTwoSentences(std::string_view text) {
    std::vector<std::string_view> kept;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && std::string_view(".!?\n").find(text[i]) == std::string_view::npos) continue;
        const auto piece = text.substr(start, i - start);
        if (piece.find_first_not_of(" \t") != std::string_view::npos) kept.push_back(piece);
        start = i + 1;
    }
    std::string joined;
    for (size_t i = kept.size() > 2 ? kept.size() - 2 : 0; i < kept.size(); ++i) {
        if (!joined.empty()) joined += ". ";
        joined += kept[i];
    }
    const auto characters = platform::foundation::graphemeClusters(joined);
    if (characters.size() <= contextCharacters) return joined;
    std::string tail;
    for (size_t i = characters.size() - contextCharacters; i < characters.size(); ++i) tail += characters[i];
    return tail;
}

void LocalFormatter::validateMarks(std::string_view output, std::string_view original) {
    const auto answer = spacingOf(output);
    const auto dictation = spacingOf(original);
    if (answer.words != dictation.words) reject("Formatierung hat Wörter oder ihre Reihenfolge verändert");
    for (size_t i = 0; i < answer.gaps.size(); ++i) {
        if (const auto added = addedMark(answer.gaps[i], dictation.gaps[i], i + 1 == answer.gaps.size()))
            throw VoiceError::message("Formatierung hat " + describedCharacters(*added) + " eingefügt");
    }
}

std::string LocalFormatter::validate(std::string_view output, std::string_view original,
                                     const std::vector<std::string>& vocabulary, std::string_view context) {
    const auto t = platform::foundation::trimmingWhitespaceAndNewlines(output);
    if (holdsForeignCharacters(t, original)) reject("Formatierung hat Steuerzeichen eingefügt");
    if (t.empty() || t.find("<|") != std::string::npos || t.find("<think>") != std::string::npos ||
        protectedLiterals(t) != protectedLiterals(original))
        reject("Formatierung hat geschützte Angaben verändert");
    if (pilesUpBlankLines(t, original)) reject("Formatierung hat Zeilenumbrüche oder Satzzeichen eingefügt");
    if (quoteSequence(t) != quoteSequence(original)) reject("Formatierung hat Anführungszeichen verändert");
    for (const auto& entry : vocabulary) {
        if (containsIgnoringCase(original, entry) && !containsIgnoringCase(t, entry))
            reject("Formatierung hat einen Wörterbucheintrag verändert");
    }
    const size_t originalCharacters = platform::foundation::graphemeClusters(original).size();
    if (platform::foundation::graphemeClusters(t).size() > std::max(originalCharacters + 80, 2 * originalCharacters))
        reject("Formatierung hat den Abschnitt erweitert");

    const auto originalWords = sectionWords(original);
    const auto outputWords = sectionWords(t);
    if (withoutValidationFillers(originalWords) != withoutValidationFillers(outputWords))
        reject("Formatierung hat Wörter oder ihre Reihenfolge verändert");
    validateMarks(t, original);
    const size_t o = originalWords.size();
    const size_t l = outputWords.size();
    if (l > o || (7 * o > 9 && l < 7 * o / 10) || (7 * o <= 9 && l == 0))
        reject("Formatierung hat Inhalt entfernt oder ergänzt");
    const std::set<std::string> known(originalWords.begin(), originalWords.end());
    const auto unknown = static_cast<size_t>(
        std::count_if(outputWords.begin(), outputWords.end(), [&](const auto& word) { return !known.contains(word); }));
    if ((o < 20 && unknown > 2) || (o >= 20 && unknown > o / 10)) reject("Formatierung hat zu viel Inhalt verändert");

    const auto tail = platform::foundation::trimmingWhitespaceAndNewlines(lastTwoSentences(context));
    if (platform::foundation::graphemeClusters(tail).size() >= 21 && containsIgnoringCase(t, tail) &&
        !containsIgnoringCase(original, tail))
        reject("Formatierung hat vorherigen Kontext wiederholt");
    return t;
}

}  // namespace parlanto::core
