#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

namespace sonavox {

// Turns audio arriving in pieces into the Sortformer model's chunk inputs: log-mel frames are
// computed as soon as their window is complete (pre-emphasis carried across pieces, the start
// centre-padded), and closing the input pads the end, so the frames equal those of the whole
// recording in one go. Chunks are cut with up to `chunkLeftContext` and `chunkRightContext` output
// frames of context; while the input is open only with their whole core and right context, after
// it is closed also the rest, with the right context there is and a shorter last core.
//
// Not thread-safe: the diarizer owning it calls it under its own lock.
class SortformerStreamingFrontEnd {
public:
    struct Chunk {
        std::vector<float> mel;    // frame after frame, `melFeatures` values each
        std::int64_t melLength;    // frames in `mel`
        std::int64_t leftOffset;   // left-context frames before the core
        std::int64_t coreLength;   // core frames
        std::int64_t rightOffset;  // right-context frames after the core
    };

    // Refusals of audio after the input is closed are logged through `logger`.
    SortformerStreamingFrontEnd(const SortformerConfig& config, AppLogger logger);

    // The samples at `sampleRate`: unchanged when the source rate is absent or equal, otherwise
    // resampled. Converter errors pass unchanged.
    static std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate);

    // Starts a new stream: no frames, no audio, the input open. Keeps the buffers' storage.
    void reset();
    // Buffers the samples and computes the frames they complete; after `close()` drops them instead,
    // warning the first time. Returns whether they were taken.
    bool appendAudio(std::span<const float> samples);
    // Warns, once per stream, that audio offered after `close()` is ignored.
    void refuseAudio();
    // Closes the input: the end is padded and the last frames computed. Idempotent.
    void close();
    bool isClosed() const { return melInputExhausted_; }

    // The next chunk that can be cut, without consuming it; `consume` then moves past its core.
    std::optional<Chunk> nextChunk() const;
    void consume(const Chunk& chunk);

    std::int64_t realSamplesReceived() const { return realSamplesReceived_; }
    std::int64_t melFramesEmitted() const { return melFramesEmitted_; }
    // Frames held: the next chunk's left context and everything after it.
    const std::vector<float>& featureBuffer() const { return featureBuffer_; }
    const std::vector<float>& audioBuffer() const { return audioBuffer_; }

private:
    void preprocessAudioToFeatures();
    void emitMelFrames(std::int64_t count);

    AppLogger logger_;
    std::int64_t core_;
    std::int64_t left_;
    std::int64_t right_;
    std::size_t reservedFeatures_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_;
    std::int64_t realSamplesReceived_ = 0;
    float lastAudioSample_ = 0;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
};

}  // namespace sonavox
