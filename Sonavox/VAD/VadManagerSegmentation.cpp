/*
 * Turns the per-chunk probabilities of a recording into speech segments. detectSpeechSampleRanges
 * walks the chunks once, opening a segment at the speech threshold and closing it after a long
 * enough pause or when it grows too long, then pads the ranges it found. segmentSpeech feeds it
 * the model's results and converts the ranges to seconds, and segmentSpeechAudio converts them
 * back to samples to copy the audio out. Positions inside the detector are sample offsets, and
 * decisions fall on chunk starts, so durations are in effect measured in steps of 4,096 samples.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "Sonavox/VAD/VadManager.hpp"

namespace sonavox {
namespace {

// A pause inside the current segment, remembered as a place to split it.
struct CandidateSilence {
    std::int64_t start;  // the first sample of its first chunk below the silence threshold
    std::int64_t duration;  // samples up to the chunk where speech resumed
    // The lowest probability seen in the pause; longest compares it with the split threshold, so a
    // deep pause qualifies and a shallow one may not.
    float minProbability;
};

// Fractions of a sample are cut off: 0.1 s gives 1,600 samples.
std::int64_t samplesIn(double seconds) { return static_cast<std::int64_t>(seconds * VadManager::sampleRate); }

// The longest candidate, the earliest among equals; none when no candidate qualifies.
const CandidateSilence* longest(const std::vector<CandidateSilence>& candidates, float maxProbability) {
    const CandidateSilence* best = nullptr;
    for (const auto& candidate : candidates) {
        if (candidate.minProbability > maxProbability) continue;
        if (!best || candidate.duration > best->duration) best = &candidate;
    }
    return best;
}

}  // namespace

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    return segmentSpeech(processAudioSamples(samples), static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    if (results.empty() || totalSamples < 1) return {};
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& result : results) probabilities.push_back(result.probability);

    std::vector<VadSegment> segments;
    for (const auto& range : detectSpeechSampleRanges(probabilities, totalSamples, speechThreshold(config), config)) {
        // The end is clamped from the clamped start, so a segment cannot come out with a negative
        // length.
        const auto start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const auto end = std::clamp<std::int64_t>(range.end, start, totalSamples);
        segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> audio;
    for (const auto& segment : segmentSpeech(samples, config)) {
        const auto start = std::clamp<std::int64_t>(samplesIn(segment.startTime), 0, count);
        const auto end = std::clamp<std::int64_t>(samplesIn(segment.endTime), start, count);
        audio.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return audio;
}

std::vector<VadManager::SampleRange> VadManager::detectSpeechSampleRanges(std::span<const float> probabilities,
                                                                          std::int64_t audioLengthSamples,
                                                                          float threshold,
                                                                          const VadSegmentationConfig& config) const {
    std::vector<SampleRange> ranges;
    if (probabilities.empty()) return ranges;

    const std::int64_t length = audioLengthSamples;
    const float silenceThreshold = config.effectiveNegativeThreshold(threshold);
    const auto minSpeech = samplesIn(config.minSpeechDuration);
    const auto padding = samplesIn(config.speechPadding);
    const auto minSilence = samplesIn(config.minSilenceDuration);
    const auto minPauseAtMaxSpeech = samplesIn(config.minSilenceAtMaxSpeech);
    std::optional<std::int64_t> maxSpeech;
    // An infinite duration means no limit and must not reach samplesIn, since infinity cannot be
    // converted to an integer. Otherwise room is left for one chunk and the padding on both sides:
    // 14 s with 0.1 s padding gives 224,000 - 4,096 - 3,200 = 216,704 samples.
    if (!std::isinf(config.maxSpeechDuration)) {
        maxSpeech = std::max<std::int64_t>(samplesIn(config.maxSpeechDuration) - chunkSize - 2 * padding, 0);
    }

    // segmentStart has meaning only while triggered is true. pauseStart is set from the first
    // chunk below the silence threshold until speech resumes or the segment ends.
    bool triggered = false;
    std::int64_t segmentStart = 0;
    std::optional<std::int64_t> pauseStart;
    float pauseMinProbability = 0;
    std::vector<CandidateSilence> candidates;

    // The minimum length is tested on the unpadded range, so padding cannot lift a short burst
    // over it.
    const auto appendRange = [&](std::int64_t start, std::int64_t end) {
        if (end > start && end - start >= minSpeech) ranges.push_back({start, std::min(end, length)});
    };
    // Speech still open at the last chunk ends with the recording, not at a chunk edge.
    const auto closeAtEnd = [&](std::int64_t start) {
        if (start < length && length - start >= minSpeech) ranges.push_back({start, length});
    };
    const auto reset = [&] {
        triggered = false;
        pauseStart.reset();
        pauseMinProbability = 0;
        candidates.clear();
    };
    // The silence test for a chunk below the silence threshold; true when it ended the segment.
    const auto silenceEnds = [&](std::int64_t current, float probability) {
        if (!pauseStart) {
            pauseStart = current;
            pauseMinProbability = probability;
        }
        pauseMinProbability = std::min(pauseMinProbability, probability);
        // The segment ends where the pause began, not where it was recognised. With a minimum
        // silence of 12,000 samples and a pause from 20,480, the chunk at 28,672 is still too
        // early (8,192), and the one at 32,768 (12,288) closes the segment at 20,480.
        if (current - *pauseStart < minSilence) return false;
        appendRange(segmentStart, *pauseStart);
        reset();
        return true;
    };

    const auto count = static_cast<std::int64_t>(probabilities.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t current = i * chunkSize;
        const bool last = i == count - 1;
        const float probability = probabilities[static_cast<size_t>(i)];

        if (probability >= threshold) {
            // Speech has resumed. The pause was too short to end the segment, but if long enough
            // it is remembered as a place to split should the segment grow past the limit.
            if (pauseStart) {
                const auto pause = current - *pauseStart;
                if (pause > minPauseAtMaxSpeech) candidates.push_back({*pauseStart, pause, pauseMinProbability});
                pauseStart.reset();
                pauseMinProbability = 0;
            }
            if (!triggered) {
                // If the opening chunk is also the last one, the range must be closed now, as no
                // later chunk would do it.
                if (last) closeAtEnd(current);
                triggered = true;
                segmentStart = current;
                continue;
            }
        } else if (!triggered) {
            continue;
        }

        // The segment is too long and is split at a pause if it has one. The longest pause that is
        // quiet enough comes first; failing that, the setting picks the longest of all (infinity
        // lets every candidate pass) or the latest. Without candidates the cut falls at the
        // current chunk.
        if (maxSpeech && current - segmentStart > *maxSpeech) {
            const CandidateSilence* chosen = longest(candidates, config.silenceThresholdForSplit);
            if (!chosen && !candidates.empty()) {
                chosen = config.useMaxPossibleSilenceAtMaxSpeech ? longest(candidates, std::numeric_limits<float>::infinity()) : &candidates.back();
            }
            appendRange(segmentStart, chosen ? chosen->start : current);
            // The resumption point is copied out before the candidates are cleared, because chosen
            // points into that vector.
            const std::optional<std::int64_t> resumption =
                chosen ? std::optional(chosen->start + chosen->duration) : std::nullopt;
            candidates.clear();
            // Nothing before the current chunk is left over, so the segment ends here and a later
            // chunk at the speech threshold opens the next one.
            if (!resumption || *resumption >= current) {
                reset();
                continue;
            }
            // The rest goes on as a segment from the end of the chosen pause; a pause that began
            // before the split keeps its start.
            segmentStart = *resumption;
        }

        // A chunk between the two thresholds keeps the segment open. It neither starts a pause nor
        // cancels one, so a pause already begun goes on being timed from its start.
        if (probability >= silenceThreshold) {
            if (last) closeAtEnd(segmentStart);
        } else if (!silenceEnds(current, probability) && last) {
            closeAtEnd(segmentStart);
        }
    }

    for (size_t k = 0; k < ranges.size(); ++k) {
        auto& range = ranges[k];
        // Only the first range pads its own start; later starts are moved by the range before
        // them. A gap under twice the padding is shared: with 3,200 samples of padding and a gap
        // of 4,096, both sides take 2,048 and the ranges meet without overlapping.
        if (k == 0) range.start = std::max<std::int64_t>(range.start - padding, 0);
        if (k + 1 < ranges.size()) {
            auto& following = ranges[k + 1];
            const auto gap = following.start - range.end;
            const auto extension = gap < 2 * padding ? gap / 2 : padding;
            range.end = std::min(range.end + extension, length);
            following.start = std::max<std::int64_t>(following.start - extension, 0);
        } else {
            range.end = std::min(range.end + padding, length);
        }
    }

    std::vector<SampleRange> clamped;
    for (const auto& range : ranges) {
        const auto start = std::clamp<std::int64_t>(range.start, 0, length);
        const auto end = std::clamp<std::int64_t>(range.end, start, length);
        // Ranges left empty by the clamping are dropped, so those returned hold at least one
        // sample.
        if (start < end) clamped.push_back({start, end});
    }
    return clamped;
}

}  // namespace sonavox
