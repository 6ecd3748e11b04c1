/*
 * Finds speech in two stages. `silenceProbabilities` cuts the samples into overlapping chunks, has
 * `chunkSilence` run the preprocessor and the scorer on each, and joins the results into one
 * silence value per frame; `decide` then makes segments of that row without touching the models.
 * The position in the joined row gives the time: index i stands for i * 10 ms, so a frame lost or
 * doubled at a chunk seam would shift the segments after it.
 */
#include "Sonavox/VAD/Fsmn/FsmnVadManager.hpp"

#include <algorithm>
#include <array>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t frameSamples = 160;
constexpr std::int64_t frameMilliseconds = 10;
// 3052 frames of 160 samples, or 30.52 s; at one frame per 160 samples, a chunk fits the largest
// bucket of 3072 in a single pass.
constexpr std::int64_t chunkSamples = 488'320;
constexpr std::int64_t overlapFrames = 2;
constexpr float waveformScale = 32768.0f;
constexpr std::int64_t featureWidth = 400;
// Must stay ascending: the first bucket that fits is taken, and the last one sets the size of a
// pass.
constexpr std::array<std::int64_t, 4> frameBuckets{512, 1024, 2048, 3072};

constexpr float speechFrameSilence = 0.2f;
constexpr int windowFrames = 20;
constexpr int startSpeechFrames = 15;
constexpr int staySpeechFrames = 16;
constexpr std::int64_t startLookBackFrames = 35;
constexpr int endInactiveFrames = 80;
constexpr std::int64_t endPlacementFrames = 70;
constexpr std::int64_t maximumSegmentFrames = 6000;

// The features of frames [first, first + count) at the start of a zeroed scorer input.
void copyFeatures(const MLMultiArray& features, std::int64_t first, std::int64_t count, MLMultiArray& feats) {
    features.readFloats(first * featureWidth, std::span(feats.data<float>(), static_cast<size_t>(count * featureWidth)));
}

}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

FsmnVadManager FsmnVadManager::load(const DownloadProgressHandler& progressHandler) {
    return FsmnVadManager(FsmnVadModels::load(FsmnVadModels::download(false, progressHandler)));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) const {
    return detect(AudioConverter().resampleAudioFile(audioURL));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) const {
    return decide(silenceProbabilities(audio));
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
    const auto total = static_cast<std::int64_t>(audio.size());
    std::vector<float> silence;
    if (total == 0) return silence;
    std::int64_t start = 0;
    for (bool first = true;; first = false) {
        const auto end = std::min(start + chunkSamples, total);
        const auto frames = chunkSilence(audio.subspan(static_cast<size_t>(start), static_cast<size_t>(end - start)));
        // The first two frames of a later chunk repeat the last two already kept, so they are
        // skipped; a chunk with no more than those adds nothing and ends the loop.
        const auto dropped = static_cast<size_t>(first ? 0 : overlapFrames);
        if (frames.size() <= dropped) break;
        silence.insert(silence.end(), frames.begin() + static_cast<std::ptrdiff_t>(dropped), frames.end());
        if (start + chunkSamples >= total) break;
        // The next chunk starts two frames before the end of what is kept. If the first chunk gave
        // 3050 frames, it starts at sample 3048 * 160 = 487,680, and its frame 2 becomes frame
        // 3050 of the row. Counting the frames received, not the chunk length, leaves no gap when
        // a chunk gives fewer than 3052.
        const auto next = (static_cast<std::int64_t>(silence.size()) - overlapFrames) * frameSamples;
        // A preprocessor that yields too few frames would otherwise step back or stand still.
        if (next <= start || next >= total) break;
        start = next;
    }
    return silence;
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> chunk) const {
    const auto samples = static_cast<std::int64_t>(chunk.size());
    auto waveform = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, samples}, MLMultiArrayDataType::float32);
    // Brings samples in [-1, 1] to the range of 16-bit integers, still as floats.
    std::transform(chunk.begin(), chunk.end(), waveform->data<float>(), [](float sample) { return sample * waveformScale; });
    const auto preprocessed = models_.preprocessor->prediction(MLDictionaryFeatureProvider({{"waveform", waveform}}));
    const auto features = preprocessed->multiArray("features");
    if (!features) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    // `copyFeatures` computes its offsets from this width, so with another one it would mix values
    // of neighbouring frames.
    if (features->shape().size() != 3 || features->shape()[2] != featureWidth) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced `features` of an unexpected shape");
    }
    const auto frames = features->shape()[1];

    std::vector<float> silence;
    silence.reserve(static_cast<size_t>(frames));
    // More frames than the largest bucket are scored in several passes.
    for (std::int64_t first = 0; first < frames; first += frameBuckets.back()) {
        const auto count = std::min(frames - first, frameBuckets.back());
        // `count` is at most 3072, so a bucket is always found. 700 frames take the bucket of
        // 1024, and the scores of the 324 rows left over are not read.
        const auto bucket = *std::find_if(frameBuckets.begin(), frameBuckets.end(), [count](auto b) { return b >= count; });
        auto feats = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bucket, featureWidth},
                                                    MLMultiArrayDataType::float32);
        copyFeatures(*features, first, count, *feats);
        const auto scored = models_.scorer->prediction(MLDictionaryFeatureProvider({{"feats", feats}}));
        const auto scores = scored->multiArray("scores");
        if (!scores) throw ASRError::processingFailed("FSMN-VAD scorer produced no `scores`");
        if (scores->shape().size() != 3 || scores->shape()[1] < count || scores->shape()[2] < 1) {
            throw ASRError::processingFailed("FSMN-VAD scorer produced `scores` of an unexpected shape");
        }
        for (std::int64_t i = 0; i < count; ++i) silence.push_back(static_cast<float>(scores->get({0, i, 0})));
    }
    return silence;
}

// Each frame becomes a speech flag, and a ring of the last 20 flags with a running sum tells
// whether the frame is active: 15 speech frames are needed after an inactive frame, 16 after an
// active one. The window starts as all non-speech, so frame 14 is the first that can be active.
std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
    std::vector<FsmnVadSegment> segments;
    const auto frames = static_cast<std::int64_t>(silence.size());
    std::array<int, windowFrames> window{};
    size_t oldest = 0;
    int speechInWindow = 0;
    bool previousActive = false;
    bool inSegment = false;
    std::int64_t segmentStart = 0;
    int inactiveFrames = 0;
    for (std::int64_t i = 0; i < frames; ++i) {
        const int flag = silence[static_cast<size_t>(i)] <= speechFrameSilence ? 1 : 0;
        speechInWindow += flag - window[oldest];
        window[oldest] = flag;
        oldest = (oldest + 1) % window.size();
        const bool active = speechInWindow >= (previousActive ? staySpeechFrames : startSpeechFrames);

        if (!inSegment) {
            if (!active) continue;
            inSegment = true;
            // Activity shows late, so the start is moved back: speech that sets in at frame 100
            // after silence becomes active at 114, and the segment starts at 79, or 790 ms.
            segmentStart = std::max<std::int64_t>(i - startLookBackFrames, 0);
            inactiveFrames = 0;
            previousActive = true;
        } else if (active) {
            inactiveFrames = 0;
            previousActive = true;
        } else if (inactiveFrames >= endInactiveFrames - 1) {
            // This is the 80th inactive frame in a row. With the last active frame at 200, i is
            // 280 and the end is placed at 210, or 2100 ms. As 70 exceeds the look-back of 35, the
            // next segment cannot start before this end. The `continue` skips the checks below,
            // which would add the segment again on the last frame.
            segments.push_back({segmentStart * frameMilliseconds, (i - endPlacementFrames) * frameMilliseconds});
            inSegment = false;
            previousActive = false;
            continue;
        } else {
            ++inactiveFrames;
            previousActive = false;
        }

        // Cuts a segment 6000 frames, or 60 s, after its start. The window keeps its flags, so
        // ongoing speech can open a new segment on the next frame.
        if (i - segmentStart >= maximumSegmentFrames) {
            segments.push_back({segmentStart * frameMilliseconds, i * frameMilliseconds});
            inSegment = false;
            previousActive = false;
        } else if (i == frames - 1) {
            // Audio that ends inside a segment closes it at the end of the last frame.
            segments.push_back({segmentStart * frameMilliseconds, frames * frameMilliseconds});
        }
    }
    return segments;
}

}  // namespace sonavox
