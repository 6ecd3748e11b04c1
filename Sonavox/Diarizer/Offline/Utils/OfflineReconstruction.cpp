/*
 * Turns the windowed speaker activity of a recording into one timeline of speaker segments. Window
 * frames vote for global clusters on a shared frame grid, each grid frame gets an expected speaker
 * count and that many of its strongest clusters, and runs of frames with the same cluster become
 * segments. Those segments are then merged across short gaps, filtered by length and, if
 * configured, made non-overlapping. Re-embedding, when enabled, must come between cluster choice
 * and segment building, since it rewrites the per-frame choice. A separate static step averages
 * finished segments into one embedding per speaker.
 */
#include "Sonavox/Diarizer/Offline/Utils/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "Sonavox/Diarizer/Offline/Utils/ZeroVoteReembedder.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {

namespace {

using platform::foundation::formatFixed;

// A segment still growing during the frame sweep. The `end` value matters only for clusters active
// up to the last frame; the others are closed at the start of the first frame that lacks them.
struct Accumulator {
    double start;
    double end;
    double scoreSum;
    std::int64_t frameCount;
};

// Labels are one-based, so cluster 0 becomes "S1". Merging and the speaker database compare these
// strings, not cluster indices.
std::string speakerId(std::int64_t cluster) { return "S" + std::to_string(cluster + 1); }

float clampedScore(double score) { return static_cast<float>(std::clamp(score, 0.0, 1.0)); }

// Strict comparison on start alone; used with a stable sort, it leaves segments with equal starts
// in their incoming order.
bool byStart(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    return a.startTimeSeconds() < b.startTimeSeconds();
}

// The votes of every window frame mapped onto the timeline.
struct TimelineVotes {
    std::int64_t frames = 0;
    std::vector<std::vector<double>> activationSums;  // frames x clusters
    std::vector<double> activationCounts;            // frames x clusters, flat
    // Sums the weights of all local slots, including slots mapped to no cluster. A frame can
    // therefore expect a speaker while every cluster sum is zero.
    std::vector<double> speakerWeightSums;
    // Number of window rows that landed on each frame; the divisor for the expected speaker count.
    std::vector<double> frameCoverage;
};

// Projects every window row onto the global frame grid and adds its weights to the clusters its
// local slots map to. The result holds sums and counts rather than means, because the caller ranks
// clusters by sum but scores them by mean.
TimelineVotes accumulateVotes(const SegmentationOutput& segmentation,
                              const std::vector<std::vector<std::int64_t>>& hardClusters, std::int64_t clusterCount,
                              double windowDuration) {
    const double fd = segmentation.frameDuration;
    // Windows without a recorded offset are laid end to end: with a window duration of 10 s,
    // window 3 starts at 30 s.
    const auto offset = [&](std::int64_t k) {
        const auto index = static_cast<std::size_t>(k);
        return index < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[index]
                                                        : static_cast<double>(k) * windowDuration;
    };
    // The latest window end sets the timeline length, so the offsets need not ascend. Windows at 0
    // s and 2 s with 10 frames of 0.5 s end at 5 s and 7 s, which gives 14 frames.
    double extent = 0;
    for (std::int64_t k = 0; k < segmentation.numChunks; ++k) {
        extent = std::max(extent, offset(k) + static_cast<double>(segmentation.numFrames) * fd);
    }
    TimelineVotes votes;
    // At least one frame, so that the `T - 1` used below as the last index cannot wrap around.
    votes.frames = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(extent / fd)));
    const auto T = static_cast<std::size_t>(votes.frames);
    const auto K = static_cast<std::size_t>(clusterCount);
    votes.activationSums.assign(T, std::vector<double>(K, 0.0));
    votes.activationCounts.assign(T * K, 0.0);
    votes.speakerWeightSums.assign(T, 0.0);
    votes.frameCoverage.assign(T, 0.0);

    const std::vector<std::int64_t> unassigned(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)),
                                               -2);
    std::vector<double> act(K);
    const auto windows = std::min(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks)),
                                  segmentation.speakerWeights.size());
    for (std::size_t k = 0; k < windows; ++k) {
        const auto& rows = segmentation.speakerWeights[k];
        if (rows.empty()) continue;
        const auto& map = k < hardClusters.size() ? hardClusters[k] : unassigned;
        const double start = offset(static_cast<std::int64_t>(k));
        for (std::size_t v = 0; v < rows.size(); ++v) {
            const auto& weights = rows[v];
            // Nearest grid frame for this row: with 0.5 s frames, row 3 of a window starting at 2
            // s lands on frame 7, the same frame as row 7 of a window starting at 0 s.
            double position = std::round((start + static_cast<double>(v) * fd) / fd);
            // The negated test also catches NaN, which must not reach the integer cast.
            if (!(position >= 0)) position = 0;
            const auto g = static_cast<std::size_t>(std::min(position, static_cast<double>(T - 1)));
            std::fill(act.begin(), act.end(), 0.0);
            const auto slots = std::min(map.size(), weights.size());
            // When two local slots map to the same cluster, only the larger weight counts, so one
            // window cannot vote twice for a cluster in a frame. Weights 0.6 and 0.9 give 0.9, not
            // 1.5.
            for (std::size_t l = 0; l < slots; ++l) {
                const auto j = map[l];
                if (j >= 0 && static_cast<std::size_t>(j) < K && weights[l] > act[static_cast<std::size_t>(j)]) {
                    act[static_cast<std::size_t>(j)] = weights[l];
                }
            }
            votes.speakerWeightSums[g] += std::accumulate(weights.begin(), weights.end(), 0.0);
            votes.frameCoverage[g] += 1;
            for (std::size_t j = 0; j < K; ++j) {
                // Only positive votes raise the count, so a later mean covers the windows that
                // heard the cluster, not all that covered the frame. Votes of 0.9, 0.7 and 0
                // average to 0.8.
                if (act[j] > 0) {
                    votes.activationSums[g][j] += act[j];
                    votes.activationCounts[g * K + j] += 1;
                }
            }
        }
    }
    return votes;
}

}  // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config)
    : config_(std::move(config)), logger_("OfflineReconstruction") {}

// Returns nothing when there are no chunks, no frames or no positive frame duration, as every
// time-to-frame step divides by that duration. Without centroids it still works with a single
// cluster, whose segments carry an empty embedding.
std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    const double fd = segmentation.frameDuration;
    if (segmentation.numChunks < 1 || segmentation.numFrames < 1 || !(fd > 0)) return {};
    const auto clusterCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(centroids.size()));
    const auto K = static_cast<std::size_t>(clusterCount);
    const auto votes =
        accumulateVotes(segmentation, hardClusters, clusterCount, config_.segmentation.windowDurationSeconds);
    const auto T = static_cast<std::size_t>(votes.frames);

    // Expected speakers per frame: the mean summed weight, halves to even.
    std::vector<std::int64_t> speakerCountPerFrame(T, 0);
    std::map<std::int64_t, std::int64_t> histogram;
    // The cap on clusters keeps the later slice of `order` within its K entries.
    const auto maxCount = static_cast<double>(std::min(segmentation.numSpeakers, clusterCount));
    for (std::size_t g = 0; g < T; ++g) {
        // Frames no window row reached keep a count of 0 and stay out of the histogram.
        if (!(votes.frameCoverage[g] > 0)) continue;
        // Two windows with weight sums 1 and 2 average 1.5 and give 2 speakers; sums of 1, 1 and 2
        // average 1.33 and give 1.
        double count = std::nearbyint(votes.speakerWeightSums[g] / votes.frameCoverage[g]);
        count = std::isnan(count) ? 0 : std::clamp(count, 0.0, std::max(0.0, maxCount));
        speakerCountPerFrame[g] = static_cast<std::int64_t>(count);
        ++histogram[speakerCountPerFrame[g]];
    }
    if (!histogram.empty()) {
        std::string line = "Speaker-count histogram ";
        for (const auto& [count, frames] : histogram) {
            if (line.back() != ' ') line += ", ";
            line += std::to_string(count) + ":" + std::to_string(frames);
        }
        logger_.debug(line);
    }

    // The strongest clusters of each frame; equal sums go to the lower index.
    std::vector<std::vector<std::int64_t>> perFrameClusters(T);
    std::vector<std::int64_t> order(K);
    for (std::size_t g = 0; g < T; ++g) {
        const auto n = static_cast<std::size_t>(speakerCountPerFrame[g]);
        if (n == 0) continue;
        const auto& sums = votes.activationSums[g];
        // The order restarts from ascending indices for each frame, since the stable sort relies
        // on it for ties. In a frame expecting one speaker where all sums are zero, cluster 0 is
        // therefore chosen.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            return sums[static_cast<std::size_t>(a)] > sums[static_cast<std::size_t>(b)];
        });
        perFrameClusters[g].assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n));
    }

    if (config_.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty()) {
        applyZeroVoteReembed(perFrameClusters, speakerCountPerFrame, votes.activationSums, fd, centroids,
                             spanEmbedder);
    }

    std::vector<std::vector<float>> embeddings(K);
    for (std::size_t j = 0; j < K; ++j) {
        if (j < centroids.size()) {
            embeddings[j].assign(centroids[j].begin(), centroids[j].end());
        } else if (!centroids.empty()) {
            embeddings[j].assign(centroids.front().size(), 0.0f);
        }
    }
    std::vector<TimedSpeakerSegment> segments;
    const auto emit = [&](std::int64_t cluster, const Accumulator& open, double end) {
        const double score = open.frameCount >= 1 ? open.scoreSum / static_cast<double>(open.frameCount) : open.scoreSum;
        segments.emplace_back(speakerId(cluster), embeddings[static_cast<std::size_t>(cluster)],
                              static_cast<float>(open.start), static_cast<float>(end), clampedScore(score));
    };
    // Sweeps the frames once, holding at most one open segment per cluster. With 0.5 s frames, a
    // cluster active in frames 3 to 5 opens at 1.5 s and closes at 3.0 s, when frame 6 no longer
    // lists it. Different clusters may be open together, so the emitted segments can overlap.
    std::map<std::int64_t, Accumulator> open;
    for (std::size_t g = 0; g < T; ++g) {
        const double w = static_cast<double>(g) * fd;
        const auto& active = perFrameClusters[g];
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(active.begin(), active.end(), it->first) != active.end()) {
                ++it;
                continue;
            }
            if (it->second.start < w) emit(it->first, it->second, w);
            it = open.erase(it);
        }
        for (const auto j : active) {
            const auto count = votes.activationCounts[g * K + static_cast<std::size_t>(j)];
            // A chosen cluster without votes in this frame contributes 0 but still counts as a
            // frame, which lowers the segment's score: 0.9, 0.9 and 0 average to 0.6.
            const double v = count > 0 ? votes.activationSums[g][static_cast<std::size_t>(j)] / count : 0.0;
            const auto [it, opened] = open.try_emplace(j, Accumulator{w, w + fd, v, 1});
            if (!opened) {
                it->second.end = w + fd;
                it->second.scoreSum += v;
                it->second.frameCount += 1;
            }
        }
    }
    // Clusters still active in the last frame were never closed by the sweep, so they end where
    // that frame ends.
    for (const auto& [cluster, accumulator] : open) {
        if (accumulator.start < accumulator.end) emit(cluster, accumulator, accumulator.end);
    }

    const double gap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
    // Merging comes before the length filter, so short pieces of one speaker can join and survive
    // together where each alone would be dropped.
    return sanitize(mergeSegments(std::move(segments), gap));
}

// Averages the embeddings of each speaker's segments, every segment weighing the same whatever its
// duration. The mean is not rescaled to unit length.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
    std::map<std::string, std::pair<std::vector<float>, std::int64_t>> sums;
    for (const auto& segment : segments) {
        const auto& embedding = segment.embedding();
        auto [it, first] = sums.try_emplace(segment.speakerId(), embedding, 1);
        if (first) continue;
        auto& [sum, count] = it->second;
        // The speaker's first segment fixes the dimension; embeddings of another size are left out
        // of both sum and count, so the divisor stays correct.
        if (sum.size() != embedding.size()) continue;
        for (std::size_t d = 0; d < sum.size(); ++d) sum[d] += embedding[d];
        ++count;
    }
    std::map<std::string, std::vector<float>> database;
    for (auto& [speaker, entry] : sums) {
        auto& [sum, count] = entry;
        const float scale = 1.0f / static_cast<float>(count);
        for (float& value : sum) value *= scale;
        database.emplace(speaker, std::move(sum));
    }
    return database;
}

// Joins neighbours in start order when they share a speaker and the gap is at most the threshold;
// with 0.5 s, 0–2 s and 2.3–4 s become 0–4 s. Only direct neighbours are compared, so another
// speaker's segment starting in between keeps two pieces apart. Overlaps give a negative gap.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) {
    if (segments.empty()) return segments;
    std::stable_sort(segments.begin(), segments.end(), byStart);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        const double gap =
            static_cast<double>(next.startTimeSeconds()) - static_cast<double>(current.endTimeSeconds());
        if (next.speakerId() != current.speakerId() || gap > gapThreshold) {
            merged.push_back(std::move(current));
            current = next;
            continue;
        }
        // Scores are weighted by duration: 3 s at 0.8 and 1 s at 0.4 give 0.7. The plain mean
        // serves only when both durations are zero.
        const double dc = current.durationSeconds();
        const double dn = next.durationSeconds();
        const double score = dc + dn > 0 ? (dc * current.qualityScore() + dn * next.qualityScore()) / (dc + dn)
                                         : (current.qualityScore() + next.qualityScore()) * 0.5;
        // The later end wins because `next` may lie wholly inside `current`. The embedding of the
        // earlier segment is kept.
        current = TimedSpeakerSegment(current.speakerId(), current.embedding(), current.startTimeSeconds(),
                                      std::max(current.endTimeSeconds(), next.endTimeSeconds()), clampedScore(score));
    }
    merged.push_back(std::move(current));
    return merged;
}

// Drops segments shorter than the larger of the two configured minimums, then removes overlaps if
// asked. The sort must come first, as overlap removal relies on ascending starts.
std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    std::stable_sort(segments.begin(), segments.end(), byStart);
    const float minimum = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config_.segmentation.minDurationOn));
    std::erase_if(segments, [&](const TimedSpeakerSegment& segment) { return !(segment.durationSeconds() >= minimum); });
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(segments) : segments;
}

// Gives overlapped time to the segment that started first and trims the later one to begin at the
// last kept end. Each kept segment ends after the one before it, so looking at the last kept one
// is enough. Dropped segments do not move that boundary.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    const auto minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
    std::vector<TimedSpeakerSegment> kept;
    for (const auto& segment : segments) {
        const float start = segment.startTimeSeconds();
        const float end = segment.endTimeSeconds();
        const float t = kept.empty() ? start : std::max(start, kept.back().endTimeSeconds());
        // Rejects segments fully covered by the previous one, and those whose remainder falls
        // below the minimum.
        if (!(t < end) || !(end - t >= minimum)) continue;
        const float duration = end - start;
        // The score shrinks with the part cut away: after a segment ending at 4 s, one from 3 to 7
        // s with score 0.8 keeps 3 of its 4 s and scores 0.6.
        const float fraction = duration > 0 ? (end - t) / duration : 1.0f;
        const float score = std::max(std::min(fraction * segment.qualityScore(), 1.0f), 0.0f);
        kept.emplace_back(segment.speakerId(), segment.embedding(), t, end, score);
    }
    return kept;
}

// Gives each run found by the detector a cluster by embedding its audio span and matching it
// against the centroids. Only the per-frame cluster lists change; speaker counts and votes stay as
// they were.
void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                                                 const std::vector<std::int64_t>& speakerCountPerFrame,
                                                 const std::vector<std::vector<double>>& activationSums,
                                                 double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
    const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                     config_.zeroVoteReembed.minDurationSeconds);
    for (const auto& run : runs) {
        // `first` is inclusive and `end` exclusive: with 0.5 s frames, a run from 4 to 10 spans
        // 2.0 to 5.0 s and covers frames 4 to 9.
        const double start = static_cast<double>(run.first) * frameDuration;
        const double end = static_cast<double>(run.end) * frameDuration;
        const std::string span = "Zero-vote re-embed [" + formatFixed(start, 2) + "s\u2013" + formatFixed(end, 2) + "s]";
        std::optional<ZeroVoteReembedder::Assignment> assigned;
        if (const auto embedding = spanEmbedder(start, end)) {
            assigned = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()),
                                                      centroids);
        }
        // Reached both when the span yields no embedding and when no centroid could be assigned;
        // the run's frames then keep the clusters chosen by rank.
        if (!assigned) {
            logger_.warning(span + ": embedding failed; keeping tie-break assignment");
            continue;
        }
        const auto last = std::min(static_cast<std::size_t>(run.end), perFrameClusters.size());
        // Replaces the whole list, so a frame of the run ends up with exactly one cluster even if
        // it expected more speakers.
        for (auto g = static_cast<std::size_t>(run.first); g < last; ++g) perFrameClusters[g] = {assigned->clusterIndex};
        std::string cosines;
        for (const double similarity : assigned->similarities) {
            if (!cosines.empty()) cosines += ", ";
            cosines += formatFixed(similarity, 3);
        }
        logger_.info(span + ": assigned " + speakerId(assigned->clusterIndex) + " (cosines [" + cosines + "])");
    }
}

}  // namespace sonavox
