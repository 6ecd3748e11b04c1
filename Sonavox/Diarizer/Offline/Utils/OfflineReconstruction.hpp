#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/Core/TimedSpeakerSegment.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Sonavox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// Turns the window-level result of the offline pipeline into speaker segments on the recording's
// timeline: overlapping windows vote on every timeline frame, the expected number of speakers per
// frame picks the strongest clusters, and a sweep over the frames opens and closes segments, which
// are then merged, filtered and (optionally) cut so that none overlap.
class OfflineReconstruction {
public:
    // An embedding of the recording's audio from start to end (seconds); nothing when that fails.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

    explicit OfflineReconstruction(OfflineDiarizerConfig config);

    // Segments ordered by start; speaker "S" + (k + 1) for cluster k, with its centroid as
    // embedding. `hardClusters` gives each window's local speaker slots a cluster index; an index
    // outside the centroids (at least one cluster is assumed) or a missing row means no cluster.
    // Segments may reach past the recording's end: the timeline spans whole windows.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // The mean embedding of each speaker's segments. A segment whose embedding is not as long as the
    // speaker's first is left out of the mean.
    static std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments);

    // Neighbours in start order of one speaker that lie at most `gapThreshold` apart (or overlap)
    // become one segment with the duration-weighted score.
    static std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                          double gapThreshold);
    // Sorted by start, without segments shorter than the minimum duration, overlaps cut when the
    // configuration asks for exclusive segments.
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    // The later-starting segment yields: it starts where the last kept one ends, its score scaled by
    // the fraction left, and it is dropped when less than the minimum segment duration remains.
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    // Gives every long enough zero-vote run (see ZeroVoteReembedder) the one cluster whose centroid
    // is closest to the run's embedding; a run that cannot be embedded or assigned keeps its
    // clusters, with a warning.
    void applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                              const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              const std::vector<std::vector<double>>& centroids,
                              const SpanEmbedder& spanEmbedder) const;

private:
    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

}  // namespace sonavox
