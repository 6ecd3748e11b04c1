#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"

namespace testsupport {

// The seven Kokoro stage models in the compiled-model stand-in format, with the real bundle
// names, feature names, data types and ranged [1, N] inputs (N up to 512, up to 2000 frames),
// each bundle with a "model.mil" that carries the flexible-shape marker. They encode what the
// engine fed them:
//
//   every stage carries the token id in channel 0;
//   "duration" of a token is (id mod 3 + 1) x style_s[0] / speed;
//   the alignment stage repeats each token's channels over its "pred_dur" frames;
//   prosody gives per frame F0 = id and N = style_s[1]; noise gives x_source_0 = F0 and
//   x_source_1 = style_timbre[0];
//   the vocoder writes per frame (id, N, its own style_timbre[0], a check that is 0 when noise
//   got the same timbre, F0 matched the ids and x_source_0 matched F0);
//   the tail writes four samples per frame: id / 1024, style / 1024, timbre / 2048, check.
//
// A voice pack of `voicePack` holds in row r the duration scale as its first style value, r as
// the other style values and 1000 + r in the timbre half, all exact in half precision.
class CodedKokoro {
public:
    struct Frame {
        int id;
        int styleRow;
        int timbreRow;
        float check;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    // `channels` per token (the wide set for benchmarks has hundreds); `withXPre` false names the
    // vocoder's output otherwise; `samplesPerFrame` above 4 pads each frame with zeros (600 is the
    // real model's rate of 40 frames a second).
    explicit CodedKokoro(int channels = 2, bool withXPre = true, int samplesPerFrame = 4);

    // Writes the seven bundles into a repository folder (copies of a set built once per process).
    void writeModels(const std::filesystem::path& repositoryFolder) const;
    // The models, "vocab.json" and the variant's default voice pack into the variant's repository
    // folder below `modelsFolder`; returns that repository folder.
    std::filesystem::path writeRepository(const std::filesystem::path& modelsFolder,
                                          sonavox::DozidiZuzVariant variant) const;

    // The symbols of the coded vocabulary; symbol i has id i + 1.
    static const std::vector<std::string>& symbols();
    static std::string vocabularyJSON();
    static std::int32_t id(const std::string& symbol);
    static sonavox::DozidiZuzVoicePack voicePack(float durationScale = 1);
    // The pack's binary file at its place for the variant in a repository folder.
    static void writeVoicePack(const std::filesystem::path& repositoryFolder, sonavox::DozidiZuzVariant variant,
                               const std::string& voice, float durationScale = 1);

    // The frames the tail wrote.
    static std::vector<Frame> decode(const std::vector<float>& samples, int samplesPerFrame = 4);
    // The frames expected for ids given to the engine: each id repeated (id mod 3 + 1) x scale
    // times, with the style row and timbre row of the pack row used.
    static std::vector<Frame> expectedFrames(const std::vector<std::int32_t>& ids, int row, int scale = 1);

private:
    int channels_;
    bool withXPre_;
    int samplesPerFrame_;
};

}  // namespace testsupport
