/*
 * Buffers samples, turns them into mel frames as their windows fill, and cuts overlapping chunks
 * from the frame buffer. Audio enters through appendAudio, which extends featureBuffer_; nextChunk
 * copies out a chunk around startFeat_, the buffer index of the next core, and consume advances
 * past that core and drops frames no longer needed. A caller alternates nextChunk and consume
 * until no chunk is returned, calls close at the end of the audio and drains once more. Only reset
 * reopens the input.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerStreamingFrontEnd.hpp"

#include <algorithm>
#include <cmath>

#include "Sonavox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

constexpr std::int64_t melFeatures = SortformerConfig::melFeatures;

}  // namespace

// Contexts are configured in output frames but used in mel frames: a context of 2 with a
// subsampling factor of 8 becomes 16. reset() needs the transform size and the reserve size, so it
// runs after the members are set.
SortformerStreamingFrontEnd::SortformerStreamingFrontEnd(const SortformerConfig& config, AppLogger logger)
    : logger_(std::move(logger)),
      core_(config.coreFrames()),
      left_(config.chunkLeftContext * SortformerConfig::subsamplingFactor),
      right_(config.chunkRightContext * SortformerConfig::subsamplingFactor),
      // Room for a whole chunk with its contexts plus the next core.
      reservedFeatures_(static_cast<std::size_t>((config.chunkMelFrames() + config.coreFrames()) * melFeatures)),
      melSpectrogram_(SortformerFeatureLoader::melSpectrogram()) {
    reset();
}

std::vector<float> SortformerStreamingFrontEnd::normalizeSamples(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(SortformerConfig::sampleRate)) {
        return {samples.begin(), samples.end()};
    }
    return AudioConverter(static_cast<double>(SortformerConfig::sampleRate)).resample(samples, *sourceSampleRate);
}

void SortformerStreamingFrontEnd::reset() {
    featureBuffer_.clear();
    // Clearing keeps the capacity, so after the first call this normally allocates nothing.
    featureBuffer_.reserve(reservedFeatures_);
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    realSamplesReceived_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    audioBuffer_.clear();
    // Half a transform of zeros goes before the first sample, so that frame 0 is centred on real
    // sample 0. These zeros are not counted in realSamplesReceived_.
    audioBuffer_.resize(static_cast<std::size_t>(melSpectrogram_.nFFT() / 2), 0.0f);
}

bool SortformerStreamingFrontEnd::appendAudio(std::span<const float> samples) {
    if (melInputExhausted_) {
        refuseAudio();
        return false;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    preprocessAudioToFeatures();
    return true;
}

void SortformerStreamingFrontEnd::refuseAudio() {
    if (warnedDroppedAudio_) return;
    warnedDroppedAudio_ = true;
    logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
}

void SortformerStreamingFrontEnd::preprocessAudioToFeatures() {
    if (melInputExhausted_) return;
    // Frame k is complete once its window, centred on real sample k x stride, has all its samples.
    const std::int64_t half = SortformerConfig::melWindow / 2;
    // Without this return, 100 samples and a half window of 200 would give -100 / 160 = 0 by
    // truncation, plus 1, and a frame would be emitted too early.
    if (realSamplesReceived_ < half) return;
    // With a window of 400 and a stride of 160, 520 samples give (520 - 200) / 160 + 1 = 3 frames,
    // centred on samples 0, 160 and 320; the last one needs samples up to 520.
    const std::int64_t available = (realSamplesReceived_ - half) / SortformerConfig::melStride + 1;
    if (available > melFramesEmitted_) emitMelFrames(available - melFramesEmitted_);
}

void SortformerStreamingFrontEnd::emitMelFrames(std::int64_t count) {
    // The buffer starts at the next frame's transform frame; its last window may reach past the
    // buffer, where only samples outside the analysis window would lie.
    const auto frames = melSpectrogram_.computeFlatTransposed(
        audioBuffer_, lastAudioSample_, AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(count));
    // Only the requested frames are taken, even if the transform returned more.
    featureBuffer_.insert(featureBuffer_.end(), frames.mel.begin(),
                          frames.mel.begin() + static_cast<std::ptrdiff_t>(count * melFeatures));
    const auto consumed = static_cast<std::size_t>(count * SortformerConfig::melStride);
    platform::foundation::precondition(consumed <= audioBuffer_.size(), "mel frames beyond the buffered audio");
    // Pre-emphasis of the next batch needs the sample just before the new buffer start, so it is
    // saved before the erase. The count must be at least 1, which both callers check.
    lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    melFramesEmitted_ += count;
}

void SortformerStreamingFrontEnd::close() {
    if (melInputExhausted_) return;
    // Set even when no audio came, so that nextChunk stops waiting and later audio is refused.
    melInputExhausted_ = true;
    if (realSamplesReceived_ <= 0) return;
    const std::int64_t nFFT = melSpectrogram_.nFFT();
    // Frame count with half a transform of padding on both sides. For 1600 samples, a transform of
    // 512, a window of 400 and a stride of 160 it is 1712 / 160 + 1 = 11; 9 were complete before
    // closing, so 2 remain.
    const std::int64_t total = (realSamplesReceived_ + nFFT - SortformerConfig::melWindow) / SortformerConfig::melStride + 1;
    const std::int64_t count = total - melFramesEmitted_;
    if (count <= 0) return;
    // A pad that pre-emphasis turns into zeros: the stream ends as if zero-padded after it.
    const float preemph = melSpectrogram_.preemph();
    const float last = preemph != 0 && !audioBuffer_.empty() ? audioBuffer_.back() : 0.0f;
    // Each pad value is preemph times the one before it, so the difference taken by pre-emphasis
    // cancels: with 0.97 and a last sample of 1, the pad runs 0.97, 0.9409, and 0.9409 - 0.97 *
    // 0.97 = 0.
    for (std::int64_t i = 1; i <= nFFT / 2; ++i) audioBuffer_.push_back(std::pow(preemph, static_cast<float>(i)) * last);
    emitMelFrames(count);
}

std::optional<SortformerStreamingFrontEnd::Chunk> SortformerStreamingFrontEnd::nextChunk() const {
    const auto available = static_cast<std::int64_t>(featureBuffer_.size()) / melFeatures;
    const std::int64_t end = std::min(available, startFeat_ + core_);
    if (startFeat_ >= end) return std::nullopt;
    // An open stream waits for the whole core and right context; a closed one has all it will get.
    if (!melInputExhausted_ && available < startFeat_ + core_ + right_) return std::nullopt;
    // The first chunk of a stream has no left context, and early ones may have less than left_.
    const std::int64_t leftOffset = std::min(startFeat_, left_);
    const std::int64_t last = std::min(available, end + right_);
    const std::int64_t first = startFeat_ - leftOffset;
    // The mel values are copied, so the chunk stays valid after consume erases from the buffer.
    return Chunk{{featureBuffer_.begin() + first * melFeatures, featureBuffer_.begin() + last * melFeatures},
                 last - first,
                 leftOffset,
                 end - startFeat_,
                 last - end};
}

// Expects the chunk last returned by nextChunk, with no reset or other consume between. Appending
// audio in between is harmless, as frames are added only at the end.
void SortformerStreamingFrontEnd::consume(const Chunk& chunk) {
    startFeat_ += chunk.coreLength;
    // Keep exactly the next chunk's left context.
    const std::int64_t drop = startFeat_ - left_;
    // With a core of 48 and a left context of 8, the first consume moves startFeat_ to 48, drops
    // 40 frames and leaves it at 8, the start of the next core.
    if (drop < 1) return;
    featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * melFeatures);
    startFeat_ -= drop;
}

}  // namespace sonavox
