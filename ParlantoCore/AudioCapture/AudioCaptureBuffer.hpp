#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace parlanto::core {

// What one append accepted: the samples and the index of the first one in the recording.
struct AudioChunk {
    std::vector<float> samples;
    std::int64_t startSample = 0;

    bool operator==(const AudioChunk&) const = default;
};

// The samples of one recording at 16 kHz, capped at 20 minutes. Shared between the caller and the
// audio thread; every operation takes the lock.
class AudioCaptureBuffer {
public:
    static constexpr int sampleRate = 16'000;
    static constexpr std::int64_t maximumSamples = 19'200'000;

    // Accepts what fits under the cap; nothing once finished. Reaching the cap finishes the buffer.
    AudioChunk append(const std::vector<float>& samples);
    // The samples from `from` (clamped to the stored range) to the end.
    std::vector<float> snapshot(std::int64_t from) const;
    std::int64_t count() const;
    bool isFinished() const;
    void finish();

private:
    mutable std::mutex lock_;
    std::vector<float> storage_;
    bool finished_ = false;
};

// The level shown for a piece of samples: eight times its root mean square, at most 1.
float audioLevel(const std::vector<float>& samples);

}  // namespace parlanto::core
