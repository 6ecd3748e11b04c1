/*
 * Does the small list computations that join one stage model's output to the next one's input.
 * Duration logits become frame counts, the counts become a token-by-frame matrix of zeros and
 * ones, and a matrix product with it stretches per-token features to frames. Features stored
 * tokens-first are transposed before that product, and the stretched rows are then shifted by one
 * frame. The blend of the two style vectors stands apart from this path. No function keeps state
 * between calls.
 */
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/Accelerate/MatrixOperations.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox::StyleTTS2GlueOps {
namespace {

std::string dimensionsText(std::int64_t rows, std::int64_t cols) {
    return std::to_string(rows) + " x " + std::to_string(cols);
}

// A rows x cols list of `size` values with dimensions up to `limit`.
void requireMatrix(const char* stage, std::size_t size, std::int64_t rows, std::int64_t cols,
                   std::int64_t limit = std::numeric_limits<std::int64_t>::max()) {
    if (rows < 0 || cols < 0 || rows > limit || cols > limit) {
        throw StyleTTS2Error::invalidTensorShape(stage, "dimensions from 0 to " + std::to_string(limit),
                                                 dimensionsText(rows, cols));
    }
    // The sign test above has to come first, as a negative dimension would turn huge in the
    // unsigned cast. 128 bits keep the product exact: in 64 bits, 2^32 x 2^32 would wrap to 0 and
    // match an empty list.
    const auto product = static_cast<unsigned __int128>(rows) * static_cast<unsigned __int128>(cols);
    if (product != size) {
        throw StyleTTS2Error::invalidTensorShape(stage, dimensionsText(rows, cols) + " values",
                                                 std::to_string(size) + " values");
    }
}

}  // namespace

// Each bin adds a value between 0 and 1, so a token's count cannot exceed its number of bins,
// except where the minimum of 1 applies. Logits 0, 0, 2 give 0.5 + 0.5 + 0.88 = 1.88, which rounds
// to 2; a sum of 0.3 rounds to 0 and is raised to 1.
std::vector<std::int64_t> roundDurations(const platform::coreml::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    // Rank 3 with a first batch entry to read.
    if (shape.size() != 3 || shape[0] < 1) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", platform::coreml::shapeText(shape));
    }
    const std::int64_t tokens = shape[1];
    const std::int64_t bins = shape[2];
    // The first batch entry, read in logical order whatever the strides.
    std::vector<float> values(static_cast<std::size_t>(tokens * bins));
    logits.readFloats(0, values);
    std::vector<std::int64_t> durations(static_cast<std::size_t>(tokens));
    for (std::int64_t i = 0; i < tokens; ++i) {
        float sum = 0.0F;
        for (std::int64_t j = 0; j < bins; ++j) sum += 1.0F / (1.0F + std::exp(-values[static_cast<std::size_t>(i * bins + j)]));
        const float rounded = std::round(sum);
        // A sum that is not a number counts as the minimum.
        durations[static_cast<std::size_t>(i)] = rounded >= 1.0F ? static_cast<std::int64_t>(rounded) : 1;
    }
    return durations;
}

// Durations 2, 0, 1 give 3 frames and the rows 1 1 0, 0 0 0 and 0 0 1. Each column holds a single
// 1, so every frame belongs to exactly one token; a duration of 0 leaves its row all zeros.
Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations) {
    std::int64_t totalFrames = 0;
    for (const std::int64_t duration : durations) {
        if (duration < 0) throw StyleTTS2Error::invalidTensorShape("alignment", "durations of 0 or more", std::to_string(duration));
        totalFrames += duration;
    }
    // The total is the length of every row, so it must be summed before the matrix can be laid
    // out.
    Alignment alignment{std::vector<float>(durations.size() * static_cast<std::size_t>(totalFrames), 0.0F), totalFrames};
    std::int64_t start = 0;
    for (std::size_t token = 0; token < durations.size(); ++token) {
        float* row = alignment.matrix.data() + token * static_cast<std::size_t>(totalFrames);
        std::fill(row + start, row + start + durations[token], 1.0F);
        start += durations[token];
    }
    return alignment;
}

// With a matrix from buildAlignmentMatrix the product repeats each token's column for its run of
// frames: a channel 5, 7 with durations 2, 1 becomes 5, 5, 7.
std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                 std::span<const float> alignment, std::int64_t totalFrames) {
    constexpr std::int64_t blasLimit = std::numeric_limits<std::int32_t>::max();
    requireMatrix("matmul_aligned.features", features.size(), channels, realN, blasLimit);
    requireMatrix("matmul_aligned.alignment", alignment.size(), realN, totalFrames, blasLimit);
    std::vector<float> result(static_cast<std::size_t>(channels) * static_cast<std::size_t>(totalFrames));
    // No channels or no frames means no output values, and the multiply is not called.
    if (result.empty()) return result;
    platform::accelerate::matrixMultiply(features, alignment, result, channels, totalFrames, realN);
    return result;
}

// The value at r * cols + c moves to c * rows + r, so 1 2 3 4 5 6 as 2 x 3 becomes 1 4 2 5 3 6.
std::vector<float> transposeLast2D(std::span<const float> values, std::int64_t rows, std::int64_t cols) {
    requireMatrix("transpose", values.size(), rows, cols);
    std::vector<float> result(values.size());
    platform::accelerate::transpose(values, result, rows, cols);
    return result;
}

std::vector<float> hifiganShift(std::span<const float> values, std::int64_t channels, std::int64_t frames) {
    requireMatrix("hifigan_shift", values.size(), channels, frames);
    // The loop below reads and writes the first frame of each row, so a channel needs at least
    // one. Zero channels pass and return an empty list.
    if (channels > 0 && frames < 1) {
        throw StyleTTS2Error::invalidTensorShape("hifigan_shift", "at least 1 frame", std::to_string(frames) + " frames");
    }
    std::vector<float> result(values.size());
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* row = values.data() + c * frames;
        float* out = result.data() + c * frames;
        out[0] = row[0];
        // A row 4, 5, 6 becomes 4, 4, 5. With one frame nothing is copied here and the row stays
        // as it was.
        std::copy(row, row + frames - 1, out + 1);
    }
    return result;
}

// A weight of 1 takes the prediction alone and 0 the reference alone. With alpha 0.3, a predicted
// 1 and a reference 2 give 0.3 + 1.4 = 1.7.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta) {
    constexpr auto styleDim = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
    constexpr auto split = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
    for (const auto& [stage, list] : {std::pair{"blend_style.s_pred", sPred256}, std::pair{"blend_style.ref_s", refS256}}) {
        if (list.size() != styleDim) {
            throw StyleTTS2Error::invalidTensorShape(stage, std::to_string(styleDim) + " values",
                                                     std::to_string(list.size()) + " values");
        }
    }
    BlendedStyle style{std::vector<float>(split), std::vector<float>(split)};
    for (std::size_t i = 0; i < split; ++i) {
        style.ref128[i] = alpha * sPred256[i] + (1.0F - alpha) * refS256[i];
        style.s128[i] = beta * sPred256[split + i] + (1.0F - beta) * refS256[split + i];
    }
    return style;
}

}  // namespace sonavox::StyleTTS2GlueOps
