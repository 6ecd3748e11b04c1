/*
 * Builds a tree of vocabulary terms linked by edit distance and searches it with an explicit
 * stack. The constructor takes groups of terms from a pending list: the first term of a group
 * becomes a node and the rest are split by their distance to it. Nodes refer to each other by
 * position in one vector, which is frozen once built. `search` relies on those distances to leave
 * out whole branches.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include <algorithm>
#include <utility>

#include "Sonavox/Shared/StringUtils.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {

// Built with an explicit list of pending groups instead of recursion, so that neither the depth of
// the tree nor copies of the groups at every level grow with the number of terms.
BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount_(static_cast<std::int64_t>(terms.size())) {
    struct Pending {
        // Indexes into the constructor's `terms`; `characters` runs parallel to it, entry for
        // entry.
        std::vector<std::size_t> terms;
        std::vector<std::vector<std::string>> characters;
        // The parent node's position and the distance to it; empty for the root's group only.
        std::optional<std::pair<std::size_t, std::int64_t>> parent;
    };
    auto nodes = std::make_shared<std::vector<Node>>();
    std::vector<Pending> pending;
    if (!terms.empty()) {
        Pending all;
        for (std::size_t index = 0; index < terms.size(); ++index) {
            all.terms.push_back(index);
            all.characters.push_back(StringUtils::normalizedCharacters(terms[index].textLowercased()));
        }
        pending.push_back(std::move(all));
    }
    while (!pending.empty()) {
        Pending group = std::move(pending.back());
        pending.pop_back();
        const std::size_t position = nodes->size();
        // The parent was stored before its groups were queued, so its position is valid. A
        // position stays good when the vector grows, where a reference would not. This node takes
        // `position` at the end of the same pass.
        if (group.parent) (*nodes)[group.parent->first].children.emplace(group.parent->second, position);
        Node node{.characters = std::move(group.characters.front())};
        std::map<std::int64_t, Pending> children;
        for (std::size_t member = 0; member < group.terms.size(); ++member) {
            const auto& term = terms[group.terms[member]];
            // Member 0 is the node's own term, and its characters were moved into the node above,
            // so its distance is set to 0 and not computed from the emptied entry.
            const auto distance = member == 0 ? 0 : StringUtils::levenshteinDistance(group.characters[member], node.characters);
            if (distance == 0) {
                node.terms.push_back({term, term.textLowercased(), 0});
                continue;
            }
            // For "cat", "cut", "dog", "cat" the root "cat" keeps both equal terms, "cut" goes to
            // the child at distance 1 and "dog" to the one at 3.
            auto& child = children[distance];
            child.terms.push_back(group.terms[member]);
            child.characters.push_back(std::move(group.characters[member]));
            child.parent = {position, distance};
        }
        nodes->push_back(std::move(node));
        for (auto& [distance, child] : children) pending.push_back(std::move(child));
    }
    nodes_ = std::move(nodes);
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, std::int64_t maxDistance) const {
    std::vector<SearchResult> results;
    // The stack below starts at position 0, which an empty tree does not have.
    if (nodes_->empty()) return results;
    const auto characters = StringUtils::normalizedCharacters(platform::foundation::lowercased(query));
    std::vector<std::size_t> stack{0};
    while (!stack.empty()) {
        const Node& node = (*nodes_)[stack.back()];
        stack.pop_back();
        const std::int64_t distance = StringUtils::levenshteinDistance(characters, node.characters);
        if (distance <= maxDistance) {
            // Copied, because the stored entry carries distance 0 and is shared between searches
            // and copies of the tree.
            for (auto result : node.terms) {
                result.distance = distance;
                results.push_back(std::move(result));
            }
        }
        // By the triangle inequality a match can only lie under a child whose key is within
        // `maxDistance` of this distance. Searching "cot" with 1 in the tree of "cat", "cut" and
        // "dog": the root is at distance 1, so keys 0 to 2 are followed, "cut" is visited and
        // "dog" at 3 is skipped.
        const auto lowest = std::max<std::int64_t>(distance - maxDistance, 0);
        for (const auto& [key, child] : node.children) {
            if (key >= lowest && key <= distance + maxDistance) stack.push_back(child);
        }
    }
    return results;
}

}  // namespace sonavox
