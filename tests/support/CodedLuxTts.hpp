#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The LuxTTS repository in the compiled-model stand-in format, coded so that a test reads back what
// the engine fed the models:
//
//   TextEncoder: every value of slot s's embedding is tokens[s] × 0.0001;
//   FmDecoder: v = (text_condition − x) / (1 − t) on bands 0 … 98 and 0 on band 99, so that after
//     the four steps the state equals the text condition while band 99 keeps the seed's noise;
//   Vocoder282 / Vocoder555: per mel frame 512 samples, the first 256 holding band 0 (the
//     frame's token id × 0.001), the last 256 band 99 × 0.01 (its noise × 0.1), then a 64-sample
//     tail of 0.5.
//
// The pausing vocoders instead write a steady tone over the generated frames (those above the log
// floor), silenced for 100 ms in its middle when band 99 of the first generated frame (10 × the
// seed's noise there) is positive.
//
// Besides the models: "tokens.txt" (the pad token "_", the letters a to z as ids 1 to 26, then " ",
// ",", ".", ";", ":", "!", "?" and "-" as 27 to 34) and "config.json".
class CodedLuxTts {
public:
    enum class Vocoders { coded, pausing };

    // The repository into `folder` (copies of a set built once per process), the encoder and
    // decoder under `variant`.
    static void writeRepository(const std::filesystem::path& folder, const std::string& variant = "gpu",
                                Vocoders vocoders = Vocoders::coded);

    // What the vocoder wrote for generated frame j: the token id of its slot, and its band-99 noise.
    static std::vector<double> frameTokens(const std::vector<float>& samples);
    static std::vector<double> frameNoise(const std::vector<float>& samples);
};

}  // namespace testsupport
