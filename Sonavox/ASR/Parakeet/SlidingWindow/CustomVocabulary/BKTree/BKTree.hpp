#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

namespace sonavox {

// A Burkhard-Keller tree over custom terms under the edit distance of their lower-cased texts:
// finds the terms within a distance of a word without comparing it with every term. Built in
// one batch, immutable afterwards; terms with equal texts share one node, so repetitions cost
// no depth. Copies share the nodes.
class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::int64_t distance;
    };

    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Terms within `maxDistance` of the lower-cased query, in traversal order.
    std::vector<SearchResult> search(const std::string& query, std::int64_t maxDistance) const;

    bool isEmpty() const { return nodes_->empty(); }
    std::int64_t count() const { return termCount_; }

private:
    struct Node {
        // The terms of this text, in the order given; the first one's text stands for all.
        std::vector<SearchResult> terms;
        // The text's normalised characters, as the distance compares them.
        std::vector<std::string> characters;
        // Positions of the children by their distance to this node, in ascending order of distance.
        std::map<std::int64_t, std::size_t> children;
    };

    // The root is the first node.
    std::shared_ptr<const std::vector<Node>> nodes_;
    std::int64_t termCount_;
};

}  // namespace sonavox
