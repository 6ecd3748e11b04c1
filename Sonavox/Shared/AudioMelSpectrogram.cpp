/*
 * Turns audio into log mel energies, one column or row per frame. The constructor prepares the
 * window, filterbank and transform; each compute method then works out the frame count and runs
 * analyseFrame on every frame, which windows, transforms, applies the mel filters and takes the
 * logarithm. The two flat methods first copy the audio into a padded buffer, with optional
 * pre-emphasis, while compute reads the caller's samples directly. Work buffers are members
 * overwritten by each call, so one instance must not compute on two threads at once.
 */
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "Sonavox/Shared/SlaneyMelFilterbank.hpp"
#include "platform/Accelerate/VectorOperations.hpp"

namespace sonavox {

namespace vec = platform::accelerate;

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(std::max(nMels, 0)),
      padTo_(std::max(1, padTo)) {
    // The hop is a divisor in the frame counts, and a window no longer than nFFT keeps the
    // centring offset from going negative and the windowed samples inside frame_.
    if (hopLength <= 0 || winLength < 0 || winLength > nFFT) {
        throw std::invalid_argument("AudioMelSpectrogram needs hopLength > 0 and 0 <= winLength <= nFFT");
    }
    hannWindow_ = createHannWindow(winLength_, windowPeriodic);
    melFilterbank_ = slaneyMelFilterbank(sampleRate, nFFT_, nMels_, 0.0f, static_cast<float>(sampleRate) * 0.5f);

    // A real transform has nFFT / 2 + 1 distinct bins, so 512 gives 257.
    const int bins = nFFT_ / 2 + 1;
    for (const auto& row : melFilterbank_) {
        melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
        int start = 0;
        int end = bins;
        while (start < end && row[start] == 0) ++start;
        while (end > start && row[end - 1] == 0) --end;
        // The band is half-open: a row of 0, 0, 0.2, 0.5, 0 gives 2 and 4. A row of zeros gives an
        // empty band, whose energy is 0.
        bandStart_.push_back(start);
        bandEnd_.push_back(end);
    }

    fftSetup_ = vec::RealDFTSetup::makeForward(static_cast<std::size_t>(nFFT_));
    powerSpectrum_.assign(bins, 0.0f);
    melEnergies_.assign(nMels_, 0.0f);
    frame_.assign(nFFT_, 0.0f);
}

std::vector<float> AudioMelSpectrogram::createHannWindow(int length, bool periodic) {
    if (length <= 0) return {};
    // The symmetric form would divide by length - 1, which is zero here.
    if (length == 1 && !periodic) return {1.0f};
    // For length 4 the periodic window is 0, 0.5, 1, 0.5 and the symmetric one 0, 0.75, 0.75, 0.
    const float denominator = static_cast<float>(periodic ? length : length - 1);
    std::vector<float> window(length);
    for (int i = 0; i < length; ++i) {
        window[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / denominator));
    }
    return window;
}

void AudioMelSpectrogram::fillPadded(std::span<const float> audio, float lastAudioSample, std::size_t pad,
                                     bool emphasise) {
    const std::size_t n = audio.size();
    padded_.assign(n + 2 * pad, padValue_);
    const std::span<float> body(padded_.data() + pad, n);
    if (!emphasise) {
        std::copy(audio.begin(), audio.end(), body.begin());
        return;
    }
    // The first sample needs its predecessor from the preceding audio. With a factor of 0.97 and a
    // last sample of 0, the input 1.0, 0.5 becomes 1.0, -0.47. Audio must not be empty here; both
    // callers return earlier in that case.
    body[0] = audio[0] - preemph_ * lastAudioSample;
    vec::multiplyScalarAdd(audio.first(n - 1), -preemph_, audio.subspan(1), body.subspan(1));
}

void AudioMelSpectrogram::analyseFrame(const float* signal, std::int64_t signalLength, std::int64_t start,
                                       int windowOffset, float* out, std::size_t stride) {
    // Only what the windowed samples do not cover is cleared.
    const std::int64_t count = std::min<std::int64_t>(signalLength - start, winLength_);
    // A frame that begins at or past the end of the signal gets 0 samples and is cleared whole.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
    const std::span<float> frame(frame_);
    vec::clear(frame.first(static_cast<std::size_t>(windowOffset)));
    vec::multiply({signal + start, n}, {hannWindow_.data(), n}, frame.subspan(static_cast<std::size_t>(windowOffset), n));
    vec::clear(frame.subspan(static_cast<std::size_t>(windowOffset) + n));

    if (fftSetup_) {
        fftSetup_->squaredMagnitudes(frame_, powerSpectrum_);
    } else {
        // Without a transform the power is zero, so each energy falls to the log floor and no
        // stale spectrum is reused.
        vec::clear(powerSpectrum_);
    }

    const std::size_t bins = powerSpectrum_.size();
    for (int m = 0; m < nMels_; ++m) {
        const std::size_t first = bandStart_[m];
        const std::size_t length = bandEnd_[m] - bandStart_[m];
        // Row m starts at m * bins in the flat filterbank; multiplying just its non-zero band
        // gives the same sum with less work.
        melEnergies_[m] = vec::dotProduct({melFilterbankFlat_.data() + m * bins + first, length},
                                          {powerSpectrum_.data() + first, length});
    }
    // Both modes keep the logarithm away from zero. With a floor of 0.001, an energy of 0.5
    // becomes 0.501 when added and stays 0.5 when clamped.
    if (logFloorMode_ == LogFloorMode::additive) {
        vec::addScalar(melEnergies_, logFloor_, melEnergies_);
    } else {
        vec::threshold(melEnergies_, logFloor_, melEnergies_);
    }
    if (stride == 1) {
        vec::logarithm(melEnergies_, {out, melEnergies_.size()});
        return;
    }
    vec::logarithm(melEnergies_, melEnergies_);
    for (int m = 0; m < nMels_; ++m) out[m * stride] = melEnergies_[m];
}

AudioMelSpectrogram::BatchedResult AudioMelSpectrogram::compute(std::span<const float> audio) {
    const auto n = static_cast<std::int64_t>(audio.size());
    // With 16000 samples, a window of 400 and a hop of 160 this is 15600 / 160 + 1 = 98.
    const std::int64_t frames = (n - winLength_) / hopLength_ + 1;
    if (frames <= 0) return {{}, 0};

    std::vector<float> flat(static_cast<std::size_t>(nMels_ * frames));
    // Frame i fills column i: a stride of frames puts mel m at m * frames + i.
    for (std::int64_t i = 0; i < frames; ++i) analyseFrame(audio.data(), n, i * hopLength_, 0, flat.data() + i, frames);

    BatchedResult result{{std::vector<std::vector<float>>(nMels_)}, static_cast<int>(frames)};
    for (int m = 0; m < nMels_; ++m) {
        result.mel[0][m].assign(flat.begin() + m * frames, flat.begin() + (m + 1) * frames);
    }
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t pad = nFFT_ / 2;
    const std::int64_t paddedLength = n + 2 * pad;
    const std::int64_t frames = (paddedLength - winLength_) / hopLength_ + 1;
    if (frames <= 0 || n == 0) return emptyResult();
    // Rounds up to a multiple of padTo_: 101 frames with padTo_ 16 give 112 columns, and the last
    // 11 keep padValue_.
    const std::int64_t total = (frames + padTo_ - 1) / padTo_ * padTo_;

    fillPadded(audio, lastAudioSample, static_cast<std::size_t>(pad), true);
    std::vector<float> out(static_cast<std::size_t>(nMels_ * total), padValue_);
    const int offset = (nFFT_ - winLength_) / 2;
    for (std::int64_t u = 0; u < frames; ++u) {
        // The window is centred in the transform frame, so reading starts offset samples in. With
        // nFFT 512 and a window of 400 the offset is 56.
        analyseFrame(padded_.data(), paddedLength, u * hopLength_ + offset, offset, out.data() + u,
                     static_cast<std::size_t>(total));
    }
    return {std::move(out), static_cast<int>(frames), static_cast<int>(total)};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    const auto n = static_cast<std::int64_t>(audio.size());
    const std::int64_t pad = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
    const std::int64_t frames = paddingMode == PaddingMode::center
                                    ? (n + 2 * pad - winLength_) / hopLength_ + 1
                                    : std::max<std::int64_t>(0, (n - nFFT_) / hopLength_ + 1);
    // A caller's count replaces the computed one. Frames it adds beyond the signal are analysed as
    // silence and hold the log of the floor, not padValue_.
    const std::int64_t count = expectedFrameCount ? *expectedFrameCount : frames;
    if (count <= 0 || n == 0) return emptyResult();
    const std::int64_t total = padTo_ * ((count + padTo_ - 1) / padTo_);

    fillPadded(audio, lastAudioSample, static_cast<std::size_t>(pad), preemph_ != 0);
    std::vector<float> out(static_cast<std::size_t>(total * nMels_), padValue_);
    const int offset = (nFFT_ - winLength_) / 2;
    for (std::int64_t u = 0; u < count; ++u) {
        // Here each frame is a contiguous row of nMels_ values, so the stride is 1 and the
        // logarithm is written straight to the output.
        analyseFrame(padded_.data(), n + 2 * pad, u * hopLength_ + offset, offset, out.data() + u * nMels_, 1);
    }
    return {std::move(out), static_cast<int>(count), static_cast<int>(total)};
}

}  // namespace sonavox
