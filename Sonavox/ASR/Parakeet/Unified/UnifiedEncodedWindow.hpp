#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

struct UnifiedMelExtractor;

// A window's encoder output, "encoder" [1, D, T], and how many of its frames hold audio.
struct UnifiedEncodedWindow {
    std::shared_ptr<platform::coreml::MLMultiArray> encoded;
    // "encoder_length" clamped to [0, T].
    std::int64_t validFrames;

    // Runs `encoder` on `samples` zero-padded to the extractor's window. A missing output, or an
    // "encoder" whose rank is not 3, is `ASRError::processingFailed` ("Unified encoder failed to
    // produce output").
    static UnifiedEncodedWindow encode(const platform::coreml::MLModel& encoder, const UnifiedMelExtractor& extractor,
                                       std::span<const float> samples);
};

}  // namespace sonavox
