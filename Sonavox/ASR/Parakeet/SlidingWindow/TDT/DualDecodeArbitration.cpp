/*
 * Transcribes a recording in chunks after trying out three ways of placing them. The first chunk
 * is decoded once, then up to three further chunks are decoded under each of the layouts A, B and
 * C. Token counts, mean confidences and the agreement between A and C decide which layout wins,
 * with A as the fallback. The winner's probe chunks are kept, the remaining ones are decoded in
 * its layout, and the token lists are merged in order, sorted by time and cleared of words doubled
 * at the seams.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {
namespace {

using Token = ChunkProcessor::Token;
using Tokens = std::vector<Token>;
using Layout = ChunkProcessor::ProbeLayout;

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
// A B chunk's warm-up is at most 7 frames.
constexpr std::int64_t warmupSamplesOfB = 8960;
// Bounds the extra cost: at most three chunks are decoded more than once, however long the
// recording is.
constexpr std::size_t maxProbeChunks = 3;
constexpr float minimumRatioOfC = 1.15f;
constexpr float minimumAgreementOfC = 0.75f;
constexpr float confidenceBandOfC = 0.03f;
constexpr float minimumRatioOfB = 0.6f;
constexpr float maximumRatioOfB = 0.9f;
constexpr float confidenceMarginOfB = 0.001f;

// Rounds down to a frame boundary: with frames of 1280 samples, 3000 becomes 2560 and 1000 becomes
// 0.
std::int64_t wholeFrames(std::int64_t samples) { return samples / frameSamples * frameSamples; }

// One layout's chunks in the transcript's order: where each window starts, its base warm-up,
// and its tokens.
struct LayoutChunk {
    std::int64_t start;
    // Holds the warm-up asked for, not the longer one a last chunk may end up using. The coverage
    // test in processWithDualDecodeArbitration relies on this to match the last-chunk test in
    // decodeOneChunk.
    std::int64_t warmup;
    Tokens tokens;
};

std::int64_t tokenCount(const std::vector<LayoutChunk>& chunks) {
    std::int64_t count = 0;
    for (const auto& chunk : chunks) count += static_cast<std::int64_t>(chunk.tokens.size());
    return count;
}

float meanConfidence(const std::vector<LayoutChunk>& chunks) {
    const auto count = tokenCount(chunks);
    // Negative infinity makes an empty layout lose each confidence comparison in chooseLayout and
    // avoids dividing by zero.
    if (count == 0) return -std::numeric_limits<float>::infinity();
    float sum = 0;
    for (const auto& chunk : chunks) {
        for (const auto& token : chunk.tokens) sum += token.confidence;
    }
    return sum / static_cast<float>(count);
}

// The share of A's probe tokens that C's probe chunk of the same index holds within `tolerance`
// frames; 1 without A tokens.
float agreement(const std::vector<LayoutChunk>& a, const std::vector<LayoutChunk>& c, std::int64_t tolerance) {
    // Both lists need the same number of chunks, because c is indexed with a's positions; the
    // probe loop adds one entry to each per pass.
    const auto count = tokenCount(a);
    if (count == 0) return 1;
    std::int64_t matched = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        for (const auto& token : a[k].tokens) {
            // Adds 1 at most per A token, however many C tokens fit. The same C token may serve
            // several A tokens.
            matched += std::ranges::any_of(c[k].tokens, [&](const Token& other) {
                return other.token == token.token && std::llabs(other.timestamp - token.timestamp) <= tolerance;
            });
        }
    }
    return static_cast<float>(matched) / static_cast<float>(count);
}

const char* letter(Layout layout) {
    switch (layout) {
    case Layout::a: return "A";
    case Layout::b: return "B";
    case Layout::c: return "C";
    }
    return "A";
}

}  // namespace

float ChunkProcessor::ProbeStatistics::ratioB() const {
    // The neutral 1 stands in when A has no tokens. chooseLayout returns before using it, so there
    // it only reaches the log line.
    return countA > 0 ? static_cast<float>(countB) / static_cast<float>(countA) : 1.0f;
}

float ChunkProcessor::ProbeStatistics::ratioC() const {
    return countA > 0 ? static_cast<float>(countC) / static_cast<float>(countA) : 1.0f;
}

// C is tested before B, so it wins if both qualify. Suppose A has 40 tokens at confidence 0.90. C
// with 48 tokens (ratio 1.2), agreement 0.8 and confidence 0.89 is chosen. If C fails, B with 32
// tokens (ratio 0.8) at 0.91 is chosen, as that exceeds 0.901.
ChunkProcessor::ProbeLayout ChunkProcessor::chooseLayout(const ProbeStatistics& statistics) {
    // Covers both silent probes and a recording too short to have any probe chunk.
    if (statistics.countA == 0) return Layout::a;
    const float a = statistics.confidenceA;
    const float c = statistics.confidenceC;
    if (statistics.ratioC() >= minimumRatioOfC && statistics.agreement >= minimumAgreementOfC &&
        c >= a - confidenceBandOfC && c <= a + confidenceBandOfC) {
        return Layout::c;
    }
    if (statistics.ratioB() >= minimumRatioOfB && statistics.ratioB() <= maximumRatioOfB &&
        statistics.confidenceB > a + confidenceMarginOfB) {
        return Layout::b;
    }
    return Layout::a;
}

// The chunk length includes the warm-up, so a longer warm-up moves the end of the new audio
// forward less. The audio read runs from start minus warm-up, while new tokens are meant to begin
// at start. Returns an empty list when no audio is left to read.
Tokens ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkLength, std::int64_t warmupSamples,
                                      std::int64_t lastChunkEnd, AsrManager& manager, std::int64_t decoderLayers,
                                      std::int64_t maxModelSamples, std::optional<Language> language,
                                      std::stop_token stop) const {
    const auto start = chunkStart;
    auto warmup = warmupSamples;
    // The chunk that reaches the end of the recording is the last, and reads back over earlier audio.
    const bool isLastChunk = start + std::max(chunkLength - warmupSamples, frameSamples) >= totalSamples;
    if (const auto remaining = std::min(totalSamples, lastChunkEnd) - start; isLastChunk && start >= 1 && remaining >= 1) {
        // Fills the unused part of the last window with earlier audio. With a length of 187
        // frames, a start at frame 300 and 50 frames remaining, 137 are spare, so reading begins
        // at frame 163 and the window is full again.
        if (const auto spare = wholeFrames(chunkLength - remaining); spare >= 1) {
            // The limit of wholeFrames(start) keeps the read from going before sample 0, and the
            // outer max never shortens the warm-up asked for.
            warmup = std::max(warmupSamples, std::min(spare, wholeFrames(start)));
        }
    }
    // At least one frame of new audio is covered even if the warm-up takes up the whole length.
    const auto end = start + std::max(chunkLength - warmup, frameSamples);
    if (start >= std::min(end, totalSamples)) return {};
    // Only a window that reaches the end of the recording is cut at lastChunkEnd; that cut can
    // leave nothing, hence the second check.
    const auto readEnd = end < totalSamples ? end : std::min(totalSamples, lastChunkEnd);
    if (start >= readEnd) return {};
    // Needs a warm-up no longer than start. warmupOfB and the limit above both keep to that.
    const auto readStart = start - warmup;
    const auto count = readEnd - readStart;

    // Allocated at the model's full size and then cut to count. Shrinking keeps the capacity, so
    // the vector can later be padded up to maxModelSamples without a new allocation.
    std::vector<float> samples(static_cast<std::size_t>(std::max(count, maxModelSamples)), 0.0f);
    sampleSource->copySamples(samples, readStart, count);
    samples.resize(static_cast<std::size_t>(count));
    const WindowPlacement placement{
        .actualAudioFrames = (count + frameSamples - 1) / frameSamples,
        .isLastChunk = isLastChunk,
        .globalFrameOffset = (warmup > 0 ? readStart : start) / frameSamples,
        .emitTokensAfterGlobalFrame = warmup > 0 ? std::optional<std::int64_t>(start / frameSamples) : std::nullopt,
    };
    auto tokens = decodeWindow(manager, decoderLayers, std::move(samples), maxModelSamples, placement, language,
                               std::move(stop));
    if (!tokens) throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    return std::move(*tokens);
}

// Cancellation is checked before each chunk after the first, and the stop token is also handed
// down into each decode.
ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager, std::int64_t decoderLayers,
                                                           std::int64_t maxModelSamples, Clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language,
                                                           std::stop_token stop) const {
    // Chunks span the plain layout's 187 frames, warm-up included.
    const auto layout = chunkLayout(false, true);
    const auto chunkSamples = layout.chunkSamples;
    const auto stride = layout.strideSamples;
    const auto lastChunkEnd = lastChunkEndSamples();
    const auto startsA = silenceAlignedChunkStarts(chunkSamples, stride, false);
    const auto startsB = silenceAlignedChunkStarts(chunkSamples, stride, true);
    const auto startsC = regularChunkStarts(stride);
    const auto countA = static_cast<double>(startsA.size());
    const auto report = [&](double chunks) {
        // Progress is measured against A's chunk count, which is known before a layout is chosen.
        // Another layout may have more chunks, so the fraction is capped: 11 chunks against 10
        // still reports 1.0.
        if (progressHandler) progressHandler(std::min(chunks / countA, 1.0));
    };
    const auto decode = [&](std::int64_t start, std::int64_t warmup) {
        return LayoutChunk{start, warmup,
                           decodeOneChunk(start, chunkSamples, warmup, lastChunkEnd, manager, decoderLayers,
                                          maxModelSamples, language, stop)};
    };
    const auto warmupOfB = [](const ChunkStartDecision& decision) {
        // Near the beginning there may be less audio than the full warm-up: a start at sample 5120
        // gets 5120, not 8960.
        return decision.useWarmupPrefix ? std::min(decision.start, warmupSamplesOfB) : 0;
    };

    // All layouts share this first chunk, taken from A's first start without warm-up. startsA must
    // hold at least one start, both here and for the subtraction below.
    std::vector<LayoutChunk> chunks{decode(startsA.front().start, 0)};
    report(1);

    // Six starts give 3 probes, two give 1, and a single start gives none.
    const auto probes = std::min(startsA.size() - 1, maxProbeChunks);
    std::vector<LayoutChunk> probeA;
    std::vector<LayoutChunk> probeB;
    std::vector<LayoutChunk> probeC;
    for (std::size_t k = 1; k <= probes; ++k) {
        platform::concurrency::checkCancellation(stop);
        // The reference stays valid for the rest of this pass, since probeA grows only once per
        // pass.
        const auto& a = probeA.emplace_back(decode(startsA[k].start, 0));
        // When B has no such chunk, or would read the very same window, A's result is copied
        // instead of running the model again. This also keeps the three probe lists equally long.
        if (k >= startsB.size() || (warmupOfB(startsB[k]) == 0 && startsB[k].start == a.start)) {
            probeB.push_back(a);
        } else {
            probeB.push_back(decode(startsB[k].start, warmupOfB(startsB[k])));
        }
        probeC.push_back(k >= startsC.size() || startsC[k].start == a.start ? a : decode(startsC[k].start, 0));
    }

    // Half the overlap in whole frames, cut down twice: an overlap of 25 frames allows a distance
    // of 12.
    const auto tolerance = static_cast<std::int64_t>(overlapSeconds / ASRConstants::secondsPerEncoderFrame) / 2;
    const ProbeStatistics statistics{
        .countA = tokenCount(probeA),
        .countB = tokenCount(probeB),
        .countC = tokenCount(probeC),
        .confidenceA = meanConfidence(probeA),
        .confidenceB = meanConfidence(probeB),
        .confidenceC = meanConfidence(probeC),
        .agreement = agreement(probeA, probeC, tolerance),
    };
    const auto chosen = chooseLayout(statistics);
    using platform::foundation::description;
    logger.debug("[dual-decode probe] A=(n=" + std::to_string(statistics.countA) +
                 ", conf=" + description(statistics.confidenceA) + ") B=(n=" + std::to_string(statistics.countB) +
                 ", conf=" + description(statistics.confidenceB) + ") C=(n=" + std::to_string(statistics.countC) +
                 ", conf=" + description(statistics.confidenceC) + ") B/A=" + description(statistics.ratioB()) +
                 " C/A=" + description(statistics.ratioC()) + " C-agree=" + description(statistics.agreement) +
                 " -> " + letter(chosen));

    const auto& probed = chosen == Layout::a ? probeA : chosen == Layout::b ? probeB : probeC;
    // The winning probes are reused, so chunks now holds the first probes + 1 entries of the
    // chosen layout.
    chunks.insert(chunks.end(), probed.begin(), probed.end());
    if (probes >= 1) report(static_cast<double>(probes + 1));

    const auto& starts = chosen == Layout::a ? startsA : chosen == Layout::b ? startsB : startsC;
    // Continues right after the chunks already held. If the chosen layout has no further starts,
    // the loop is skipped.
    std::size_t index = probes + 1;
    for (; index < starts.size(); ++index) {
        platform::concurrency::checkCancellation(stop);
        chunks.push_back(decode(starts[index].start, chosen == Layout::b ? warmupOfB(starts[index]) : 0));
        report(static_cast<double>(index + 1));
    }
    // A last start moved early onto a quiet boundary can leave the end of the recording to no
    // chunk: further chunks follow a stride apart until one reaches it.
    while (chunks.back().start + std::max(chunkSamples - chunks.back().warmup, frameSamples) < totalSamples) {
        platform::concurrency::checkCancellation(stop);
        chunks.push_back(decode(chunks.back().start + stride, 0));
        // Here index equals the number of chunks before the one just added, so the increment
        // yields the new total.
        report(static_cast<double>(++index));
    }

    Tokens tokens;
    if (chunks.size() == 1) {
        tokens = std::move(chunks.front().tokens);
        // The stable sort leaves tokens with equal timestamps in the order they were decoded.
        std::ranges::stable_sort(tokens, {}, &Token::timestamp);
    } else {
        const auto vocabulary = manager.vocabulary();
        const auto splice = spliceSafeTokenIds(*vocabulary);
        const auto caseIds = caseVariantCanonicalIds(*vocabulary);
        // Copied and not moved, because the untouched per-chunk lists are needed again for the
        // seam clean-up below.
        tokens = chunks.front().tokens;
        // Merges from left to right, each time joining the transcript so far with the next chunk,
        // so chunks must be in time order.
        for (std::size_t i = 1; i < chunks.size(); ++i) tokens = mergeChunks(tokens, chunks[i].tokens, splice, caseIds);
        std::ranges::stable_sort(tokens, {}, &Token::timestamp);
        std::vector<Tokens> lists;
        lists.reserve(chunks.size());
        for (auto& chunk : chunks) lists.push_back(std::move(chunk.tokens));
        tokens = collapseSeamWordDuplicates(tokens, lists, *vocabulary);
    }
    return makeResult(tokens, manager, startTime);
}

}  // namespace sonavox
