#pragma once

#include <llama.h>

#include <cstdint>

namespace parlanto::core {

// The token that the sampler `chain` (the `grammar` sampler, when there is one, then the greedy
// sampler) picks from `logits`: the most probable token the grammar allows, the first in vocabulary
// order among equals. The grammar judges the most probable tokens first and the whole vocabulary
// only when it rejects all of those, as matching every piece of the vocabulary against the grammar
// costs more than the model's own step. Neither sampler accepts the token.
llama_token sampleUnderGrammar(const float* logits, int32_t vocabularySize, llama_sampler& chain, llama_sampler* grammar);

}  // namespace parlanto::core
