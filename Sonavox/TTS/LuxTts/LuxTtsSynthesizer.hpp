#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSynthesisResult.hpp"

namespace sonavox {

class LuxTtsModelStore;

// One LuxTTS draw: the prompt's and the text's token ids and the 24 kHz prompt audio become
// 48 kHz speech of the text in the prompt's voice. Runs the text encoder once, the flow-matching
// decoder four times from seeded noise (the prompt's mel frames as speech condition) and the
// smallest vocoder that holds the generated frames. Keeps no state between calls; one caller at a
// time.
class LuxTtsSynthesizer {
public:
    static constexpr std::int64_t tokenSlots = 256;
    static constexpr std::int64_t frameSlots = 1024;
    static constexpr std::int64_t melBands = 100;
    static constexpr std::int64_t maxPromptSamples = 120000;
    static constexpr std::int64_t samplesPerFrame = 512;

    explicit LuxTtsSynthesizer(std::shared_ptr<LuxTtsModelStore> store);

    // LuxTtsError for empty or unusable inputs (in the order: token ids, samples, speed, silence,
    // length, token and frame budgets), an id outside 32 bits, models not loaded, or a model that
    // fails or answers in an unexpected layout. Speed must be > 0; seed 0 stands for
    // 0xDEADBEEFCAFEBABE.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                     const std::vector<std::int64_t>& textTokenIds,
                                     std::span<const float> promptAudio24k, float speed, std::uint64_t seed) const;

private:
    AppLogger logger_{"LuxTtsSynthesizer"};
    std::shared_ptr<LuxTtsModelStore> store_;
};

}  // namespace sonavox
