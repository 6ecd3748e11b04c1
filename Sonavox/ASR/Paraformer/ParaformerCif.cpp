/*
 * Turns per-frame weights into token embeddings in one pass: a running weight and a running sum of
 * rows grow together, and a row that crosses the threshold is split between the token it closes
 * and the next.
 */
#include "Sonavox/ASR/Paraformer/ParaformerCif.hpp"

#include "Sonavox/ASR/Paraformer/ParaformerConfig.hpp"

namespace sonavox::ParaformerCif {
namespace {

void addScaled(std::vector<float>& accumulator, float weight, const std::vector<float>& row) {
    for (std::size_t d = 0; d < accumulator.size(); ++d) accumulator[d] += weight * row[d];
}

}  // namespace

std::pair<std::vector<std::vector<float>>, std::vector<int>> integrateAndFireWithFireFrames(
    const std::vector<std::vector<float>>& encRows, const std::vector<float>& alphas) {
    const std::size_t width = encRows.empty() ? ParaformerConfig::encoderDim : encRows.front().size();
    std::vector<float> accumulator(width, 0.0f);
    float weight = 0.0f;
    std::vector<std::vector<float>> embeds;
    std::vector<int> fireFrames;
    for (std::size_t i = 0; i < encRows.size(); ++i) {
        const float alpha = alphas[i];
        weight += alpha;
        if (weight < ParaformerConfig::cifThreshold) {
            addScaled(accumulator, alpha, encRows[i]);
            continue;
        }
        // The split makes the closed token's weights add up to 1: with 0.7 gathered and an alpha
        // of 0.5, `rest` is 0.2, so 0.3 goes to this token and 0.2 starts the next.
        const float rest = weight - ParaformerConfig::cifThreshold;
        addScaled(accumulator, alpha - rest, encRows[i]);
        embeds.push_back(accumulator);
        fireFrames.push_back(static_cast<int>(i));
        for (std::size_t d = 0; d < width; ++d) accumulator[d] = rest * encRows[i][d];
        weight = rest;
    }
    // A leftover of 0.6 fires here, since 0.6 + 0.45 passes 1; a leftover of 0.5 is dropped.
    if (weight + ParaformerConfig::cifTailThreshold >= ParaformerConfig::cifThreshold) {
        embeds.push_back(accumulator);
        fireFrames.push_back(static_cast<int>(encRows.size()));
    }
    return {std::move(embeds), std::move(fireFrames)};
}

}  // namespace sonavox::ParaformerCif
