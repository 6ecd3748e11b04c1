// The formatting rules shared by every formatter and the pipeline; no model involved.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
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

// The scalars that join, colour or dress pictographs: the emoji presentation selector, the
// zero-width joiner, the keycap and the skin tones.
bool isEmojiPart(char32_t scalar) {
    return scalar == U'\uFE0F' || scalar == U'\u200D' || scalar == U'\u20E3' ||
           u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_MODIFIER);
}

// The tag characters that spell a subdivision's code after a flag (U+E0020 to U+E007E), and the
// codes of the subdivisions with a flag emoji: tags spell nothing else, as they show nothing.
bool isTag(char32_t scalar) { return scalar >= U'\U000E0020' && scalar <= U'\U000E007E'; }
constexpr std::array<std::string_view, 3> flaggedSubdivisions{"gbeng", "gbsct", "gbwls"};

// Whether a user-perceived character is one emoji: pictographs, each on its own, with the emoji
// presentation selector, with a skin tone its pictograph takes or with tags (the flags of England,
// Scotland and Wales: the black flag, tag letters and the cancel tag), joined by zero-width joiners; or a
// keycap ("#", "*" or a digit, the selector and the keycap).
bool isEmojiSequence(std::string_view character) {
    const auto scalars = platform::foundation::unicodeScalars(character);
    size_t next = 0;
    const auto take = [&](char32_t scalar) {
        const bool there = next < scalars.size() && scalars[next] == scalar;
        if (there) ++next;
        return there;
    };
    if (scalars.size() == 3 && std::u32string_view(U"0123456789#*").find(scalars[0]) != std::u32string_view::npos)
        return scalars[1] == U'\uFE0F' && scalars[2] == U'\u20E3';
    do {
        if (next == scalars.size()) return false;
        const auto pictograph = static_cast<UChar32>(scalars[next++]);
        if (!u_hasBinaryProperty(pictograph, UCHAR_EXTENDED_PICTOGRAPHIC)) return false;
        if (next < scalars.size() && u_hasBinaryProperty(static_cast<UChar32>(scalars[next]), UCHAR_EMOJI_MODIFIER)) {
            if (!u_hasBinaryProperty(pictograph, UCHAR_EMOJI_MODIFIER_BASE)) return false;
            ++next;
        } else if (pictograph == 0x1F3F4 && next < scalars.size() && isTag(scalars[next])) {
            std::string subdivision;
            while (next < scalars.size() && isTag(scalars[next]))
                subdivision += static_cast<char>(scalars[next++] - 0xE0000);
            if (!isAmong(flaggedSubdivisions, subdivision) || !take(U'\U000E007F')) return false;
        } else {
            take(U'\uFE0F');
        }
    } while (take(U'\u200D'));
    return next == scalars.size();
}

// Control characters other than the line break (and, in a field that shows the text, the tab),
// line and paragraph separators, and format characters (bidi overrides, zero-width characters) and
// blanks that pass for spaces (the Braille blank, the ideographic space) that the dictation did not
// hold: they act on what surrounds them or hide what follows instead of reading as text. A line
// separator breaks the line where no line feed shows, so the dictation cannot vouch for it; a tab
// completes a word in a shell. The joiners of an emoji are part of it.
bool holdsForeignCharacters(std::string_view output, std::string_view original, TextTarget target) {
    const auto originalScalars = platform::foundation::unicodeScalars(original);
    for (const auto& character : platform::foundation::graphemeClusters(output)) {
        if (isEmojiSequence(character)) continue;
        for (const char32_t scalar : platform::foundation::unicodeScalars(character)) {
            const auto type = u_charType(static_cast<UChar32>(scalar));
            const bool shownTab = scalar == U'\t' && target == TextTarget::textField;
            if ((type == U_CONTROL_CHAR && scalar != U'\n' && !shownTab) || type == U_LINE_SEPARATOR ||
                type == U_PARAGRAPH_SEPARATOR)
                return true;
            const bool foreign = type == U_FORMAT_CHAR || scalar == U'\u2800' || scalar == U'\u3000';
            if (foreign && originalScalars.find(scalar) == std::u32string::npos) return true;
        }
    }
    return false;
}

// The protected literals; in a field that shows the text, a space before a percent sign is
// typography ("15 %", "15%"), not a change.
std::vector<std::string> literalsFor(std::string_view text, TextTarget target) {
    auto literals = LocalFormatter::protectedLiterals(text);
    if (target == TextTarget::terminal) return literals;
    for (auto& literal : literals) {
        auto scalars = platform::foundation::unicodeScalars(literal);
        if (scalars.size() >= 2 && scalars.back() == U'%' && platform::foundation::isWhitespace(scalars[scalars.size() - 2]))
            scalars.erase(scalars.size() - 2, 1);
        literal = platform::foundation::utf8(scalars);
    }
    std::sort(literals.begin(), literals.end());
    return literals;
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

std::optional<char32_t> singleScalar(std::string_view character) {
    const auto scalars = platform::foundation::unicodeScalars(character);
    if (scalars.size() != 1) return std::nullopt;
    return scalars.front();
}

bool isSpace(std::string_view character) {
    const auto scalar = singleScalar(character);
    return scalar && (*scalar == U'\n' || platform::foundation::isWhitespace(*scalar));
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

[[noreturn]] void rejectMark(std::string_view character, const char* what) {
    throw VoiceError::message("Formatierung hat " + describedCharacters(character) + what);
}

const char* const inserted = " eingefügt";
const char* const moved = " verschoben";
const char* const breaksOrMarks = "Formatierung hat Zeilenumbrüche oder Satzzeichen eingefügt";

// Into a terminal. A shell splits its input at whitespace and acts on almost every mark, so the
// answer must be the dictation's own pieces between whitespace, separated as they were (a run of
// spaces may be one space), each in its own letter case and with one ",", "." or ":" directly after
// its last letter or digit, or without the one it had there. Pieces that are validation fillers
// may go.
struct ShellPiece {
    std::string text;
    // The whitespace before it; empty before the first.
    std::string separator;
};

std::vector<ShellPiece> shellPieces(std::string_view text) {
    std::vector<ShellPiece> pieces;
    std::string separator;
    bool inPiece = false;
    for (auto& character : platform::foundation::graphemeClusters(lowercased(text))) {
        if (isSpace(character)) {
            separator += character;
            inPiece = false;
        } else if (inPiece) {
            pieces.back().text += character;
        } else {
            pieces.push_back({.text = std::move(character), .separator = pieces.empty() ? "" : std::move(separator)});
            separator.clear();
            inPiece = true;
        }
    }
    return pieces;
}

// The piece without one ",", "." or ":" after its last letter or digit.
std::string_view withoutSentenceMark(std::string_view piece) {
    const auto scalars = platform::foundation::unicodeScalars(piece);
    if (scalars.size() < 2 || std::u32string_view(U",.:").find(scalars.back()) == std::u32string_view::npos ||
        !platform::foundation::isAlphanumeric(scalars[scalars.size() - 2]))
        return piece;
    return piece.substr(0, piece.size() - 1);
}

bool separatesAlike(std::string_view answer, std::string_view dictation) {
    const auto spaces = [](std::string_view separator) { return separator.find_first_not_of(' ') == std::string_view::npos; };
    return answer == dictation || (spaces(answer) && spaces(dictation));
}

bool isMark(std::string_view character) {
    const auto scalars = platform::foundation::unicodeScalars(character);
    return !scalars.empty() && !platform::foundation::isAlphanumeric(scalars.front());
}

// Refuses, naming the mark where an answer's piece first parts from the dictated one: one the
// answer put there, else the dictated one it moved away, else the one the answer cut off.
[[noreturn]] void rejectPiece(std::string_view answer, std::string_view dictation) {
    const auto answered = platform::foundation::graphemeClusters(answer);
    const auto dictated = platform::foundation::graphemeClusters(dictation);
    size_t same = 0;
    while (same < answered.size() && same < dictated.size() && answered[same] == dictated[same]) ++same;
    if (same < answered.size() && isMark(answered[same])) rejectMark(answered[same], inserted);
    if (same < dictated.size() && isMark(dictated[same])) rejectMark(dictated[same], moved);
    if (same > 0 && isMark(answered[same - 1])) rejectMark(answered[same - 1], moved);
    reject(breaksOrMarks);
}

void checkForTerminal(std::string_view output, std::string_view original) {
    // Before the first piece and after the last the dictation has nothing: a line feed there would
    // run the line.
    const auto characters = platform::foundation::graphemeClusters(output);
    const auto firstPiece = std::find_if_not(characters.begin(), characters.end(), isSpace);
    const auto lastPiece = std::find_if_not(characters.rbegin(), characters.rend(), isSpace);
    if (!separatesAlike(std::accumulate(characters.begin(), firstPiece, std::string()), "") ||
        !separatesAlike(std::accumulate(characters.rbegin(), lastPiece, std::string()), ""))
        reject(breaksOrMarks);
    const auto answer = shellPieces(output);
    const auto dictation = shellPieces(platform::foundation::trimmingWhitespaceAndNewlines(original));
    const auto isFiller = [](const ShellPiece& piece) { return isAmong(validationFillers, withoutSentenceMark(piece.text)); };
    size_t next = 0;
    for (const auto& piece : answer) {
        const auto bare = withoutSentenceMark(piece.text);
        while (next < dictation.size() && withoutSentenceMark(dictation[next].text) != bare && isFiller(dictation[next]))
            ++next;
        if (next == dictation.size()) rejectMark(platform::foundation::firstGraphemeCluster(piece.text), inserted);
        const auto& dictated = dictation[next++];
        if (&piece != &answer.front() && !separatesAlike(piece.separator, dictated.separator)) reject(breaksOrMarks);
        if (withoutSentenceMark(dictated.text) != bare) rejectPiece(piece.text, dictated.text);
    }
    for (; next < dictation.size(); ++next) {
        if (!isFiller(dictation[next])) rejectMark(platform::foundation::firstGraphemeCluster(dictation[next].text), moved);
    }
}

// Into a field that shows the text. Between the words an answer may add whatever is no letter or
// digit (the refused invisible characters aside): lists, headings, emphasis, quotation marks,
// symbols. What the dictation held there stays, in order and together, at the word it was glued
// to; spacing does not count, nor do the sentence marks a formatter sets anew, and one quotation
// mark stands for another of its kind.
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

std::optional<std::string> quoteKind(std::string_view character) {
    const auto scalar = singleScalar(character);
    if (!scalar) return std::nullopt;
    if (std::u32string_view(U"\"„“”«»‟").find(*scalar) != std::u32string_view::npos) return "\"";
    if (std::u32string_view(U"'‚‘’‹›‛").find(*scalar) != std::u32string_view::npos) return "'";
    return std::nullopt;
}

struct HeldMark {
    // The character, or its kind for a quotation mark.
    std::string kind;
    std::string shown;
};

// A mark that a formatter keeps: neither whitespace, nor a filler, nor what it sets anew (sentence
// marks, brackets and dashes, "E-Mail" as well as "E Mail").
std::optional<HeldMark> heldMark(const SectionPiece& piece) {
    if (piece.isWord || isSpace(piece.text)) return std::nullopt;
    const auto quote = quoteKind(piece.text);
    const auto scalar = singleScalar(piece.text);
    if (!quote && scalar &&
        (std::u32string_view(U".,;:!?\u2026").find(*scalar) != std::u32string_view::npos ||
         (U_GET_GC_MASK(static_cast<UChar32>(*scalar)) & (U_GC_PS_MASK | U_GC_PE_MASK | U_GC_PD_MASK)) != 0))
        return std::nullopt;
    return HeldMark{.kind = quote.value_or(piece.text), .shown = piece.text};
}

std::vector<HeldMark> heldMarks(const Gap& gap) {
    std::vector<HeldMark> marks;
    for (const auto& piece : gap) {
        if (auto mark = heldMark(piece)) marks.push_back(std::move(*mark));
    }
    return marks;
}

// Whether the gap's first held mark touches the word before it, and its last one the word after.
std::pair<bool, bool> gluedEnds(const Gap& gap, bool firstGap, bool lastGap) {
    const auto held = [](const SectionPiece& piece) { return heldMark(piece).has_value(); };
    const auto spaced = [](const SectionPiece& piece) { return isSpace(piece.text); };
    const auto first = std::find_if(gap.begin(), gap.end(), held);
    const auto last = std::find_if(gap.rbegin(), gap.rend(), held);
    if (first == gap.end()) return {false, false};
    return {!firstGap && std::none_of(gap.begin(), first, spaced), !lastGap && std::none_of(gap.rbegin(), last, spaced)};
}

// A character between the words that hides itself (a combining mark on a space, a default-ignorable
// scalar) or dresses a pictograph without being part of one (a selector, joiner or skin tone of its
// own), and that the dictation did not hold there.
bool isHiddenPiece(const SectionPiece& piece) {
    if (piece.isWord || isEmojiSequence(piece.text)) return false;
    const auto scalars = platform::foundation::unicodeScalars(piece.text);
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t scalar) {
        return isEmojiPart(scalar) ||
               (scalar != U'\n' && !platform::foundation::isWhitespace(scalar) && platform::foundation::isInvisible(scalar));
    });
}

void checkForTextField(const Spacing& answer, const Spacing& dictation) {
    for (size_t i = 0; i < answer.gaps.size(); ++i) {
        for (const auto& piece : answer.gaps[i]) {
            const auto& held = dictation.gaps[i];
            if (isHiddenPiece(piece) &&
                std::none_of(held.begin(), held.end(), [&](const auto& mark) { return mark.text == piece.text; }))
                rejectMark(piece.text, inserted);
        }
    }
    for (size_t i = 0; i < dictation.gaps.size(); ++i) {
        const auto dictated = heldMarks(dictation.gaps[i]);
        if (dictated.empty()) continue;
        const auto answered = heldMarks(answer.gaps[i]);
        const auto [left, right] = gluedEnds(dictation.gaps[i], i == 0, i + 1 == dictation.gaps.size());
        const auto sameAt = [&](size_t start) {
            return std::equal(dictated.begin(), dictated.end(), answered.begin() + static_cast<std::ptrdiff_t>(start),
                              [](const auto& a, const auto& b) { return a.kind == b.kind; });
        };
        bool kept = false;
        for (size_t start = 0; !kept && start + dictated.size() <= answered.size(); ++start) {
            kept = sameAt(start) && (!left || start == 0) && (!right || start + dictated.size() == answered.size());
        }
        if (kept) continue;
        if (std::any_of(dictated.begin(), dictated.end(), [](const auto& mark) { return quoteKind(mark.shown); }))
            reject("Formatierung hat Anführungszeichen verändert");
        rejectMark(dictated.front().shown, moved);
    }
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

void LocalFormatter::validateMarks(std::string_view output, std::string_view original, TextTarget target) {
    const auto answer = spacingOf(output);
    const auto dictation = spacingOf(original);
    if (answer.words != dictation.words) reject("Formatierung hat Wörter oder ihre Reihenfolge verändert");
    if (target == TextTarget::terminal) checkForTerminal(output, original);
    else checkForTextField(answer, dictation);
}

std::string LocalFormatter::validate(std::string_view output, std::string_view original,
                                     const std::vector<std::string>& vocabulary, std::string_view context,
                                     TextTarget target) {
    const auto t = platform::foundation::trimmingWhitespaceAndNewlines(output);
    if (holdsForeignCharacters(t, original, target)) reject("Formatierung hat Steuerzeichen eingefügt");
    if (t.empty() || t.find("<|") != std::string::npos || t.find("<think>") != std::string::npos ||
        literalsFor(t, target) != literalsFor(original, target))
        reject("Formatierung hat geschützte Angaben verändert");
    if (pilesUpBlankLines(t, original)) reject(breaksOrMarks);
    // Into a field, quotation marks are typography: the ones dictated stay with their words, others
    // may be added.
    if (target == TextTarget::terminal && quoteSequence(t) != quoteSequence(original))
        reject("Formatierung hat Anführungszeichen verändert");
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
    validateMarks(t, original, target);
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
