#pragma once

#include <cstdint>
#include <span>

#include "Sonavox/TTS/Chatterbox/Pipeline/SplitMix64.hpp"

// The multilingual engine's per-step arithmetic on the language model's logits: classifier-free
// guidance over the two streams, and the sampler.
namespace sonavox::ChatterboxSampling {

// guided[i] = cond[i] + cfgWeight x (cond[i] - uncond[i]) in single precision, with cond the first
// guided.size() logits and uncond the next guided.size().
void guide(std::span<const float> logits, float cfgWeight, std::span<float> guided);

// One token from the logits (changed in place): repetition penalty once per distinct generated id,
// temperature, softmax, min-p, top-p (stable order), then one draw of `rng`.
// The draw of both engines' samplers: walking the indices in ascending order, each positive weight
// is taken from `r`; the first index at which r reaches 0 or below, else the last index with a
// positive weight (0 when there is none).
std::int64_t pick(std::span<const float> weights, float r);

std::int64_t sample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature, float repetitionPenalty,
                    float minP, float topP, SplitMix64& rng);

}  // namespace sonavox::ChatterboxSampling
