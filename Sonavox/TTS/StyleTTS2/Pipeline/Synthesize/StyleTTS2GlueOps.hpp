#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

// The CPU operations between the StyleTTS2 stage models. All lists are flat and row-major.
// A list whose length is not the product of its dimensions, a negative count and the other size
// faults named below throw StyleTTS2Error::invalidTensorShape with the operation as stage.
namespace sonavox::StyleTTS2GlueOps {

struct Alignment {
    // N rows (tokens) by totalFrames columns; token i owns its duration's run of frames.
    std::vector<float> matrix;
    std::int64_t totalFrames = 0;
};

struct BlendedStyle {
    std::vector<float> ref128;
    std::vector<float> s128;
};

// One frame count per token from logits [1, N, B]: the sum of the sigmoids over B, rounded
// (halves away from zero), at least 1. Other ranks throw.
std::vector<std::int64_t> roundDurations(const platform::coreml::MLMultiArray& logits);

// Negative durations throw.
Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations);

// features (channels x realN) times alignment (realN x totalFrames): channels x totalFrames.
std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames);

// rows x cols in, cols x rows out.
std::vector<float> transposeLast2D(std::span<const float> values, std::int64_t rows, std::int64_t cols);

// Each channel's row one frame later, its first frame repeated and its last dropped. Channels
// without frames throw.
std::vector<float> hifiganShift(std::span<const float> values, std::int64_t channels, std::int64_t frames);

// ref128 = alpha blend of the first halves, s128 = beta blend of the second halves; both inputs
// must hold 256 values.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);

}  // namespace sonavox::StyleTTS2GlueOps
