/*
 * Gives frame-by-frame access to a float encoder output whose hidden and time axes may come in
 * either order. The constructor checks the array and settles the axes, strides and usable frame
 * count that later copies rely on. A copy then reads straight from the output when a frame's
 * elements are adjacent, and otherwise from a buffer of up to sixteen gathered frames. Reading in
 * frame order refills that buffer once per run, while jumping between runs refills it at each
 * jump.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/Accelerate/VectorOperations.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

// The strided copy is given 32-bit sizes, and narrowing without this test would change large
// values.
bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<platform::coreml::MLMultiArray> encoderOutput,
                                   std::int64_t validLength, std::int64_t expectedHiddenSize)
    : hiddenSize_(expectedHiddenSize), array_(std::move(encoderOutput)) {
    const auto& shape = array_->shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + platform::coreml::shapeText(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tried first, so it wins if both axes have the expected size. Shape [1, 1024, 188]
    // with 1024 expected puts time on axis 2.
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + platform::coreml::shapeText(shape) + ", expected " +
                                         std::to_string(expectedHiddenSize));
    }
    timeStride_ = array_->strides()[static_cast<std::size_t>(timeAxis_)];
    hiddenStride_ = array_->strides()[static_cast<std::size_t>(hiddenAxis_)];
    // Frames past the valid length are left out: 188 frames with 120 valid give 120.
    count_ = std::min(shape[static_cast<std::size_t>(timeAxis_)], validLength);
    if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
    if (array_->dataType() != platform::coreml::MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " + platform::coreml::name(array_->dataType()));
    }
    // The data pointer addresses element [0, 0, 0] whatever the strides' signs, so frame t lies
    // t × timeStride from it and no base offset is needed.
    basePointer_ = static_cast<const float*>(array_->dataPointer());
    // Left uninitialised, as a `runStart_` of -1 makes the first copy gather. Having no buffer
    // marks adjacent elements, which `copyFrame` reads straight from the output.
    if (hiddenStride_ != 1) run_ = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(framesPerRun * hiddenSize_));
}

void EncoderFrameView::gatherRun(std::int64_t timeIndex) {
    // Rounds down to a multiple of 16: frame 37 of 40 fills frames 32 to 39. The remaining slots
    // stay unwritten, and the range check in `copyFrame` keeps them from being read.
    runStart_ = timeIndex / framesPerRun * framesPerRun;
    const auto runEnd = std::min(runStart_ + framesPerRun, count_);
    // Blocks of elements: the output's cache lines a block reads stay cached while each frame's
    // part of the block is written in one stretch.
    constexpr std::int64_t elementsPerBlock = 16;
    for (std::int64_t first = 0; first < hiddenSize_; first += elementsPerBlock) {
        const auto end = std::min(first + elementsPerBlock, hiddenSize_);
        for (std::int64_t t = runStart_; t < runEnd; ++t) {
            const float* source = basePointer_ + t * timeStride_;
            float* destination = run_.get() + (t - runStart_) * hiddenSize_;
            for (std::int64_t h = first; h < end; ++h) destination[h] = source[h * hiddenStride_];
        }
    }
}

void EncoderFrameView::copyFrame(std::int64_t timeIndex, float* destination, std::int64_t destinationStride) {
    if (timeIndex < 0 || timeIndex >= count_) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(timeIndex));
    }
    // `timeBaseOffset_` is 0 and must stay so, as `gatherRun` does not add it.
    const float* source = basePointer_ + timeIndex * timeStride_ + timeBaseOffset_;
    if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    // An adjacent frame copied onto itself is already in place.
    if (hiddenStride_ == 1 && destinationStride == 1 && source == destination) return;
    if (run_) {
        // Frames in the held run are served without touching the output; a frame outside it
        // replaces the whole run.
        if (runStart_ < 0 || timeIndex < runStart_ || timeIndex >= runStart_ + framesPerRun) gatherRun(timeIndex);
        platform::accelerate::copyStrided(static_cast<std::int32_t>(hiddenSize_),
                                          run_.get() + (timeIndex - runStart_) * hiddenSize_, 1, destination,
                                          static_cast<std::int32_t>(destinationStride));
        return;
    }
    // Without a run buffer the hidden stride is 1.
    platform::accelerate::copyStrided(static_cast<std::int32_t>(hiddenSize_), source,
                                      static_cast<std::int32_t>(hiddenStride_), destination,
                                      static_cast<std::int32_t>(destinationStride));
}

}  // namespace sonavox
