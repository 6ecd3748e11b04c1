#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ParlantoCore/Contracts/TextStyle.hpp"

namespace parlanto::core {

class DictionaryMatcher;
class TextFormatting;

// Compares a re-recognised transcript word by word with the formatted text already held, keeps
// the formatting where the words agree and formats again only the stretches that changed, with
// two words of margin on each side.
class FormattingRevision {
public:
    // One formatted window of a dictation: the raw text sent to the formatter, the text that
    // stands for it, and whether that text is an accepted formatting.
    struct Cache {
        std::string input;
        std::string output;
        bool formatted = false;
        bool operator==(const Cache&) const = default;
    };

    // Formatted text taken over unchanged, or raw text to format again (beginning with its
    // separator: a space, or two line feeds).
    struct Piece {
        enum class Kind { reuse, revise };
        Kind kind;
        std::string text;

        static Piece reuse(std::string text) { return {Kind::reuse, std::move(text)}; }
        static Piece revise(std::string text) { return {Kind::revise, std::move(text)}; }
        bool operator==(const Piece&) const = default;
    };

    struct Plan {
        std::vector<Piece> pieces;
        int reusedWords = 0;
        int revisedWords = 0;
    };

    FormattingRevision() = delete;

    // A plan that formats all of `target` again, in pieces of at most `maximumWords` words; no
    // pieces for a target too long to compare.
    static Plan revisingAll(std::string_view target, int maximumWords);

    // Which stretches of `target` to keep from the caches and which to format again, in pieces of
    // at most `maximumWords` (4 or more) words. A word is kept where a cache formatted it from the
    // target's own spelling (marks and letter case alike), and the formatted text holds it. Nothing
    // when too little of the target is found in the caches, when every word needs revision, or when
    // the comparison would be too large.
    static std::optional<Plan> plan(std::string_view target, const std::vector<Cache>& cache, int maximumWords);

    // The final text of a plan and whether any part of it fell back to raw text: reused pieces as
    // they are, revised pieces formatted again (with the sentences before them where they can be
    // carried over) and validated. Throws only `CancellationError`.
    static std::pair<std::string, bool> render(const Plan& plan, std::string_view target, TextFormatting& formatter,
                                               TextStyle style, const DictionaryMatcher& dictionary,
                                               std::stop_token stop);

private:
    struct Word;
    static std::vector<Word> words(std::string_view text, bool preserveListMarkers);
    // The piece that formats the target words `first` up to `end` again.
    static Piece revisedPiece(std::string_view target, const std::vector<Word>& targetWords, size_t first, size_t end);
};

}  // namespace parlanto::core
