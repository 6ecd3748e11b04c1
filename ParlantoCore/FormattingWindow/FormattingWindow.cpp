/*
 * Works out how much of an already formatted window goes back to the formatter together with new
 * raw text. What the new text leaves of the word limit is the budget: a short previous window
 * returns whole, a longer one from one of its last two sentences. Sentences are found in the
 * formatted output, so the raw words are walked against the output's atoms to find where that
 * sentence begins in the raw text. Where the two cannot be aligned, no window is returned.
 */
#include "ParlantoCore/FormattingWindow/FormattingWindow.hpp"

#include <algorithm>
#include <array>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "ParlantoCore/SeamWords/SeamWords.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/TextSplitting.hpp"
#include "platform/NaturalLanguage/NLTokenizer.hpp"

namespace parlanto::core {
namespace {

constexpr size_t textAtomLimit = 8192;
constexpr size_t pieceAtomLimit = 256;

// Turns a VoiceError into an empty result, so the caller can either give up (raw or new text) or
// go on to the next sentence.
std::optional<std::vector<std::string>> atomsOf(std::string_view text, size_t maximum) {
    try {
        return FormattingGrammar::atoms(text, maximum);
    } catch (const VoiceError&) {
        return std::nullopt;
    }
}

std::vector<std::string> withoutDashes(std::vector<std::string> atoms) {
    std::erase(atoms, "-");
    return atoms;
}

// Lower case and NFC together let "A" plus a combining diaeresis match a precomposed "ä".
std::string comparable(std::string_view atom) {
    return platform::foundation::nfc(platform::foundation::lowercased(atom));
}

bool isFiller(const std::string& comparableAtom) {
    static constexpr std::array<std::string_view, 5> fillers{"äh", "ähm", "uh", "erm", "hmm"};
    return std::find(fillers.begin(), fillers.end(), comparableAtom) != fillers.end();
}

// The raw text before a window and the window's own, joined as the windows' texts are joined.
std::string followedBy(std::string text, const std::string& next) {
    appendWindowText(text, next);
    return text;
}

}  // namespace

std::optional<FormattingWindow::Window> FormattingWindow::continuation(const FormattingRevision::Cache& previous,
                                                                       std::string_view next, int maximumWords,
                                                                       bool preservePrefix) {
    using platform::foundation::trimmingWhitespaceAndNewlines;
    if (!previous.formatted) return std::nullopt;
    if (previous.output.find_first_of("[]{}<>`") != std::string::npos) return std::nullopt;
    try {
        LocalFormatter::validate(previous.output, previous.input, {}, "");
    } catch (const VoiceError&) {
        return std::nullopt;
    }

    const auto input = FormattingGrammar::normalizeSpacing(previous.input);
    const auto output = FormattingGrammar::normalizeSpacing(previous.output);
    const auto nextText = trimmingWhitespaceAndNewlines(FormattingGrammar::normalizeSpacing(next));
    const auto inputAtoms = atomsOf(input, textAtomLimit);
    const auto nextAtoms = atomsOf(nextText, pieceAtomLimit);
    if (!inputAtoms || !nextAtoms) return std::nullopt;
    // Signed on purpose: with a maximum of 40 and 45 new atoms the budget is -5, where unsigned
    // arithmetic would wrap to a huge value.
    const long budget = static_cast<long>(maximumWords) - static_cast<long>(nextAtoms->size());
    if (budget <= 0) return std::nullopt;

    using platform::naturallanguage::NLTokenizer;
    const auto sentences = NLTokenizer(NLTokenizer::Unit::sentence).tokens(output);
    const size_t sentenceCount = sentences.size();
    if (!preservePrefix && static_cast<long>(inputAtoms->size()) <= budget && sentenceCount <= 2)
        return Window{"", "", followedBy(trimmingWhitespaceAndNewlines(input), nextText)};

    const auto rawPieces = platform::foundation::splitAtWhitespace(input);
    // If no dash stands alone in the raw text, dashes in the output have no raw word to pair with
    // and are dropped from both the head count and the atoms compared.
    const bool dashesCount = std::find(rawPieces.begin(), rawPieces.end(), "-") != rawPieces.end();
    auto counted = [&](std::vector<std::string> atoms) { return dashesCount ? atoms : withoutDashes(std::move(atoms)); };

    // The longer tail is tried first: with three sentences k runs 1, then 2.
    for (size_t k = sentenceCount >= 2 ? sentenceCount - 2 : 0; k < sentenceCount; ++k) {
        const size_t start = sentences[k].location;
        if (preservePrefix && start == 0) continue;
        const auto tail = atomsOf(std::string_view(output).substr(start), pieceAtomLimit);
        if (!tail || static_cast<long>(tail->size()) > budget) continue;
        const auto head = atomsOf(std::string_view(output).substr(0, start), textAtomLimit);
        if (!head) continue;
        const size_t headCount = counted(*head).size();
        const auto all = atomsOf(output, textAtomLimit);
        if (!all) continue;
        const auto outputAtoms = counted(*all);

        // Counts the output atoms matched so far. With a head of 3 atoms, the raw word that
        // matches atom 3 (counting from 0) opens the tail, and fillers before it stay in the
        // prefix.
        size_t position = 0;
        for (auto word : rawPieces) {
            const auto wordAtoms = atomsOf(word, pieceAtomLimit);
            if (!wordAtoms || wordAtoms->size() != 1) continue;
            if (position == outputAtoms.size()) break;
            const auto atom = comparable(wordAtoms->front());
            if (atom == comparable(outputAtoms[position])) {
                if (position == headCount) {
                    // The words are views into `input`, so the pointer difference is the byte
                    // offset of the cut.
                    const size_t cut = static_cast<size_t>(word.data() - input.data());
                    return Window{input.substr(0, cut), output.substr(0, start),
                                  followedBy(trimmingWhitespaceAndNewlines(std::string_view(input).substr(cut)), nextText)};
                }
                ++position;
            } else if (!isFiller(atom)) {
                // Trying the later sentence would not help: its walk starts at the same first word
                // and meets the same mismatch before its longer head ends.
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

}  // namespace parlanto::core
