#pragma once

#include <cstdint>
#include <memory>

#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// Frames of an encoder output laid out [1, H, T] or [1, T, H], 32-bit float, with any strides.
// Holds the output alive; `basePointer` is valid while the view exists. When a frame's elements
// are not adjacent, `copyFrame` gathers a run of neighbouring frames at once, reading each cache
// line of the output once, and serves the next frames of the run from it. Copying frames changes
// that cache, so it needs a view of one's own: one thread at a time may copy frames out of it.
class EncoderFrameView {
public:
    // Throws `ASRError::processingFailed` for another rank, batch, hidden size or data type, and
    // when no frame is usable.
    EncoderFrameView(std::shared_ptr<platform::coreml::MLMultiArray> encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    std::int64_t hiddenSize() const { return hiddenSize_; }
    // Usable frames: the time extent, at most the valid length.
    std::int64_t count() const { return count_; }
    const std::shared_ptr<platform::coreml::MLMultiArray>& array() const { return array_; }
    std::int64_t timeAxis() const { return timeAxis_; }
    std::int64_t hiddenAxis() const { return hiddenAxis_; }
    std::int64_t timeStride() const { return timeStride_; }
    std::int64_t hiddenStride() const { return hiddenStride_; }
    std::int64_t timeBaseOffset() const { return timeBaseOffset_; }
    const float* basePointer() const { return basePointer_; }

    // Copies frame `timeIndex` to `destination`, element i at i × `destinationStride`.
    void copyFrame(std::int64_t timeIndex, float* destination, std::int64_t destinationStride);

private:
    static constexpr std::int64_t framesPerRun = 16;

    void gatherRun(std::int64_t timeIndex);

    std::int64_t hiddenSize_;
    std::int64_t count_ = 0;
    std::shared_ptr<platform::coreml::MLMultiArray> array_;
    std::int64_t timeAxis_ = 0;
    std::int64_t hiddenAxis_ = 0;
    std::int64_t timeStride_ = 0;
    std::int64_t hiddenStride_ = 0;
    std::int64_t timeBaseOffset_ = 0;
    const float* basePointer_ = nullptr;
    // Frames [runStart, runStart + framesPerRun) one after another, once a run has been gathered
    // (runStart ≥ 0); none for contiguous frames.
    std::unique_ptr<float[]> run_;
    std::int64_t runStart_ = -1;
};

}  // namespace sonavox
