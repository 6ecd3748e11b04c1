#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

// A variant's nine Inflect models in the compiled-model stand-in format, coded so that a test
// reads back what the engine fed them:
//
//   encoder: m_p = token id x 0.001 on every channel, logs_p = -30 (the noise vanishes) or 0,
//   logw = ln(1 + id mod 3) - 0.0001 (so that e^logw stays just below the whole frame count);
//   synthesizer of N frames: "audio" holds per frame 256 samples, sample s of frame t being
//   z_p[0, s mod CH, t], then 64 samples of 0.5 past the N frames.
class CodedInflect {
public:
    explicit CodedInflect(std::int64_t channels, bool noisy = false);

    // The encoder and the eight synthesizers into `repositoryFolder` (copies of a set built once
    // per process).
    void writeModels(const std::filesystem::path& repositoryFolder) const;

    static int duration(std::int32_t id) { return 1 + id % 3; }
    // Sample 128 of each frame's block (channel 128 mod CH, clear of the edge fades).
    static std::vector<float> frameValues(const std::vector<float>& samples);

private:
    std::int64_t channels_;
    bool noisy_;
};

}  // namespace testsupport
