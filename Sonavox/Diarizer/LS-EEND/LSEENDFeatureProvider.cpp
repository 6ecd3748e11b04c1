/*
 * Turns queued audio into the model inputs of a stream. Samples gather in the audio queue, whole
 * chunks of them become mean-normalised log-mel frames in the mel queue, and emitNextChunk joins a
 * chunk of those with a decoder mask in one reused input. The queues, running mean, mask position
 * and model state make up the stream, and snapshots and resets handle them together. lock_ guards
 * them all, and methods ending in Locked expect the caller to hold it.
 */
#include "Sonavox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include <algorithm>

#include "Sonavox/Shared/AudioConverter.hpp"

namespace sonavox {
namespace {

// This is 1 / ln 10, which turns a natural logarithm into a base-10 one: ln 100 = 4.605 becomes 2.
constexpr float log10Scale = 0.43429446f;

// Lengths are in mel frames of nMels values. Each output frame takes `subsampling` of them, so
// chunkSize 5 with subsampling 10 gives chunks of 50.
StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

// Counted in samples, with a chunk that matches one mel chunk: 50 mel frames at hopLength 80 are
// 4000 samples.
StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, m.nFFT() / 2, m.nFFT() / 2 - m.hopLength, 1);
}

AudioMelSpectrogram melSpectrogramFor(const LSEENDMetadata& m) {
    return AudioMelSpectrogram(static_cast<int>(m.sampleRate), static_cast<int>(m.nMels), static_cast<int>(m.nFFT()),
                               static_cast<int>(m.hopLength), static_cast<int>(m.winLength), 0, 1, 1e-10f,
                               AudioMelSpectrogram::LogFloorMode::clamped, true);
}

}  // namespace

// Moving fields out of restoringFrom leaves the optional engaged, so the later tests of it still
// hold. Without a snapshot the stream starts empty, with a zero mean.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom)
    : metadata_(metadata),
      melSpectrogram_(melSpectrogramFor(metadata)),
      melQueue_(restoringFrom ? std::move(restoringFrom->melQueue) : melQueueFor(metadata)),
      audioQueue_(restoringFrom ? std::move(restoringFrom->audioQueue) : audioQueueFor(metadata)),
      cmnMean_(restoringFrom ? std::move(restoringFrom->cmnMean) : std::vector<float>(metadata.nMels, 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2) {
    // The mask is convDelay zeros followed by chunkSize ones and does not change afterwards; only
    // the window on it moves.
    decoderMask_.assign(static_cast<std::size_t>(metadata.convDelay), 0.0f);
    decoderMask_.resize(static_cast<std::size_t>(metadata.convDelay + metadata.chunkSize), 1.0f);
    input_ = std::make_unique<LSEENDInput>(
        metadata, restoringFrom ? std::optional<LSEENDState>(std::move(restoringFrom->state)) : std::nullopt);
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    const std::lock_guard guard(lock_);
    return melQueue_.readyChunks();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    const std::lock_guard guard(lock_);
    // A missing rate means the samples are already at the model's rate.
    if (!sampleRate || *sampleRate == static_cast<double>(metadata_.sampleRate)) {
        audioQueue_.append(samples);
    } else if (!samples.empty()) {
        audioQueue_.append(AudioConverter(static_cast<double>(metadata_.sampleRate)).resample(samples, *sampleRate));
    }
    if (eagerPreprocessing) convertPendingAudioLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
    // Reading and resampling happen before the lock is taken, so a long file does not hold up
    // other callers.
    const auto samples = AudioConverter(static_cast<double>(metadata_.sampleRate)).resampleAudioFile(file);
    const std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    convertPendingAudioLocked();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    const std::lock_guard guard(lock_);
    audioQueue_.append(0.0f, flushSampleCount_);
    // Fills the last chunk up, because the queue hands out whole chunks only. With chunks of 4000
    // and 10500 samples beyond the context, rest is 2500 and 1500 zeros are added.
    const auto rest = std::max<std::int64_t>(audioQueue_.unreadFloats() - audioQueue_.contextFloats(), 0) %
                      audioQueue_.chunkFloats();
    if (rest > 0) audioQueue_.append(0.0f, audioQueue_.chunkFloats() - rest);
    if (flush) convertPendingAudioLocked();
}

void LSEENDFeatureProvider::convertPendingAudioLocked() {
    const auto audio = audioQueue_.popAllChunks();
    if (!audio) return;
    auto mel = melSpectrogram_.computeFlatTransposed(*audio, 0, AudioMelSpectrogram::PaddingMode::prePadded);
    const auto bands = static_cast<std::size_t>(metadata_.nMels);
    auto& values = mel.mel;
    values.resize(static_cast<std::size_t>(mel.melLength) * bands);
    for (std::size_t frame = 0; frame < static_cast<std::size_t>(mel.melLength); ++frame) {
        float* x = values.data() + frame * bands;
        // Each frame is normalised by the mean of all frames up to and including itself, so the
        // result does not depend on how the audio was split. If a band starts with -4 and then -2,
        // the mean goes from -4 to -3 and the outputs are 0 and 1.
        ++cmnCount_;
        const float weight = 1.0f / static_cast<float>(cmnCount_);
        for (std::size_t b = 0; b < bands; ++b) {
            x[b] *= log10Scale;
            cmnMean_[b] += weight * (x[b] - cmnMean_[b]);
            x[b] -= cmnMean_[b];
        }
    }
    melQueue_.append(values);
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    const std::lock_guard guard(lock_);
    convertPendingAudioLocked();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    const std::int64_t frames = metadata_.chunkSize;
    // The window slides until it covers only ones, then stays there. With convDelay 9 and
    // chunkSize 5 it ends at 5, 10 and then 14, which gives 5, 4 and 0 warm-up frames.
    const std::int64_t newEnd = std::min(maskCount, decoderMaskEnd_ + frames);
    decoderMaskEnd_ = newEnd;
    const std::span<const float> window(decoderMask_.data() + newEnd - frames, static_cast<std::size_t>(frames));
    const std::int64_t warmup = std::min(frames, maskCount - newEnd);
    input_->loadInputs(*chunk, window, warmup);
    return input_.get();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    const std::lock_guard guard(lock_);
    // Copied under one lock, so all parts describe the same moment of the stream.
    return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    const std::lock_guard guard(lock_);
    // With keepingState the queues, mean and mask go back, but the model state stays as the later
    // audio left it.
    if (!keepingState) input_->setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

// Clears everything tied to the audio seen so far except the model state, which the callers decide
// about.
void LSEENDFeatureProvider::resetStreamLocked() {
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
}

void LSEENDFeatureProvider::reset() {
    const std::lock_guard guard(lock_);
    resetStreamLocked();
    input_->resetState();
}

void LSEENDFeatureProvider::resetKeepingState() {
    const std::lock_guard guard(lock_);
    // The mask starts over too, so the next stream has its warm-up again although the model
    // remembers earlier voices.
    resetStreamLocked();
}

}  // namespace sonavox
