#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Sonavox/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Sonavox/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

namespace sonavox {

// Turns streamed audio into the LS-EEND model's inputs: audio at the model's rate is framed into
// chunks with the mel front end's context, converted to log10-mel frames, each normalised by the
// running mean of every frame so far, and cut into model chunks with left and right context. Each
// chunk fills the one reused `LSEENDInput` with the decoder mask that hides the model's start-up
// delay (the first `convDelay` output frames of a stream). Thread-safe: one lock per provider; the
// returned input must have been run before the next `emitNextChunk`.
class LSEENDFeatureProvider {
public:
    // The whole streaming position: state tensors (independent copies), queues, normalisation and
    // the decoder-mask position.
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount;
        std::int64_t decoderMaskEnd;

        Snapshot(LSEENDState state, StreamingChunkQueue melQueue, StreamingChunkQueue audioQueue,
                 std::vector<float> cmnMean, std::int64_t cmnCount, std::int64_t decoderMaskEnd)
            : state(std::move(state)),
              melQueue(std::move(melQueue)),
              audioQueue(std::move(audioQueue)),
              cmnMean(std::move(cmnMean)),
              cmnCount(cmnCount),
              decoderMaskEnd(decoderMaskEnd) {}
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        Snapshot(Snapshot&&) = default;
        Snapshot& operator=(Snapshot&&) = default;
    };

    // A fresh stream, or one continuing from `restoringFrom`. Allocation errors pass unchanged.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);

    // Model chunks ready in the mel queue.
    std::int64_t readyChunks() const;
    // Queues samples, resampled first when a source rate other than the model's is given;
    // `eagerPreprocessing` converts pending audio to mel frames at once. Converter errors pass with
    // nothing queued.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate = std::nullopt,
                      bool eagerPreprocessing = false);
    // Reads and resamples a whole file, queues and converts it; returns the sample count.
    std::int64_t enqueueAudioFile(const std::filesystem::path& file);
    // Ends the stream with silence: enough for the last frames' right context and the model's delay,
    // then up to a whole audio chunk; `flush` converts it at once.
    void drainRightContextWithSilence(bool flush);
    // The input filled with the next chunk, or nothing when none is ready. Throws
    // LSEENDError::invalidInputSize when a chunk does not fit the input (position already moved).
    LSEENDInput* emitNextChunk();

    Snapshot takeSnapshot() const;
    // Restores queues, normalisation and mask position; the model state too unless `keepingState`.
    void rollback(Snapshot snapshot, bool keepingState);
    // A fresh stream: queues, normalisation, mask position and state tensors.
    void reset();
    // Restarts the stream but keeps the model state: queues, normalisation and mask position only.
    void resetKeepingState();

    std::int64_t flushSampleCount() const { return flushSampleCount_; }

private:
    void resetStreamLocked();
    void convertPendingAudioLocked();

    mutable std::mutex lock_;
    LSEENDMetadata metadata_;
    AudioMelSpectrogram melSpectrogram_;
    std::unique_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_;
};

}  // namespace sonavox
