#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesisResult.hpp"

namespace sonavox {

class DozidiZuzModelStore;

// Token ids and a voice's style row to 24 kHz audio through the seven Kokoro stages of a loaded
// store. Stateless: any number of calls may run at once, sharing the store's models.
namespace DozidiZuzSynthesizer {

// `styleS` and `styleTimbre` hold 128 values each (`invalidVoicePack` otherwise, `styleS` checked
// first); `speed` goes to the duration stage only. Cancellation is checked before the first stage
// and between the stages up to the vocoder, and throws `platform::concurrency::CancellationError`.
DozidiZuzSynthesisResult synthesize(std::span<const std::int32_t> inputIds, std::span<const float> styleS,
                                    std::span<const float> styleTimbre, float speed, const DozidiZuzModelStore& store,
                                    std::stop_token stop = {});

// Frames per token: rounded half away from zero, then held within 1...2000.
// `nonFiniteModelOutput("postAlbert", "duration")` for any infinite or NaN value.
std::vector<std::int32_t> predictedDurations(std::span<const float> durations);

}  // namespace DozidiZuzSynthesizer

}  // namespace sonavox
