/*
 * Computes a diarization error rate by turning both segment lists into frame-by-speaker tables,
 * counting the frames each speaker pair shares and solving for the one-to-one mapping with the
 * most overlap. A second pass over the frames counts misses, false alarms and confusions under
 * that mapping. Inputs and grid size are checked before the tables are allocated, and the mapping
 * is settled on all frames before the collar takes some out of the scoring.
 */
#include "Sonavox/Diarizer/DiarizationDER.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "Sonavox/Diarizer/HungarianAssignment.hpp"

namespace sonavox::DiarizationDER {
namespace {

// Cells of the two activity tables together; beyond this the grid is refused rather than allocated.
constexpr double largestGrid = 1 << 30;

// Speakers numbered in order of first appearance, with a table of which are active on each frame.
struct Activity {
    std::vector<std::string> names;
    std::vector<int> speakerOf;  // per segment
    std::vector<std::uint8_t> active;  // frames x speakers

    explicit Activity(const std::vector<DERSpeakerSegment>& segments) {
        std::unordered_map<std::string, int> numbers;
        speakerOf.reserve(segments.size());
        for (const auto& segment : segments) {
            const auto [entry, added] = numbers.try_emplace(segment.speaker, static_cast<int>(names.size()));
            // Segments of speakers B, A, B give `names` {B, A} and `speakerOf` {0, 1, 0}.
            if (added) names.push_back(segment.speaker);
            speakerOf.push_back(entry->second);
        }
    }

    std::size_t count() const { return names.size(); }
    // The table is stored frame by frame and stays empty until `mark` fills it, so `mark` must run
    // first.
    bool isActive(std::int64_t frame, std::size_t speaker) const { return active[frame * count() + speaker]; }
};

// The frame boundary nearest to `time`, halves going down, clamped to the grid [0, frames].
std::int64_t nearestBoundary(double time, double frameStep, std::int64_t frames) {
    // With a step of 0.5, time 0.75 gives ceil(1.5 - 0.5) = 1 and time 0.8 gives ceil(1.1) = 2.
    // Clamping happens before the cast, so negative or huge quotients never reach the integer
    // conversion.
    return static_cast<std::int64_t>(std::clamp(std::ceil(time / frameStep - 0.5), 0.0, static_cast<double>(frames)));
}

void mark(Activity& activity, const std::vector<DERSpeakerSegment>& segments, double frameStep, std::int64_t frames) {
    activity.active.assign(static_cast<std::size_t>(frames) * activity.count(), 0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        if (!(segment.start < segment.end)) continue;
        const std::int64_t first = nearestBoundary(segment.start, frameStep, frames);
        const std::int64_t last = nearestBoundary(segment.end, frameStep, frames);
        for (std::int64_t frame = first; frame < last; ++frame) {
            // Set rather than incremented, so overlapping segments of one speaker count once per
            // frame.
            activity.active[frame * activity.count() + activity.speakerOf[i]] = 1;
        }
    }
}

// Floor and ceil widen the window outwards, dropping frames it only partly covers. With step 0.5,
// collar 0.5 and a boundary at 1.0, the window 0.75 to 1.25 clears frames 1 and 2.
std::vector<std::uint8_t> collarMask(const std::vector<DERSpeakerSegment>& ref, std::int64_t frames, double frameStep,
                                     double collar) {
    std::vector<std::uint8_t> scored(frames, 1);
    if (collar <= 0) return scored;
    const auto clampToGrid = [&](double frame) {
        return static_cast<std::int64_t>(std::clamp(frame, 0.0, static_cast<double>(frames)));
    };
    for (const auto& segment : ref) {
        if (!(segment.start < segment.end)) continue;
        for (const double boundary : {segment.start, segment.end}) {
            const std::int64_t from = clampToGrid(std::floor((boundary - collar / 2) / frameStep));
            const std::int64_t to = clampToGrid(std::ceil((boundary + collar / 2) / frameStep));
            std::fill(scored.begin() + from, scored.begin() + std::max(from, to), 0);
        }
    }
    return scored;
}

void validate(const std::vector<DERSpeakerSegment>& segments) {
    for (const auto& segment : segments) {
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) {
            throw std::invalid_argument("segment of speaker \"" + segment.speaker + "\" has a time that is not finite");
        }
    }
}

}  // namespace

DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar) {
    if (!(frameStep > 0) || !std::isfinite(frameStep)) {
        throw std::invalid_argument("frameStep must be positive and finite");
    }
    if (!(collar >= 0) || !std::isfinite(collar)) throw std::invalid_argument("collar must be finite and not negative");
    validate(ref);
    validate(hyp);

    Activity reference(ref);
    Activity hypothesis(hyp);
    // Comes after validation, so bad parameters throw even when both lists are empty.
    if (reference.count() == 0 && hypothesis.count() == 0) return {};

    double lastEnd = 0;
    for (const auto* segments : {&ref, &hyp}) {
        for (const auto& segment : *segments) lastEnd = std::max(lastEnd, segment.end);
    }
    // The extra frame keeps the grid non-empty even when no segment ends after time 0.
    const double frameCount = std::ceil(lastEnd / frameStep) + 1;
    const auto speakers = static_cast<double>(reference.count() + hypothesis.count());
    // Compared as doubles before the cast below, so an infinite frame count is refused too.
    if (!(frameCount * speakers <= largestGrid)) {
        throw std::invalid_argument("a grid of " + std::to_string(frameCount) + " frames for " +
                                    std::to_string(reference.count() + hypothesis.count()) +
                                    " speakers is too large to score");
    }
    const auto frames = static_cast<std::int64_t>(frameCount);
    mark(reference, ref, frameStep, frames);
    mark(hypothesis, hyp, frameStep, frames);

    const std::size_t refCount = reference.count();
    const std::size_t hypCount = hypothesis.count();
    std::vector<std::int64_t> overlap(hypCount * refCount, 0);
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        for (std::size_t h = 0; h < hypCount; ++h) {
            if (!hypothesis.isActive(frame, h)) continue;
            for (std::size_t r = 0; r < refCount; ++r) overlap[h * refCount + r] += reference.isActive(frame, r);
        }
    }

    const std::size_t size = std::max(hypCount, refCount);
    const std::int64_t largest = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
    // The solver needs a square matrix, so the smaller side is padded with `largest`, the cost of
    // a pair sharing nothing. Subtracting turns most overlap into least cost: overlaps of 8 and 3
    // become costs 0 and 5.
    std::vector<std::int64_t> cost(size * size, largest);
    for (std::size_t h = 0; h < hypCount; ++h) {
        for (std::size_t r = 0; r < refCount; ++r) cost[h * size + r] = largest - overlap[h * refCount + r];
    }
    const auto assignment = HungarianAssignment::solve(cost, static_cast<int>(size));
    std::vector<int> mappedTo(hypCount, -1);
    DERResult result;
    for (std::size_t h = 0; h < hypCount; ++h) {
        const int r = assignment[h];
        // A full assignment may pair a speaker with padding or with someone it never overlaps;
        // both stay unmapped. The range test must come first, as a padding column has no cell in
        // `overlap`.
        if (r < static_cast<int>(refCount) && overlap[h * refCount + r] > 0) {
            mappedTo[h] = r;
            result.mapping[hypothesis.names[h]] = reference.names[r];
        }
    }

    const auto scored = collarMask(ref, frames, frameStep, collar);
    std::int64_t miss = 0, falseAlarm = 0, confusion = 0, total = 0;
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        if (!scored[frame]) continue;
        std::int64_t nRef = 0, nHyp = 0, nCorrect = 0;
        for (std::size_t r = 0; r < refCount; ++r) nRef += reference.isActive(frame, r);
        for (std::size_t h = 0; h < hypCount; ++h) {
            if (!hypothesis.isActive(frame, h)) continue;
            ++nHyp;
            if (mappedTo[h] >= 0 && reference.isActive(frame, mappedTo[h])) ++nCorrect;
        }
        miss += std::max<std::int64_t>(nRef - nHyp, 0);
        falseAlarm += std::max<std::int64_t>(nHyp - nRef, 0);
        // Two reference and three hypothesis speakers with one correct give no miss, one false
        // alarm and 2 - 1 = 1 confusion. The one-to-one mapping keeps `nCorrect` within the
        // smaller count, so this never goes negative.
        confusion += std::min(nRef, nHyp) - nCorrect;
        total += nRef;
    }
    // Counts stay integers until here, so no rounding builds up across frames.
    result.miss = miss * frameStep;
    result.falseAlarm = falseAlarm * frameStep;
    result.confusion = confusion * frameStep;
    result.totalRefSpeech = total * frameStep;
    const double errors = result.confusion + result.falseAlarm + result.miss;
    // The total can also be 0 because the collar removed every frame with reference speech.
    if (result.totalRefSpeech > 0) {
        result.der = errors / result.totalRefSpeech;
    } else if (errors > 0) {
        result.der = std::numeric_limits<double>::infinity();
    }
    return result;
}

}  // namespace sonavox::DiarizationDER
