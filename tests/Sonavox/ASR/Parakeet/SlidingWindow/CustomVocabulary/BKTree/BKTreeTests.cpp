/*
 * Checks fuzzy lookup of vocabulary terms by edit distance. Small trees pin the exact matches and
 * their order, a large one covers repeated and canonically equivalent texts, and the last test
 * compares the tree with a brute-force scan. Results are flattened to strings such as "bat@1" so
 * that term, distance and order can be checked in one comparison.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Sonavox/Shared/StringUtils.hpp"

namespace sonavox {
namespace {

std::vector<std::string> texts(const std::vector<BKTree::SearchResult>& results) {
    std::vector<std::string> found;
    for (const auto& result : results) found.push_back(result.term.text() + "@" + std::to_string(result.distance));
    return found;
}

std::vector<CustomVocabularyTerm> terms(std::initializer_list<const char*> list) {
    std::vector<CustomVocabularyTerm> built;
    for (const char* text : list) built.emplace_back(text);
    return built;
}

TEST(BKTree, SearchesWithinTheRadiusInTraversalOrder) {
    const BKTree tree(terms({"cat", "bat", "cart", "dog"}));
    // The count covers stored terms, and the radius is inclusive: "bat" (one substitution) and
    // "cart" (one insertion) are both found at 1.
    EXPECT_EQ(tree.count(), 4);
    EXPECT_FALSE(tree.isEmpty());
    EXPECT_EQ(texts(tree.search("cat", 1)), (std::vector<std::string>{"cat@0", "bat@1", "cart@1"}));
    // Radius 0 still matches across case, while the result keeps the term's own spelling.
    EXPECT_EQ(texts(tree.search("CAT", 0)), (std::vector<std::string>{"cat@0"}));
    EXPECT_EQ(texts(tree.search("dot", 1)), (std::vector<std::string>{"dog@1"}));
    // "dog" shares no letter position with "cat", so its distance is exactly 3 and it just fits.
    EXPECT_EQ(texts(tree.search("cat", 3)).size(), 4u);
}

TEST(BKTree, EmptyTreesAndDuplicateTexts) {
    const BKTree empty(std::vector<CustomVocabularyTerm>{});
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.search("x", 5).empty());

    const BKTree duplicates(terms({"Helm", "helm", "kelm"}));
    // Terms that differ only in case are both returned, in insertion order.
    EXPECT_EQ(texts(duplicates.search("HELM", 0)), (std::vector<std::string>{"Helm@0", "helm@0"}));
}

TEST(BKTree, RepeatedTextsShareOneNode) {
    std::vector<CustomVocabularyTerm> list(10'000, CustomVocabularyTerm("Parlanto"));
    list.emplace_back("parlando");
    list.emplace_back("Caf\u00e9");
    list.emplace_back("Cafe\u0301");  // canonically equivalent to the one before
    const BKTree tree(list);
    // Repeats are counted one by one: 10,000 copies plus three more terms.
    EXPECT_EQ(tree.count(), 10'003);
    const auto found = tree.search("PARLANTO", 1);
    // The 10,000 copies at distance 0 plus "parlando", which is one substitution (t to d) away.
    ASSERT_EQ(found.size(), 10'001u);
    EXPECT_TRUE(std::all_of(found.begin(), found.end() - 1, [](const auto& result) {
        return result.term.text() == "Parlanto" && result.distance == 0;
    }));
    EXPECT_EQ(texts({found.back()}), std::vector<std::string>{"parlando@1"});
    // Composed and decomposed accents are at distance 0 from each other, yet each result keeps its
    // own code points in normalizedText.
    const auto cafe = tree.search("café", 0);
    ASSERT_EQ(cafe.size(), 2u);
    EXPECT_EQ(cafe[0].normalizedText, "caf\u00e9");
    EXPECT_EQ(cafe[1].normalizedText, "cafe\u0301");
}

TEST(BKTree, AgreesWithALinearScan) {
    std::vector<CustomVocabularyTerm> list;
    for (const char* text : {"kubernetes", "kubectl", "grafana", "graphana", "terraform", "terra", "prometheus",
                             "promtail", "helm", "help", "hello", "jello", "yellow", "fellow"}) {
        list.emplace_back(text);
    }
    const BKTree tree(list);
    for (const char* query : {"kubernetis", "helo", "gravana", "teraform", "x"}) {
        for (std::int64_t radius = 0; radius <= 4; ++radius) {
            // Traversal order differs from list order, so both sides are compared as multisets,
            // which still notice a lost or doubled term.
            std::multiset<std::string> expected;
            for (const auto& term : list) {
                const auto distance = StringUtils::levenshteinDistance(term.text(), std::string(query));
                if (distance <= radius) expected.insert(term.text());
            }
            std::multiset<std::string> found;
            for (const auto& result : tree.search(query, radius)) found.insert(result.term.text());
            EXPECT_EQ(found, expected) << query << " " << radius;
        }
    }
}

}  // namespace
}  // namespace sonavox
