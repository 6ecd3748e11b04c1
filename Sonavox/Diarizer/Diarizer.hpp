#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "Sonavox/Diarizer/DiarizerSpeaker.hpp"
#include "Sonavox/Diarizer/DiarizerTimeline.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineUpdate.hpp"

namespace sonavox {

// A streaming diarizer that writes who spoke when into a `DiarizerTimeline`: feed audio in pieces
// and pull updates, close the input, or hand over a whole recording; enrol named speakers from
// sample audio before streaming. Each diarizer throws its own error for its own failures; resampling,
// timeline and cancellation errors pass through.
class Diarizer {
public:
    // Called after each model chunk with the input processed so far, the whole input (both in the
    // diarizer's units) and the number of chunks processed.
    using ProgressCallback = std::function<void(std::int64_t processed, std::int64_t total, std::int64_t chunks)>;

    virtual ~Diarizer() = default;

    // True while the models are loaded and audio can be processed.
    virtual bool isAvailable() const = 0;
    // Model output frames the current session has delivered to the timeline.
    virtual std::int64_t numFramesProcessed() const = 0;
    // The sample rate the model consumes; absent while no model is loaded.
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    // Model output frames per second; absent while no model is loaded.
    virtual std::optional<double> modelFrameHz() const = 0;
    // Speaker slots per output frame; absent while no model is loaded.
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    // The timeline the diarizer writes, shared with the caller.
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Buffers mono audio, resampled to the target rate first when `sourceSampleRate` differs from it
    // (absent: already at the target rate).
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs the model over the buffered audio that is ready; nothing when no new output was ready.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    // `addAudio`, then `process()`.
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // Diarizes a whole recording, replacing the streaming session, and returns the timeline.
    // `keepingEnrolledSpeakers`: keep them, start clean, or (absent) let the diarizer judge whether
    // they are still valid. `finalizeOnCompletion` finalizes the timeline at the end; otherwise the
    // last tentative predictions stay tentative and streaming may go on. A stop requested through
    // `stop` ends the work with `platform::concurrency::CancellationError`.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback,
                                                              std::stop_token stop) = 0;
    // The same for an audio file, read and converted to mono at the target rate.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback,
                                                              std::stop_token stop) = 0;
    // Ends the session: streaming state cleared, timeline reset without speakers; models stay loaded.
    virtual void reset() = 0;
    // Releases the models and all streaming state.
    virtual void cleanup() = 0;
    // Runs sample audio through the model, names the slot its voice occupies and returns that
    // speaker; nothing when there is no usable speech or the slot's speaker is named and
    // `overwritingAssignedSpeakerName` is false. Enrolling clears the timeline's segments.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // Closes the input: processes everything buffered, makes what was tentative final and returns the
    // last update; nothing when nothing was left or the session was already finalized.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace sonavox
