/*
 * Turns custom terms into token boosts that follow what has been emitted so far. `make` normalises
 * the surfaces, indexes the vocabulary by normalised piece and builds a prefix tree over the
 * terms. `observe` then appends emitted pieces to a bounded tail, and `candidates` matches the
 * ends of that tail against the tree to propose pieces that continue a term, on top of the fixed
 * set that starts one. The result is cached until the tail changes.
 */
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"

#include <algorithm>
#include <cmath>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

constexpr char32_t wordMarker = U'\u2581';
// Above this a weight is a rescoring value meant for another booster, not a logit boost.
constexpr float weightCeiling = 6.0f;

bool isCJK(char32_t scalar) {
    return (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
           (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xAC00 && scalar <= 0xD7AF) ||
           (scalar >= 0xF900 && scalar <= 0xFAFF);
}

// Both term surfaces and vocabulary pieces pass through here; if only one side did, a difference
// in case or composition would stop them from matching.
std::string normalForm(std::string_view text) { return platform::foundation::nfc(platform::foundation::lowercased(text)); }

bool isWhitespaceCharacter(std::string_view character) {
    const auto scalars = platform::foundation::unicodeScalars(character);
    return !scalars.empty() && platform::foundation::hasWhiteSpaceProperty(scalars.front());
}

// A weight of exactly 6 is kept, while 10 gives way to the default. A negative weight is kept too,
// which makes `usableSurfaces` drop the term.
float termBoost(const CustomVocabularyTerm& term, float defaultBoost) {
    const auto& weight = term.weight();
    return weight && *weight <= weightCeiling ? *weight : defaultBoost;
}

}  // namespace

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    if (!(termBoost(term, defaultBoost) > 0)) return {};
    std::vector<std::string> surfaces{term.text()};
    if (term.aliases()) surfaces.insert(surfaces.end(), term.aliases()->begin(), term.aliases()->end());
    std::vector<std::string> usable;
    for (auto& surface : surfaces) {
        const auto scalars = platform::foundation::unicodeScalars(surface);
        // One CJK scalar anywhere lowers the minimum. Grapheme clusters other than whitespace are
        // counted: "AI" has 2 and is dropped, "東京" has 2 and is kept.
        const std::size_t minimum = std::any_of(scalars.begin(), scalars.end(), isCJK) ? 2 : 3;
        std::size_t characters = 0;
        platform::foundation::forEachGraphemeCluster(surface, [&](std::string_view character) {
            if (!isWhitespaceCharacter(character)) ++characters;
        });
        if (characters >= minimum) usable.push_back(std::move(surface));
    }
    return usable;
}

// "New York" becomes "▁new▁york", while "東京 タワー" becomes "東京タワー", since the first scalar decides
// about markers for the whole surface.
std::u32string NemotronVocabularyBias::pieceForm(const std::string& surface) {
    const auto normal = normalForm(surface);
    const auto scalars = platform::foundation::unicodeScalars(normal);
    const bool cjkFirst = !scalars.empty() && isCJK(scalars.front());
    std::u32string form;
    bool wordStart = true;
    platform::foundation::forEachGraphemeCluster(normal, [&](std::string_view character) {
        if (isWhitespaceCharacter(character)) {
            wordStart = true;
            return;
        }
        if (wordStart && !cjkFirst) form.push_back(wordMarker);
        wordStart = false;
        form += platform::foundation::unicodeScalars(character);
    });
    return form;
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                     const std::map<std::int64_t, std::string>& pieces,
                                                                     float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias);
    for (const auto& term : terms) {
        const float boost = termBoost(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, defaultBoost)) {
            bias->entries_.push_back({pieceForm(surface), boost});
            // The longest form bounds the tail: a longer stretch of history could not be a prefix
            // of any term.
            bias->tailCap_ = std::max(bias->tailCap_, bias->entries_.back().pieceForm.size());
        }
    }
    if (bias->entries_.empty()) return nullptr;

    for (const auto& [id, piece] : pieces) {
        // Bracketed pieces such as "<de>" enter neither map, so they are never boosted and
        // `observe` ignores them.
        if (piece.starts_with("<") && piece.ends_with(">")) continue;
        auto key = platform::foundation::unicodeScalars(normalForm(piece));
        // Several ids can share one key, since pieces differing only in case normalise alike; all
        // of them get the boost.
        bias->idsByPiece_[key].push_back(id);
        bias->pieceById_[id] = std::move(key);
    }
    for (std::size_t index = 0; index < bias->entries_.size(); ++index) {
        TrieNode* node = &bias->trieRoot_;
        for (const char32_t scalar : bias->entries_[index].pieceForm) {
            auto& child = node->children[scalar];
            if (!child) child = std::make_unique<TrieNode>();
            node = child.get();
            // Every node on the path lists the entry, so a partial match leads straight to the
            // terms that begin with it.
            node->entryIndices.push_back(index);
        }
    }
    // Must follow the piece index, because `accumulate` proposes nothing while `idsByPiece_` is
    // empty.
    for (const auto& entry : bias->entries_) bias->accumulate(entry, 0, bias->freshStartCandidates_);
    return bias;
}

void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset, Boosts& boosts) const {
    const auto& form = entry.pieceForm;
    if (offset >= form.size() || idsByPiece_.empty()) return;
    std::u32string prefix;
    std::size_t letters = 0;
    for (std::size_t k = offset; k < form.size(); ++k) {
        prefix.push_back(form[k]);
        if (form[k] != wordMarker) ++letters;
        // A lone marker would boost the start of any word, so it is passed over at every offset.
        if (prefix.size() == 1 && prefix.front() == wordMarker) continue;
        // A marker and a single letter is too weak a start to boost.
        if (offset == 0 && form.front() == wordMarker && letters <= 1) continue;
        // From offset 0 of "▁new▁york" the lookups are "▁ne", "▁new", "▁new▁" and so on; from
        // offset 4 they begin with "▁y", as the single-letter rule applies to fresh starts only.
        const auto ids = idsByPiece_.find(prefix);
        if (ids == idsByPiece_.end()) continue;
        for (const auto id : ids->second) {
            const auto [present, inserted] = boosts.try_emplace(id, entry.boost);
            if (!inserted && present->second < entry.boost) present->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto piece = pieceById_.find(tokenId);
    if (piece == pieceById_.end()) return;
    tail_ += piece->second;
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

void NemotronVocabularyBias::restoreMatchHistory(std::u32string history) {
    tail_ = std::move(history);
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    Boosts boosts = freshStartCandidates_;
    const std::size_t n = tail_.size();
    // Each suffix of the tail is tried, so overlapping terms are all followed. With the tail
    // "▁in▁new" the suffix at 3 matches "▁new", and "▁new▁york" is continued from offset 7 - 3 =
    // 4. The start is capped here as well because a restored history is not trimmed.
    for (std::size_t i = n > tailCap_ ? n - tailCap_ : 0; i < n; ++i) {
        const TrieNode* node = &trieRoot_;
        for (std::size_t k = i; k < n && node; ++k) {
            const auto child = node->children.find(tail_[k]);
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (!node) continue;
        for (const auto index : node->entryIndices) accumulate(entries_[index], n - i, boosts);
    }
    auto& list = cached_.emplace();
    list.reserve(boosts.size());
    for (const auto& [id, boost] : boosts) list.push_back({id, boost});
    return list;
}

}  // namespace sonavox
