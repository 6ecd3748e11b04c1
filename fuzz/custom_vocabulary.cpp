// Custom vocabulary files, JSON or one term per line, and the BK-tree over their terms: a file
// reads or fails with a reading, decoding or encoding error; every term read has text; and the
// tree finds each term at distance 0 from itself and agrees with a scan of all terms.
#include <set>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Sonavox/Shared/StringUtils.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

using namespace sonavox;

namespace {

std::multiset<std::string> found(const std::vector<BKTree::SearchResult>& results) {
    std::multiset<std::string> texts;
    for (const auto& result : results) texts.insert(result.term.text());
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile file("vocabulary.txt");
    CustomVocabularyContext context;
    try {
        context = CustomVocabularyContext::loadVocabularyFile(file.write(fuzzsupport::text(data, size)));
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const platform::foundation::DecodingError&) {
        return 0;
    } catch (const platform::foundation::CocoaError&) {
        return 0;
    }
    const auto& terms = context.terms;
    for (const auto& term : terms) {
        if (term.text().empty()) fuzzsupport::violated("every term read has text");
    }
    const BKTree tree(terms);
    if (tree.count() != static_cast<std::int64_t>(terms.size())) fuzzsupport::violated("the tree counts every term");
    std::vector<std::vector<std::string>> characters;
    for (const auto& term : terms) characters.push_back(StringUtils::normalizedCharacters(term.textLowercased()));
    for (std::size_t index = 0; index < terms.size() && index < 8; ++index) {
        const auto& query = terms[index].text();
        if (!found(tree.search(query, 0)).contains(query)) fuzzsupport::violated("a term is found at distance 0");
        const auto queryCharacters = StringUtils::normalizedCharacters(platform::foundation::lowercased(query));
        std::multiset<std::string> scanned;
        for (std::size_t other = 0; other < terms.size(); ++other) {
            if (StringUtils::levenshteinDistance(queryCharacters, characters[other]) <= 2) scanned.insert(terms[other].text());
        }
        if (found(tree.search(query, 2)) != scanned) fuzzsupport::violated("the tree finds what a scan finds");
    }
    return 0;
}
