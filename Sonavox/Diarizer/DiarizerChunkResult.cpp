/*
 * Reads single probabilities out of a chunk's two flat arrays and works out where its tentative
 * frames begin. Both accessors share one bounds-checked reader and differ just in the array and
 * frame count they pass.
 */
#include "Sonavox/Diarizer/DiarizerChunkResult.hpp"

#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

float read(const std::vector<float>& predictions, std::int64_t frameCount, std::int64_t speaker, std::int64_t frame,
           std::int64_t numSpeakers) {
    platform::foundation::precondition(speaker >= 0 && frame >= 0, "speaker and frame are not negative");
    // Being past the declared range is an ordinary answer of 0, so a numSpeakers of 0 also ends
    // here and never reaches the array.
    if (frame >= frameCount || speaker >= numSpeakers) return 0;
    std::int64_t index = 0;
    // The checked arithmetic also computes the index: frame 2, speaker 1 of 4 gives 2 x 4 + 1 = 9.
    // The size test catches an array shorter than its declared frame count.
    platform::foundation::precondition(!__builtin_mul_overflow(frame, numSpeakers, &index) &&
                                           !__builtin_add_overflow(index, speaker, &index) &&
                                           index < static_cast<std::int64_t>(predictions.size()),
                                       "the prediction lies inside the array");
    return predictions[index];
}

}  // namespace

std::int64_t DiarizerChunkResult::tentativeStartFrame() const {
    std::int64_t frame = 0;
    // With startFrame 100 and 6 finalized frames, the first tentative frame is 106.
    platform::foundation::precondition(!__builtin_add_overflow(startFrame, finalizedFrameCount, &frame),
                                       "the tentative start frame fits in 64 bits");
    return frame;
}

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
    return read(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return read(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace sonavox
