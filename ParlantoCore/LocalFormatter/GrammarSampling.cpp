/*
 * Picks the next token in up to three stages of growing cost: the likeliest token alone, a sorted
 * shortlist, then the full sampler chain. The first two run the grammar on copies, so the last
 * stage still finds the scores as the model gave them.
 */
#include "ParlantoCore/LocalFormatter/GrammarSampling.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace parlanto::core {
namespace {

// How many of the most probable tokens the grammar judges before the whole vocabulary.
constexpr size_t shortlist = 1024;

bool isRejected(const llama_token_data& candidate) {
    return candidate.logit == -std::numeric_limits<float>::infinity();
}

}  // namespace

llama_token sampleUnderGrammar(const float* logits, int32_t vocabularySize, llama_sampler& chain, llama_sampler* grammar) {
    std::vector<llama_token_data> scores(static_cast<size_t>(vocabularySize));
    for (llama_token token = 0; token < vocabularySize; ++token) scores[static_cast<size_t>(token)] = {token, logits[token], 0.0f};
    if (grammar != nullptr) {
        const auto before = [](const llama_token_data& a, const llama_token_data& b) {
            return a.logit > b.logit || (a.logit == b.logit && a.id < b.id);
        };
        // Needs a vocabulary of at least one token, as the result is dereferenced. The copy keeps
        // the grammar's rejection, a logit of minus infinity, out of scores.
        auto likeliest = *std::min_element(scores.begin(), scores.end(), before);
        llama_token_data_array single{&likeliest, 1, -1, false};
        llama_sampler_apply(grammar, &single);
        if (!isRejected(likeliest)) return likeliest.id;

        // With 300 tokens head holds all 300, with 30,000 the best 1,024, in descending order, so
        // the first entry not rejected is the answer.
        std::vector<llama_token_data> head(std::min(shortlist, scores.size()));
        std::partial_sort_copy(scores.begin(), scores.end(), head.begin(), head.end(), before);
        llama_token_data_array judged{head.data(), head.size(), -1, false};
        llama_sampler_apply(grammar, &judged);
        const auto allowed = std::ranges::find_if_not(head, isRejected);
        if (allowed != head.end()) return allowed->id;
    }
    llama_token_data_array candidates{scores.data(), scores.size(), -1, false};
    llama_sampler_apply(&chain, &candidates);
    return candidates.data[candidates.selected].id;
}

}  // namespace parlanto::core
