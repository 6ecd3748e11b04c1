#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Sonavox/TTS/Inflect/InflectVariant.hpp"

namespace sonavox {

class InflectModelStore;

// One chunk of interspersed Inflect symbol ids to 24 kHz samples: the encoder's prior and log
// durations, frame counts, a latent drawn from the prior with seeded Gaussian noise, the
// synthesizer of the smallest fitting frame bucket, then cut, edge fade and clamp. Keeps no state
// of its own; calls may run at once.
class InflectSynthesizer {
public:
    InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant);

    // 1 to 512 tokens (`inputProcessingFailed` else). A zero or non-finite speed, or a token
    // duration that is not finite or beyond 2^53 frames, is `inputProcessingFailed`; a total of 0
    // frames "predicted zero total duration"; above 2048 `durationOverflow`. Seed 0 stands for
    // 0x9e3779b97f4a7c15.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

private:
    std::shared_ptr<InflectModelStore> store_;
    InflectVariant variant_;
};

}  // namespace sonavox
