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
// one batch, immutable afterwards.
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

    bool isEmpty() const { return root_ == nullptr; }
    std::int64_t count() const { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        // Children by their distance to this node, in ascending order of distance.
        std::map<std::int64_t, std::shared_ptr<const Node>> children;
    };

    static std::shared_ptr<const Node> buildTree(std::vector<const CustomVocabularyTerm*> terms);

    std::shared_ptr<const Node> root_;
    std::int64_t termCount_;
};

}  // namespace sonavox
