/*
 * Plans how a long recording is cut into overlapping chunks, and measures the loudness that guides
 * the cuts. Chunk length and stride are worked out in whole encoder frames; the start planners
 * take them as arguments and return starts on the regular grid or moved to quiet spots.
 * Boundaries, the end of speech and the need for a warm-up prefix are all judged by one clipped
 * mean square over the sample source. Nothing is stored between calls.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <algorithm>
#include <cmath>

#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Accelerate/VectorOperations.hpp"

namespace sonavox {
namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
// Frames searched on either side of a nominal boundary for silence, and for a quiet fallback.
constexpr std::int64_t silenceSearchFrames = 50;
constexpr std::int64_t fallbackSearchFrames = 6;
// Ratios of mean squares, not of amplitudes: 0.05 here means about 0.22 of the reference RMS.
constexpr float silenceRatio = 0.05f;
constexpr float fallbackQuietRatio = 0.35f;
constexpr float warmupNeighbourRatio = 0.8f;
constexpr std::int64_t warmupProbeBlock = 320;
constexpr std::int64_t warmupProbeSamples = 3200;
constexpr float warmupRmsThreshold = 0.003f;
constexpr float speechEndRmsThreshold = 0.0005f;

std::int64_t wholeFrames(std::int64_t samples) { return samples / frameSamples * frameSamples; }

// The upper middle value. A value that is not a number sorts last, so that the ordering stays
// strict even for audio holding such samples.
float median(std::vector<float> values) {
    std::ranges::sort(values, [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    // Needs at least one value, which callers ensure by testing for an empty list; four values
    // give index 2.
    return values[values.size() / 2];
}

// Without a positive reference a ratio says nothing, so only zero energy counts as quiet; energy
// that is not a number never does.
bool isQuietBelow(float energy, float reference, float ratio) {
    return reference > 0 ? energy <= ratio * reference : energy <= 0;
}

struct BoundarySearch {
    std::vector<float> energies;
    std::int64_t best = 0;
    float bestEnergy = 0;
};

}  // namespace

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext, bool v3FamilyModel) const {
    const auto context = melChunkContext ? melContextSamples : 0;
    // Leaves room in the model window for the mel context and one hop; the floor of one frame
    // keeps the chunk from becoming empty.
    const auto raw = std::max(ASRConstants::maxModelSamples - context - ASRConstants::melHopSize, frameSamples);
    const auto chunkSamples = wholeFrames(raw);
    const auto overlap = overlapSamples(chunkSamples);
    return {
        .chunkSamples = chunkSamples,
        .strideSamples = wholeFrames(std::max(chunkSamples - overlap, frameSamples)),
        .melContextSamples = context,
        .warmupPrefixSamples = !melChunkContext && v3FamilyModel ? noMelWarmupPrefixFrames * frameSamples : 0,
    };
}

std::int64_t ChunkProcessor::overlapSamples(std::int64_t chunkSamples) const {
    // Two seconds give 32000 samples, exactly 25 frames; a chunk of 20 frames would cap the
    // overlap at 10.
    const auto wanted = static_cast<std::int64_t>(overlapSeconds * static_cast<double>(ASRConstants::sampleRate));
    return wholeFrames(std::min(chunkSamples / 2, wanted));
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    std::vector<ChunkStartDecision> starts{{0, false}};
    for (auto start = strideSamples; start < totalSamples; start += strideSamples) starts.push_back({start, false});
    return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples,
                                                                                         std::int64_t strideSamples,
                                                                                         bool canUseWarmupPrefix) const {
    const auto total = totalSamples;
    // The last frame boundary still before the end: 2560 samples give frame 1, since a start at
    // 2560 would have no audio.
    const auto lastFrame = (total - 1) / frameSamples;
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (total <= strideSamples) return starts;

    // Consecutive chunks overlap by at least the wanted overlap: a recogniser hears the audio near a
    // window's edges worst, and each chunk must hear the words at the other's edge well.
    const auto minimumChunkOverlap = overlapSamples(chunkSamples);
    std::int64_t previous = 0;
    for (auto nominalBoundary = strideSamples; nominalBoundary < total; nominalBoundary += strideSamples) {
        const auto minStart = previous + frameSamples;
        // A later start would leave less than the wanted overlap with the previous chunk. Where
        // the stride is chunk minus overlap, this is one stride on, so an early start holds back
        // the next.
        const auto maxStart = previous + chunkSamples - minimumChunkOverlap;
        const auto n = nominalBoundary / frameSamples;
        const auto guarded = std::min(maxStart, std::max(minStart, n * frameSamples));

        // Boundaries of frames n - reach … n + reach that keep the chunks in order and overlapping,
        // with the earliest of equal minima.
        const auto search = [&](std::int64_t reach, std::int64_t fallback) {
            BoundarySearch result{.best = fallback};
            bool found = false;
            for (auto k = std::max<std::int64_t>(n - reach, 1); k <= std::min(n + reach, lastFrame); ++k) {
                const auto boundary = k * frameSamples;
                if (boundary <= previous || boundary > maxStart) continue;
                const auto energy = meanSquare(boundary - frameSamples, boundary + frameSamples);
                result.energies.push_back(energy);
                if (!found || energy < result.bestEnergy) {
                    result.best = boundary;
                    result.bestEnergy = energy;
                    found = true;
                }
            }
            return result;
        };

        std::optional<ChunkStartDecision> chosen;
        const auto primary = search(silenceSearchFrames, guarded);
        if (!primary.energies.empty()) {
            // The median makes silence relative to the audio nearby: at a median of 0.02 the best
            // boundary must have at most 0.001.
            const auto level = median(primary.energies);
            if (isQuietBelow(primary.bestEnergy, level, silenceRatio)) {
                const auto silence = primary.best;
                if (!canUseWarmupPrefix) {
                    chosen = ChunkStartDecision{silence, false};
                } else if (const bool warmup = shouldUseWarmupPrefix(silence);
                           level <= 0 || !warmup || silence >= guarded) {
                    // Taken at once when the median is zero, no sound follows, or the start is not
                    // early.
                    chosen = ChunkStartDecision{silence, warmup};
                } else {
                    // An early start with a warm-up prefix pulls the next chunk early too; take it
                    // when the nominal start or the next chunk's latest start is quiet enough.
                    const auto tail = silence + chunkSamples - minimumChunkOverlap;
                    // A tail at or past the end leaves no next boundary to judge. Otherwise, at a
                    // median of 0.02, one of the two scores must be at most 0.016.
                    const bool takeSilence =
                        tail >= total || warmupNeighbourRatio * level >= boundaryEnergyScore(guarded, frameSamples) ||
                        warmupNeighbourRatio * level >= boundaryEnergyScore(tail, frameSamples);
                    chosen = takeSilence ? ChunkStartDecision{silence, true} : ChunkStartDecision{guarded, false};
                }
            }
        }
        // Without a silent boundary, the narrow search judges its best one against the median of
        // its own energies; failing that, the cut stays at the guarded nominal position.
        if (!chosen) {
            const auto fallback = search(fallbackSearchFrames, guarded);
            const bool quiet = !fallback.energies.empty() &&
                               isQuietBelow(fallback.bestEnergy, median(fallback.energies), fallbackQuietRatio);
            chosen = ChunkStartDecision{quiet ? fallback.best : guarded, false};
        }
        if (chosen->start <= previous) chosen = ChunkStartDecision{std::min(total, previous + strideSamples), false};
        starts.push_back(*chosen);
        previous = chosen->start;
    }
    return starts;
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    auto end = totalSamples;
    if (end < 1) return end;
    while (true) {
        // Windows are counted from the end, not from the frame grid: 3000 samples give [1720,
        // 3000), [440, 1720) and [0, 440).
        const auto low = std::max<std::int64_t>(end - frameSamples, 0);
        if (std::sqrt(meanSquare(low, end)) >= speechEndRmsThreshold) return end;
        if (end <= frameSamples) return totalSamples;
        end = low;
    }
}

std::int64_t ChunkProcessor::lastChunkEndSamples() const {
    return std::min(totalSamples, speechEndSamples() + trailingQuietSamples);
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t position) const {
    // Ten blocks are tested one by one, so a short sound is not averaged away by the quiet around
    // it.
    for (std::int64_t offset = 0; offset < warmupProbeSamples;) {
        const auto start = position + offset;
        if (start >= totalSamples) return true;
        const auto count = std::min(warmupProbeBlock, totalSamples - start);
        if (!(std::sqrt(meanSquare(start, start + count)) < warmupRmsThreshold)) return true;
        offset += count;
    }
    return false;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t centre, std::int64_t halfWindowSamples) const {
    return meanSquare(centre - halfWindowSamples, centre + halfWindowSamples);
}

float ChunkProcessor::meanSquare(std::int64_t start, std::int64_t end) const {
    start = std::max<std::int64_t>(start, 0);
    end = std::min(end, totalSamples);
    if (end <= start) return 0;
    std::vector<float> scratch;
    const auto samples = sampleSource->sampleRange(start, end - start, scratch);
    // Divides by the clipped length, so a window cut off at an end is not made to look quieter.
    return platform::accelerate::dotProduct(samples, samples) / static_cast<float>(end - start);
}

std::vector<float> ChunkProcessor::read(std::int64_t offset, std::int64_t count) const {
    // The range is not clipped as in `meanSquare`; a negative count would turn into a huge size.
    std::vector<float> samples(static_cast<std::size_t>(count), 0.0f);
    sampleSource->copySamples(samples, offset, count);
    return samples;
}

}  // namespace sonavox
