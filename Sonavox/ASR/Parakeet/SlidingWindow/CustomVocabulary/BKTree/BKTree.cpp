#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include <algorithm>

#include "Sonavox/Shared/StringUtils.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    std::vector<const CustomVocabularyTerm*> pointers;
    for (const auto& term : terms) pointers.push_back(&term);
    root_ = buildTree(std::move(pointers));
}

// The recursion goes as deep as the tree: equal texts chain under distance 0.
std::shared_ptr<const BKTree::Node> BKTree::buildTree(std::vector<const CustomVocabularyTerm*> terms) {
    if (terms.empty()) return nullptr;
    auto node = std::make_shared<Node>(Node{*terms.front(), terms.front()->textLowercased(), {}});
    std::map<std::int64_t, std::vector<const CustomVocabularyTerm*>> groups;
    for (size_t i = 1; i < terms.size(); ++i) {
        groups[StringUtils::levenshteinDistance(terms[i]->textLowercased(), node->normalizedText)].push_back(terms[i]);
    }
    for (auto& [distance, group] : groups) node->children.emplace(distance, buildTree(std::move(group)));
    return node;
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_) return results;
    const auto lowered = platform::foundation::lowercased(query);
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const std::int64_t distance = StringUtils::levenshteinDistance(lowered, node->normalizedText);
        if (distance <= maxDistance) results.push_back({node->term, node->normalizedText, distance});
        const auto lowest = std::max<std::int64_t>(distance - maxDistance, 0);
        for (const auto& [key, child] : node->children) {
            if (key >= lowest && key <= distance + maxDistance) stack.push_back(child.get());
        }
    }
    return results;
}

}  // namespace sonavox
