#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

class StyleTTS2ModelStore;

// One chunk of StyleTTS2 token ids to 24 kHz audio in the voice of a reference mel, through the
// eight stage models of the store: text encoder, BERT, reference encoder, fused diffusion sampler
// (fed seeded noise), style blend, duration predictor, alignment on the CPU, F0 and harmonic
// source, and the two decoder parts. Keeps no state between calls; calls may run at once.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // `tokenIds` (at least one, at most 256), `referenceMel` 80 bands x `referenceMelFrames`
    // (at least 1) band-major. Returns the mono samples less the last 50. Same inputs and seed,
    // same audio. Errors are `StyleTTS2Error`s; a stop request between stages cancels.
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed,
                                  std::stop_token stop = {});

private:
    AppLogger logger_{"StyleTTS2Synthesizer"};
    std::shared_ptr<StyleTTS2ModelStore> store_;
};

}  // namespace sonavox
