/*
 * Prepares a vocabulary for CTC spotting: fetches and loads the models, reads the vocabulary file,
 * then rebuilds its terms with token ids from the model's own tokenizer.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

namespace sonavox {

std::pair<CustomVocabularyContext, CtcModels> CustomVocabularyContext::loadWithCtcTokens(const std::string& from,
                                                                                        CtcModelVariant ctcVariant,
                                                                                        std::stop_token stop) {
    // Without a directory the download goes to the variant's default folder, the same one the
    // tokenizer is read from below. It therefore has to come first.
    const auto folder = CtcModels::download(std::nullopt, ctcVariant, false, stop);
    auto models = CtcModels::load(folder, ctcVariant, stop);
    auto vocabulary = loadVocabularyFile(from);
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : vocabulary.terms) {
        auto tokens = tokenizer.encode(term.text());
        // A term without tokens is left out of the resulting vocabulary.
        if (tokens.empty()) continue;
        // Freshly encoded ids replace any CTC ids from the file, and the other token ids are
        // cleared.
        terms.emplace_back(term.text(), term.weight(), term.aliases(), std::nullopt, std::move(tokens), term.minSimilarity());
    }
    vocabulary.terms = std::move(terms);
    return {std::move(vocabulary), std::move(models)};
}

}  // namespace sonavox
