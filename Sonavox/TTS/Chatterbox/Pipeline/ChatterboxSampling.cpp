/*
 * Turns one step's language-model logits into a token id. The caller runs guide first, blending
 * the two streams into one buffer, and then hands that buffer to sample, which reshapes it and
 * ends in pick. Since sample scales the logits in place, anything that needs the guided values
 * must read them before it runs.
 */
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxSampling.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>
#include <vector>

namespace sonavox::ChatterboxSampling {

void guide(std::span<const float> logits, float cfgWeight, std::span<float> guided) {
    const std::size_t count = guided.size();
    for (std::size_t i = 0; i < count; ++i) {
        const float cond = logits[i];
        guided[i] = cond + cfgWeight * (cond - logits[count + i]);
    }
}

std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature, float repetitionPenalty,
                    float minP, float topP, SplitMix64& rng) {
    const std::size_t count = logits.size();
    if (repetitionPenalty != 1.0f) {
        // The set makes the penalty apply once per id, however often that id was generated.
        const std::set<std::int64_t> distinct(generated.begin(), generated.end());
        for (const std::int64_t id : distinct) {
            if (id < 0 || static_cast<std::size_t>(id) >= count) continue;
            float& logit = logits[static_cast<std::size_t>(id)];
            // Dividing a negative logit would raise it, so the sign picks the operation: with a
            // penalty of 1.25, 2.0 becomes 1.6 and -2.0 becomes -2.5.
            logit = logit < 0.0f ? logit * repetitionPenalty : logit / repetitionPenalty;
        }
    }
    if (temperature != 1.0f) {
        const float scale = 1.0f / std::max(temperature, 1e-6f);
        for (float& logit : logits) logit *= scale;
    }

    float largest = -std::numeric_limits<float>::infinity();
    for (const float logit : logits) largest = std::max(largest, logit);
    std::vector<float> p(count);
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        // Subtracting the largest logit keeps each exponent at or below 0, so exp cannot overflow;
        // the ratios are unchanged.
        p[i] = std::exp(logits[i] - largest);
        sum += p[i];
    }
    for (float& value : p) value /= sum;

    if (minP > 0.0f) {
        float pmax = 0.0f;
        for (const float value : p) pmax = std::max(pmax, value);
        const float floor = pmax * minP;
        float kept = 0.0f;
        for (float& value : p) {
            if (value < floor) value = 0.0f;
            kept += value;
        }
        for (float& value : p) value /= kept;
    }

    if (topP < 1.0f) {
        std::vector<std::size_t> order(count);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] > p[b]; });
        float running = 0.0f;
        std::size_t cut = count;
        for (std::size_t k = 0; k < count; ++k) {
            running += p[order[k]];
            if (running >= topP) {
                cut = k + 1;
                break;
            }
        }
        // With p = 0.5, 0.3, 0.2 and topP = 0.7, running stops at 0.8 and cut is 2; the third
        // weight is zeroed and the others become 0.625 and 0.375.
        for (std::size_t k = cut; k < count; ++k) p[order[k]] = 0.0f;
        for (float& value : p) value /= running;
    }

    return pick(p, static_cast<float>(rng.nextDouble()));
}

std::int64_t pick(std::span<const float> weights, float r) {
    std::int64_t lastPositive = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        // Skipping zero weights keeps a draw of exactly 0 from choosing a token that min-p or
        // top-p removed.
        if (!(weights[i] > 0.0f)) continue;
        lastPositive = static_cast<std::int64_t>(i);
        r -= weights[i];
        if (r <= 0.0f) return lastPositive;
    }
    // Reached when rounding leaves the weights' sum slightly below r.
    return lastPositive;
}

}  // namespace sonavox::ChatterboxSampling
