/*
 * Turns a stream of audio samples into mel chunks with left and right context. Samples are
 * buffered as they arrive, and asking for a chunk first computes the mel frames that have become
 * possible, then cuts a window out of them. Positions count from the start of the stream, while
 * both buffers drop their used front; audioStart_ and melCacheStart_ convert a position into an
 * index. Passing `final` ends the wait for future audio and lets the remaining frames out.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

#include <algorithm>

namespace sonavox {
namespace {

constexpr std::int64_t hop = 160;
constexpr std::int64_t nFFT = 512;
constexpr std::int64_t half = nFFT / 2;
constexpr std::int64_t win = 400;
constexpr std::int64_t bands = Nemotron3Config::melFeatures;

}  // namespace

// The spectrogram gets a pre-emphasis of 0 because computeMel applies it itself, using the true
// previous sample across calls.
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : config_(config), mel_(melSpectrogram(0)) {}

AudioMelSpectrogram Nemotron3StreamingFrontend::melSpectrogram(float preemphasis) {
    return AudioMelSpectrogram(Nemotron3Config::sampleRate, bands, nFFT, hop, win, preemphasis, 1, 5.9604645e-08f,
                               AudioMelSpectrogram::LogFloorMode::additive, false);
}

void Nemotron3StreamingFrontend::appendAudio(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    // Counts the whole stream and does not shrink when audio_ is trimmed.
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

// Buffers and positions must be cleared together, as each index is a position minus its buffer's
// start.
void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = 0;
    samplesReceived_ = 0;
    melCacheStart_ = 0;
    melFramesComputed_ = 0;
    nextCoreMel_ = 0;
}

Nemotron3StreamingFrontend::Snapshot Nemotron3StreamingFrontend::snapshot() const {
    return {audio_, audioStart_, samplesReceived_, melCache_, melCacheStart_, melFramesComputed_, nextCoreMel_};
}

void Nemotron3StreamingFrontend::restore(Snapshot snapshot) {
    audio_ = std::move(snapshot.audio);
    audioStart_ = snapshot.audioStart;
    samplesReceived_ = snapshot.samplesReceived;
    melCache_ = std::move(snapshot.melCache);
    melCacheStart_ = snapshot.melCacheStart;
    melFramesComputed_ = snapshot.melFramesComputed;
    nextCoreMel_ = snapshot.nextCoreMel;
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t n = samplesReceived_;
    // Frame t is centred on sample t x hop; without `final` only frames whose
    // window has arrived.
    const std::int64_t target =
        final ? (n >= 1 ? (n + nFFT - win) / hop + 1 : 0) : (n >= half ? (n - half) / hop + 1 : 0);
    const std::int64_t computed = melFramesComputed_;
    // Frames already computed are not redone, even those a final call completed with zeros.
    if (computed >= target) return;

    // From half a window before the first new frame's centre to half a window after the last
    // one's. For frames 5 and 6 that is 544 to 1216: 672 samples, one FFT of 512 plus one hop.
    // Positions before the stream or past its end stay zero.
    const std::int64_t from = computed * hop - half, to = (target - 1) * hop + half;
    std::vector<float> buffer(static_cast<std::size_t>(to - from), 0.0f);
    const std::int64_t fillFrom = std::max<std::int64_t>(from, 0), fillTo = std::min(n, to);
    const auto x = [&](std::int64_t position) { return audio_[static_cast<std::size_t>(position - audioStart_)]; };
    for (std::int64_t position = fillFrom; position < fillTo; ++position) {
        // The stream's first sample has no predecessor; every later one keeps its
        // own.
        buffer[position - from] = position == audioStart_ ? x(position) : x(position) - preemph * x(position - 1);
    }
    const auto frames = mel_.computeFlatTransposed(buffer, 0, AudioMelSpectrogram::PaddingMode::prePadded,
                                                   static_cast<int>(target - computed));
    melCache_.insert(melCache_.end(), frames.mel.begin(), frames.mel.begin() + (target - computed) * bands);
    melFramesComputed_ = target;

    // The next frame's window, and the sample before it for the pre-emphasis.
    const std::int64_t keepFrom = std::min(n, std::max<std::int64_t>(target * hop - half - 1, 0));
    if (keepFrom > audioStart_) {
        audio_.erase(audio_.begin(), audio_.begin() + (keepFrom - audioStart_));
        audioStart_ = keepFrom;
    }
}

bool Nemotron3StreamingFrontend::hasChunk(bool final) {
    computeMel(final);
    const std::int64_t S = Nemotron3Config::subsamplingFactor;
    const std::int64_t available = melFramesComputed_, start = nextCoreMel_;
    // Normally the core and its full right context must be there; at the end a single unused frame
    // is enough.
    return final ? start < available : available >= start + S * (config_.chunkLen + config_.chunkRightContext);
}

std::optional<Nemotron3MelChunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    if (!hasChunk(final)) return std::nullopt;
    const std::int64_t S = Nemotron3Config::subsamplingFactor;
    const std::int64_t left = S * config_.chunkLeftContext, right = S * config_.chunkRightContext,
                       core = S * config_.chunkLen;
    const std::int64_t available = melFramesComputed_, start = nextCoreMel_;

    // With a core of 48 mel frames, left 8, right 56, start 48 and 160 available: end is 96, the
    // offsets are 56 and 8, first is 40 and length 112. At the stream's edges the contexts shrink
    // instead.
    const std::int64_t end = std::min(start + core, available);
    const std::int64_t rightOffset = std::min(available - end, right);
    const std::int64_t leftOffset = std::min(start, left);
    const std::int64_t first = start - leftOffset;
    const std::int64_t length = end + rightOffset - first;
    // Must be cut before the trimming below, which shifts melCache_. `length` keeps the count of
    // real frames, as the features are padded to the fixed chunk size.
    auto features = Nemotron3FeatureLoader::padded(
        std::span(melCache_).subspan(static_cast<std::size_t>((first - melCacheStart_) * bands),
                                     static_cast<std::size_t>(length * bands)),
        config_.chunkMelFrames());
    // Advances by the core alone, so cores follow each other without gap or overlap while contexts
    // are seen again.
    nextCoreMel_ = end;
    // The next chunk's left context starts at end - left.
    if (end - left > melCacheStart_) {
        melCache_.erase(melCache_.begin(), melCache_.begin() + (end - left - melCacheStart_) * bands);
        melCacheStart_ = end - left;
    }
    return Nemotron3MelChunk{std::move(features), length, leftOffset, rightOffset};
}

}  // namespace sonavox
