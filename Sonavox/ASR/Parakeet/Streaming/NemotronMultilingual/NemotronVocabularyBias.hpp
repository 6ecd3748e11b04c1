#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace sonavox {

// Custom terms as per-step logit boosts for the multilingual transducer. Terms and vocabulary
// pieces are compared in one normal form (lower-cased, then NFC) as Unicode scalars: the term
// surfaces form a prefix tree, and the scalars of the pieces emitted lately form a tail matched
// against it, so a term may be continued by any segmentation of its remaining text.
//
// Not safe for concurrent use; the manager that owns it calls it from its operations only.
class NemotronVocabularyBias {
public:
    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };

    // Nothing when no term has a usable surface. `pieces` maps token ids to their raw pieces.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                        const std::map<std::int64_t, std::string>& pieces,
                                                        float defaultBoost);

    // Records one emitted token; ids without a piece (special pieces, unknown ids) change nothing.
    void observe(std::int64_t tokenId);
    // Forgets the emitted history.
    void resetMatchState();
    // The tokens to boost at the current step, at most one per id, in no particular order. Valid
    // until the next `observe` of a known piece or `resetMatchState`.
    const std::vector<Candidate>& candidates();

    // The emitted history, to put back when the tokens it recorded are taken back.
    const std::u32string& matchHistory() const { return tail_; }
    void restoreMatchHistory(std::u32string history);

    // The surfaces of `term` long enough to match: its text, then its aliases; none when the
    // term's boost is not positive.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    // The surface in the pieces' form: normalised, whitespace dropped, the word marker U+2581
    // before each word unless the surface starts with a CJK scalar.
    static std::u32string pieceForm(const std::string& surface);

private:
    struct TrieNode {
        std::unordered_map<char32_t, std::unique_ptr<TrieNode>> children;
        std::vector<std::size_t> entryIndices;
    };
    struct Entry {
        std::u32string pieceForm;
        float boost = 0;
    };
    using Boosts = std::unordered_map<std::int64_t, float>;

    NemotronVocabularyBias() = default;
    // Proposes the pieces that cover `entry`'s form from `offset` on, keeping the larger boost per id.
    void accumulate(const Entry& entry, std::size_t offset, Boosts& boosts) const;

    std::vector<Entry> entries_;
    TrieNode trieRoot_;
    Boosts freshStartCandidates_;
    std::unordered_map<std::u32string, std::vector<std::int64_t>> idsByPiece_;
    std::unordered_map<std::int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

}  // namespace sonavox
