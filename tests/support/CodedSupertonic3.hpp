#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

namespace testsupport {

// A Supertonic-3 repository in the compiled-model stand-in format, coded so that a test reads
// back what the engine fed the models:
//
//   duration predictor: duration = 0.05 x the text mask's sum + style_dp[0, 0, 0];
//   text encoder: text_emb = the token ids as floats;
//   vector estimators (flexible int8 and float16, fixed-length L128/L256/L512 int4): denoised =
//   noisy + latent_mask x (channel + 1), so S steps add S x (c + 1) on the real positions only;
//   vocoder: per latent position a block of 3072 samples holding latent[0, c, p] at c < 144, the
//   latent length it was given at 144, then zeros.
//
// Beside the models: "tts.json" as given, "unicode_indexer.json" mapping every scalar below
// U+3100 to its own value, the ten voice styles and a read-me in "voice_styles".
class CodedSupertonic3 {
public:
    static constexpr std::int64_t blockSize = 3072;
    static constexpr std::int64_t channels = 144;

    // Writes the whole repository into `repositoryFolder` (models copied from a set built once per
    // process).
    static void writeRepository(const std::filesystem::path& repositoryFolder,
                                const std::string& config = defaultConfig());
    static std::string defaultConfig();

    // A style of the right dims, every value 0 but style_dp[0, 0, 0] = `durationOffset`.
    static sonavox::Supertonic3VoiceStyle style(float durationOffset, const std::string& name = "M1");

    // Per position of the vocoder's output: the value of `channel`, and the latent length.
    static std::vector<float> channelValues(const std::vector<float>& samples, std::int64_t channel);
    static float latentLength(const std::vector<float>& samples);
};

}  // namespace testsupport
