#pragma once

#include <llama.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"

namespace parlanto::core {

// A model's token texts, sorted for the walk of `WordingSampler`; made once per model.
class WordingVocabulary {
public:
    explicit WordingVocabulary(const llama_vocab& vocabulary);

private:
    friend class WordingSampler;
    // Token texts by token id (control tokens as their text; end-of-generation tokens empty).
    std::vector<std::string> pieces_;
    // The other token ids, ordered by their text's bytes.
    std::vector<llama_token> sorted_;
    std::vector<llama_token> endings_;
};

// Picks the formatter's tokens under a section's pinned wording: the most probable token whose text
// continues one of the texts the section's slots admit, an end-of-generation token only once such a
// text is complete, the first in vocabulary order among equals; what llama.cpp's grammar sampler
// and then the greedy one pick under the section's grammar. It walks the vocabulary's token texts,
// sorted, beside the few places in the slots the text so far can be at, so each token costs the
// handful of tokens that fit, not a match of the whole vocabulary against the grammar, which costs
// more than the model's own step.
class WordingSampler {
public:
    WordingSampler(const WordingVocabulary& vocabulary, std::vector<FormattingGrammar::Slot> slots);

    // The token to generate next from the model's `logits`; none when no token continues the text.
    std::optional<llama_token> choose(const float* logits) const;
    // Every token that may come next, in no particular order.
    std::vector<llama_token> allowed() const;
    // Moves past a token that `choose` offered.
    void accept(llama_token token);

private:
    // Inside the text of one alternative of one slot, before its byte at `offset`.
    struct Place {
        std::uint32_t slot;
        std::uint32_t alternative;
        std::uint32_t offset;
        bool operator==(const Place&) const = default;
    };
    // Where the text so far can be: the places, and whether it may end here.
    struct Position {
        std::vector<Place> places;
        bool complete = false;
    };

    // Adds the starts of slot `slot` (and of those after it that may be empty).
    void enter(std::uint32_t slot, Position& position) const;
    Position advance(const Position& position, unsigned char byte) const;
    // Calls `visit` for each token of `sorted_[low, high)` that may follow `position`; those tokens
    // share their first `depth` bytes, which led from the current position to `position`.
    template <typename Visit>
    void walk(const Position& position, std::size_t depth, std::size_t low, std::size_t high, Visit& visit) const;
    template <typename Visit>
    void forEachAllowed(Visit visit) const;

    const WordingVocabulary& vocabulary_;
    std::vector<FormattingGrammar::Slot> slots_;
    Position position_;
};

}  // namespace parlanto::core
