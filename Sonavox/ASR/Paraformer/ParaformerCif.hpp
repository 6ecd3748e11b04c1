#pragma once

#include <utility>
#include <vector>

// Continuous integrate-and-fire: encoder rows condensed into one acoustic embedding per token.
namespace sonavox::ParaformerCif {

// Integrates the rows weighted by `alphas`; each time the running weight reaches 1 a token fires
// (at most one per frame, the surplus carried on) with the weighted sum as its embedding, and a
// tail weight of 0.45 after the last frame fires what is left when it reaches 1 (fire frame =
// row count). Returns the embeddings and their fire frames. The caller gives at least as many
// weights as rows and rows at least as long as the first.
std::pair<std::vector<std::vector<float>>, std::vector<int>> integrateAndFireWithFireFrames(
    const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas);

}  // namespace sonavox::ParaformerCif
