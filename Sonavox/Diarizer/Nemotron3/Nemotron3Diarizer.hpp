#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

namespace sonavox {

// The Nemotron 3 diarizer: up to eight speakers' probabilities every 10 ms, from live 16 kHz audio
// appended in blocks of any size or from a whole recording (with an optional speech mask that
// skips silent chunks), on the monolithic or the split graph; `segments` turns probabilities into
// speaker turns. It writes no timeline.
//
// No lock: the caller serializes every call.
class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        std::int64_t chunkCount = 0;
        std::int64_t skippedChunks = 0;
    };

    struct CompleteResult {
        std::vector<float> probabilities;  // frameCount x numSpeakers, frame-major
        std::int64_t frameCount;
    };

    // `config` must be the one `models` was loaded with.
    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    // Starts a new stream: empty state and history, nothing streamed.
    void reset();
    // Throws Nemotron3Error::invalidState after finishStream() until reset().
    void appendAudio(std::span<const float> samples);
    // Runs every chunk whose core and right context have arrived. A failing chunk leaves the
    // stream as it was before the call (state, history and streamedFrameCount), so a retry runs
    // the same chunks again; model and updater errors pass unchanged.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // Runs the rest of the stream, zero-padded, with no frames past its audio; once per stream (a
    // second call returns nothing). Fails as processBufferedAudio does, the stream left unfinished.
    std::vector<Nemotron3ChunkResult> finishStream();
    // One chunk the caller has cut (chunkMelFrames x 128 values, the valid frames and the context
    // frames present), against the current state.
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                              std::int64_t leftOffsetMel, std::int64_t rightOffsetMel);
    // A whole 16 kHz recording, after a reset. With `speechMask` (one entry per 10 ms mel frame,
    // frames past its end silent), chunks without speech in their core run no model and give zeros.
    CompleteResult processComplete(std::span<const float> audio,
                                   const std::optional<std::vector<bool>>& speechMask = std::nullopt);

    // Runs of frames whose probability is above `threshold`, per speaker, at least
    // `minDurationSeconds` long, ordered by start (equal starts in speaker order).
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                  std::int64_t numSpeakers, float threshold,
                                                  float frameSeconds = Nemotron3Config::outputFrameSeconds,
                                                  float minDurationSeconds = 0);

    const Nemotron3Config& config() const { return config_; }
    std::int64_t streamedFrameCount() const { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const { return lastProfile_; }

private:
    Nemotron3ChunkResult runChunk(const Nemotron3MelChunk& chunk, PipelineProfile* profile = nullptr);
    std::vector<Nemotron3ChunkResult> stream(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
};

}  // namespace sonavox
