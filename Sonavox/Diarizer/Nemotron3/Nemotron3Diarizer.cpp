/*
 * Feeds mel chunks to the model and the state updater and collects speaker probabilities, live or
 * for a whole recording. Live audio goes into frontend_, from which stream() takes chunks; a whole
 * recording is turned into mel features at once and cut by Nemotron3FeatureLoader. Both paths and
 * step() meet in runChunk, which reads and changes state_, so chunks must run in stream order.
 * processComplete starts with a reset and so ends a live stream in progress.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include <algorithm>
#include <chrono>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

using Clock = std::chrono::steady_clock;
// S is the subsampling factor here, while Nemotron3Models.cpp uses the same letter for the speaker
// count.
constexpr std::int64_t S = Nemotron3Config::subsamplingFactor;
constexpr std::int64_t N = Nemotron3Config::numSpeakers;
constexpr std::int64_t U = Nemotron3Config::upsampleFactor;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Encoder-frame contexts of a chunk's mel offsets: the left one rounded, the right one up.
std::int64_t leftContext(std::int64_t leftOffsetMel) { return (leftOffsetMel + S / 2) / S; }
// Rounding up counts a partly filled encoder frame as context: 9 mel frames give 2 here and 1 in
// leftContext.
std::int64_t rightContext(std::int64_t rightOffsetMel) { return (rightOffsetMel + S - 1) / S; }

}  // namespace

// The later members are built from config_ and models_, not from the parameters, which have been
// moved from by then. This relies on the declaration order in the class.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding()),
      state_(config_),
      frontend_(config_) {}

// The models, the updater and lastProfile_ are kept.
void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_) {
        throw Nemotron3Error::invalidState("Audio appended after finishStream(); call reset() to start a new stream");
    }
    frontend_.appendAudio(samples);
}

// The model reads state_ as the previous chunk left it, and only then does the updater change it
// from the model's outputs.
Nemotron3ChunkResult Nemotron3Diarizer::runChunk(const Nemotron3MelChunk& chunk, PipelineProfile* profile) {
    const auto start = Clock::now();
    const auto output = config_.splitGraph ? models_.runSplit(chunk.features, chunk.length, state_)
                                           : models_.run(chunk.features, chunk.length, state_);
    const auto updated = Clock::now();
    auto result =
        updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                        output.highResPredictions, leftContext(chunk.leftOffset), rightContext(chunk.rightOffset));
    if (profile) {
        // This time spans the whole model call. Preparation, prediction and readback lie within it
        // and must not be added to it.
        profile->inferenceSeconds += std::chrono::duration<double>(updated - start).count();
        profile->inputPrepSeconds += output.inputPrepSeconds;
        profile->predictSeconds += output.predictSeconds;
        profile->readbackSeconds += output.readbackSeconds;
        profile->stateUpdateSeconds += secondsSince(updated);
    }
    return result;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::stream(bool final) {
    // Returning here spares the copies of state and history when no chunk is ready.
    if (!frontend_.hasChunk(final)) return {};
    auto state = state_;
    auto history = frontend_.snapshot();
    const auto streamed = streamedFrameCount_;
    std::vector<Nemotron3ChunkResult> results;
    // A later chunk can fail after earlier ones have already changed state_ and the history. Their
    // results are lost with the exception, so the whole call is undone, not just the failing
    // chunk.
    try {
        while (const auto chunk = frontend_.nextChunk(final)) {
            auto result = runChunk(*chunk);
            // The flushed output ends with the audio's frames.
            const std::int64_t left = frontend_.melFramesComputed() - streamedFrameCount_;
            // With 1000 mel frames computed and 960 already streamed, a result of 72 frames is cut
            // to 40, or 320 values. Cutting the end of the vector drops whole frames because the
            // values are frame-major.
            if (final && left < result.frameCount) {
                result.frameCount = std::max<std::int64_t>(left, 0);
                result.probabilities.resize(static_cast<std::size_t>(result.frameCount * N));
                result.numSpeakers = N;
            }
            streamedFrameCount_ += result.frameCount;
            results.push_back(std::move(result));
        }
    } catch (...) {
        state_ = std::move(state);
        frontend_.restore(std::move(history));
        streamedFrameCount_ = streamed;
        throw;
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    if (streamFinished_) return {};
    return stream(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    auto results = stream(true);
    // Set only after stream() has returned, so a call that throws can be repeated.
    streamFinished_ = true;
    return results;
}

// Advances state_ like a streamed chunk, but takes no snapshot and leaves streamedFrameCount_
// alone.
Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                                             std::int64_t leftOffsetMel, std::int64_t rightOffsetMel) {
    return runChunk({{chunkFeatures.begin(), chunkFeatures.end()}, chunkMelLength, leftOffsetMel, rightOffsetMel});
}

Nemotron3Diarizer::CompleteResult Nemotron3Diarizer::processComplete(
    std::span<const float> audio, const std::optional<std::vector<bool>>& speechMask) {
    reset();
    const auto start = Clock::now();
    PipelineProfile profile;
    auto mel = Nemotron3StreamingFrontend::melSpectrogram(Nemotron3StreamingFrontend::preemph);
    auto features = mel.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center);
    // Empty audio counts as 0 frames whatever the spectrogram reports, so the loader yields no
    // chunk and the result is empty.
    const std::int64_t frames = audio.empty() ? 0 : features.melLength;
    profile.melSeconds = secondsSince(start);

    Nemotron3FeatureLoader loader(config_, std::move(features.mel), frames, frames);
    std::vector<float> collected;
    collected.reserve(static_cast<std::size_t>(N * frames));
    const std::int64_t core = S * config_.chunkLen;
    const std::int64_t window = config_.chunkEncFrames();
    while (true) {
        // Must be read before next(), which moves startFeat to the following core.
        const std::int64_t first = loader.startFeat;
        const auto sliced = Clock::now();
        const auto chunk = loader.next();
        profile.chunkSliceSeconds += secondsSince(sliced);
        if (!chunk) break;
        // The mask is tested on the core alone; speech in the context frames does not make the
        // chunk run.
        const std::int64_t end = std::min(frames, first + core);
        bool speech = !speechMask;
        if (speechMask) {
            const auto stop = std::min<std::int64_t>(static_cast<std::int64_t>(speechMask->size()), end);
            for (std::int64_t position = first; position < stop && !speech; ++position)
                speech = (*speechMask)[position];
        }
        if (!speech) {
            // The frames the updater reports for a chunk of this geometry, as zeros.
            const std::int64_t lc = leftContext(chunk->leftOffset), rc = rightContext(chunk->rightOffset);
            // A full first chunk of "fast32" has 288 mel frames, so 36 encoder frames with 4 of
            // right context: valid is 32, and 8 * 32 * 8 = 2048 zeros are added. A different count
            // would shift all later frames in time. state_ is not touched by a skipped chunk.
            const std::int64_t encoded = (chunk->length + S - 1) / S;
            const std::int64_t valid = std::min(window - lc - rc, std::max<std::int64_t>(encoded - lc, 0));
            collected.resize(collected.size() + static_cast<std::size_t>(U * valid * N), 0.0f);
            ++profile.skippedChunks;
            continue;
        }
        const auto result = runChunk(*chunk, &profile);
        const auto appended = Clock::now();
        collected.insert(collected.end(), result.probabilities.begin(), result.probabilities.end());
        profile.outputAppendSeconds += secondsSince(appended);
        ++profile.chunkCount;
    }
    // Encoder frames are rounded up, so a recording of 1003 mel frames can collect 1008 output
    // frames; the surplus is cut.
    const std::int64_t frameCount = std::min(static_cast<std::int64_t>(collected.size()) / N, frames);
    collected.resize(static_cast<std::size_t>(frameCount * N));
    profile.totalSeconds = secondsSince(start);
    lastProfile_ = profile;
    return {std::move(collected), frameCount};
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                          std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    platform::foundation::precondition(frameCount >= 0 && numSpeakers >= 0 &&
                                           static_cast<std::int64_t>(probabilities.size()) >= frameCount * numSpeakers,
                                       "probabilities of fewer frames");
    std::vector<Nemotron3Segment> result;
    for (std::int64_t speaker = 0; speaker < numSpeakers; ++speaker) {
        std::int64_t runStart = -1;
        // The extra pass at frameCount counts as inactive and closes a run that lasts to the end.
        // For 0.2, 0.7, 0.9, 0.1 and a threshold of 0.5 the run starts at frame 1 and closes at 3,
        // giving 0.01 to 0.03 s. A value equal to the threshold is inactive.
        for (std::int64_t frame = 0; frame <= frameCount; ++frame) {
            const bool active = frame < frameCount && probabilities[frame * numSpeakers + speaker] > threshold;
            if (active && runStart < 0) runStart = frame;
            if (active || runStart < 0) continue;
            if (static_cast<float>(frame - runStart) * frameSeconds >= minDurationSeconds) {
                result.push_back(
                    {speaker, static_cast<float>(runStart) * frameSeconds, static_cast<float>(frame) * frameSeconds});
            }
            runStart = -1;
        }
    }
    // Segments were pushed speaker by speaker, so a stable sort keeps equal starts in speaker
    // order.
    std::stable_sort(result.begin(), result.end(), [](const Nemotron3Segment& a, const Nemotron3Segment& b) {
        return a.startSeconds < b.startSeconds;
    });
    return result;
}

}  // namespace sonavox
