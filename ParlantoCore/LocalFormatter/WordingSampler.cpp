/*
 * Limits a language model's next token to those whose text continues a text the slots can spell,
 * then picks by logit. The vocabulary is sorted by bytes once, so `walk` can descend it like a
 * prefix tree: each level narrows a range of tokens by one byte while `advance` moves the matching
 * places along. `choose` and `allowed` leave the state as it is; `accept` moves `position_` and so
 * is called once for each token generated. The sampler keeps a reference to the vocabulary, which
 * must outlive it.
 */
#include "ParlantoCore/LocalFormatter/WordingSampler.hpp"

#include <algorithm>

namespace parlanto::core {

WordingVocabulary::WordingVocabulary(const llama_vocab& vocabulary) {
    const auto size = llama_vocab_n_tokens(&vocabulary);
    pieces_.resize(static_cast<std::size_t>(size));
    std::vector<char> buffer(64);
    for (llama_token token = 0; token < size; ++token) {
        if (llama_vocab_is_eog(&vocabulary, token)) {
            endings_.push_back(token);
            continue;
        }
        auto length = llama_token_to_piece(&vocabulary, token, buffer.data(), static_cast<int32_t>(buffer.size()), 0, true);
        // A negative length is the size needed, negated: -90 grows the buffer to 90 bytes and the
        // second call fits. The larger buffer is kept for later tokens.
        if (length < 0) {
            buffer.resize(static_cast<std::size_t>(-length));
            length = llama_token_to_piece(&vocabulary, token, buffer.data(), static_cast<int32_t>(buffer.size()), 0, true);
        }
        // A token without text continues nothing.
        if (length <= 0) continue;
        pieces_[static_cast<std::size_t>(token)].assign(buffer.data(), static_cast<std::size_t>(length));
        sorted_.push_back(token);
    }
    // `std::string` orders bytes as unsigned and puts a prefix before longer texts. The bisection
    // and the skipping of ended tokens in `walk` both rest on this order.
    std::ranges::sort(sorted_, [&](llama_token a, llama_token b) {
        return pieces_[static_cast<std::size_t>(a)] < pieces_[static_cast<std::size_t>(b)];
    });
}

WordingSampler::WordingSampler(const WordingVocabulary& vocabulary, std::vector<FormattingGrammar::Slot> slots)
    : vocabulary_(vocabulary), slots_(std::move(slots)) {
    enter(0, position_);
}

// An empty alternative lets the text pass straight on to the next slot. With the slots {"a", ""}
// and {"b"}, entering slot 0 adds the starts of "a" and "b"; if the last slot may be empty too,
// the position is also complete. Empty alternatives never become places, so a place's offset
// always lies inside its text.
void WordingSampler::enter(std::uint32_t slot, Position& position) const {
    if (slot == slots_.size()) {
        position.complete = true;
        return;
    }
    const auto& alternatives = slots_[slot].alternatives;
    bool mayBeEmpty = false;
    for (std::uint32_t alternative = 0; alternative < alternatives.size(); ++alternative) {
        if (alternatives[alternative].empty()) {
            mayBeEmpty = true;
            continue;
        }
        const Place place{slot, alternative, 0};
        // Several alternatives can end on the same byte and enter the same slot, which would
        // otherwise add its places once for each of them.
        if (std::ranges::find(position.places, place) == position.places.end()) position.places.push_back(place);
    }
    if (mayBeEmpty) enter(slot + 1, position);
}

// `next` starts out incomplete, so the text may end only if this very byte finished the last slot
// that needs one. A result with no places that is not complete means the byte fits nowhere.
WordingSampler::Position WordingSampler::advance(const Position& position, unsigned char byte) const {
    Position next;
    for (const auto& place : position.places) {
        const auto& text = slots_[place.slot].alternatives[place.alternative];
        if (static_cast<unsigned char>(text[place.offset]) != byte) continue;
        if (place.offset + 1 < text.size()) {
            const Place further{place.slot, place.alternative, place.offset + 1};
            if (std::ranges::find(next.places, further) == next.places.end()) next.places.push_back(further);
        } else {
            enter(place.slot + 1, next);
        }
    }
    return next;
}

template <typename Visit>
void WordingSampler::walk(const Position& position, std::size_t depth, std::size_t low, std::size_t high,
                          Visit& visit) const {
    const auto& sorted = vocabulary_.sorted_;
    const auto& pieces = vocabulary_.pieces_;
    const auto piece = [&](std::size_t index) -> const std::string& { return pieces[static_cast<std::size_t>(sorted[index])]; };
    // The tokens that end here sort first among those sharing these bytes.
    while (low < high && piece(low).size() == depth) {
        if (depth > 0) visit(sorted[low]);
        ++low;
    }
    // Each byte is kept once, since two places expecting the same byte would otherwise visit the
    // same tokens twice.
    std::vector<unsigned char> expected;
    for (const auto& place : position.places) {
        const auto byte = static_cast<unsigned char>(slots_[place.slot].alternatives[place.alternative][place.offset]);
        if (std::ranges::find(expected, byte) == expected.end()) expected.push_back(byte);
    }
    const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(piece(index)[depth]); };
    for (const auto byte : expected) {
        // The tokens of [low, high) whose byte at `depth` is `byte`, by bisection.
        auto first = low, last = high;
        // With the bytes a, a, b, b, c and `byte` b, the first search stops at index 2 and the
        // second at 4, giving the range [2, 4).
        while (first < last) {
            const auto middle = first + (last - first) / 2;
            if (byteAt(middle) < byte) first = middle + 1; else last = middle;
        }
        auto end = first;
        last = high;
        while (end < last) {
            const auto middle = end + (last - end) / 2;
            if (byteAt(middle) <= byte) end = middle + 1; else last = middle;
        }
        if (first == end) continue;
        const auto next = advance(position, byte);
        // A complete position without places is still walked: tokens ending exactly there are
        // visited, while longer ones find no expected byte and drop out.
        if (!next.places.empty() || next.complete) walk(next, depth + 1, first, end, visit);
    }
}

template <typename Visit>
void WordingSampler::forEachAllowed(Visit visit) const {
    walk(position_, 0, 0, vocabulary_.sorted_.size(), visit);
    if (position_.complete) {
        for (const auto token : vocabulary_.endings_) visit(token);
    }
}

std::optional<llama_token> WordingSampler::choose(const float* logits) const {
    std::optional<llama_token> best;
    forEachAllowed([&](llama_token token) {
        // Equal logits go to the lower token id, so the result does not depend on the order of the
        // walk.
        if (!best || logits[token] > logits[*best] || (logits[token] == logits[*best] && token < *best)) best = token;
    });
    return best;
}

std::vector<llama_token> WordingSampler::allowed() const {
    std::vector<llama_token> tokens;
    forEachAllowed([&](llama_token token) { tokens.push_back(token); });
    return tokens;
}

// An end-of-generation token has an empty text here and leaves the position unchanged. A token
// that does not fit leaves no places, after which `choose` returns none.
void WordingSampler::accept(llama_token token) {
    const auto& piece = vocabulary_.pieces_[static_cast<std::size_t>(token)];
    for (const char byte : piece) position_ = advance(position_, static_cast<unsigned char>(byte));
}

}  // namespace parlanto::core
