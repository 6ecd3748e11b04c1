#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parlanto::core {

// Pins a dictated section's wording for the local formatter: the section's words (atoms), and a
// grammar in llama.cpp's GBNF that admits only those words in their order, each in a few casings,
// joined by a fixed set of punctuation and line breaks.
class FormattingGrammar {
public:
    FormattingGrammar() = delete;

    // The text with one space put back after punctuation glued between two words ("Hallo.Wie"),
    // leaving links, addresses, numbers and file names alone.
    static std::string normalizeSpacing(std::string_view text);

    // The words of the text without their edge punctuation (a markdown link stays whole). Throws
    // `VoiceError` for a text without words, with more than `maximumAtoms` words, or with a control
    // character inside a word.
    static std::vector<std::string> atoms(std::string_view text, size_t maximumAtoms);

    // One place of the pinned text, in order: the texts that may stand there, one of them exactly.
    struct Slot {
        std::string name;
        std::vector<std::string> alternatives;

        bool operator==(const Slot&) const = default;
    };

    // The texts a normalised section may become, as the sequence of its slots (an optional list
    // dash, the words, what joins them, the closing mark); throws what `atoms` throws, and the same
    // for a word that would merge with a separator beside it (one opening with a combining mark).
    static std::vector<Slot> wording(std::string_view text, const std::vector<std::string>& vocabulary);

    // The grammar of a normalised section, admitting exactly the texts of its `wording`; throws what
    // `wording` throws.
    static std::string make(std::string_view text, const std::vector<std::string>& vocabulary);
};

}  // namespace parlanto::core
