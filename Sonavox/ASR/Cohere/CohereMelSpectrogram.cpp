/*
 * Turns mono samples into log-mel features standardised per band. The constructor derives the
 * transform length, the centred window, the filter weights and each band's span of non-zero bins,
 * and `compute` only reads them afterwards. In `compute`, samples are pre-emphasised and padded,
 * each frame is windowed and transformed, its bins are summed per band and logged, and each band
 * is then standardised over its valid frames. The transform is the state that calls share, so the
 * frame loop runs under a mutex while all buffers stay local. `padOrTruncate` is a separate step
 * that fits the result to a fixed width.
 */
#include "Sonavox/ASR/Cohere/CohereMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"
#include "Sonavox/Shared/SlaneyMelFilterbank.hpp"
#include "platform/Accelerate/RealDFT.hpp"

namespace sonavox {
namespace {

// This bound lets the doubling in `powerOfTwoAtLeast` stop at 2^24 without overflowing an int.
// Sample indices up to it are also exact as floats, which the window formula relies on.
constexpr int largestWindow = 1 << 24;

// Doubles from 1 until `length` fits, so 400 gives 512 and 512 stays 512.
int powerOfTwoAtLeast(int length) {
    int size = 1;
    while (size < length) size *= 2;
    return size;
}

}  // namespace

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config), nFFT_(0) {
    if (config_.winLength < 2 || config_.winLength > largestWindow) {
        throw CohereAsrError::invalidInput("mel window of " + std::to_string(config_.winLength) +
                                           " samples; it takes 2 to " + std::to_string(largestWindow));
    }
    if (config_.hopLength < 1) {
        throw CohereAsrError::invalidInput("mel hop of " + std::to_string(config_.hopLength) + " samples; it takes at least 1");
    }
    nFFT_ = powerOfTwoAtLeast(config_.winLength);
    auto transform = platform::accelerate::RealDFTSetup::makeForward(static_cast<std::size_t>(nFFT_));
    if (!transform) throw CohereAsrError::invalidInput("vDSP.FFT setup failed for n=" + std::to_string(nFFT_));
    transform_ = std::make_unique<platform::accelerate::RealDFTSetup>(std::move(*transform));

    window_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // Splits the spare samples evenly: a window of 400 in 512 starts at 56, with 56 zeros on
    // either side.
    const auto offset = static_cast<std::size_t>((nFFT_ - config_.winLength) / 2);
    for (int n = 0; n < config_.winLength; ++n) {
        // A symmetric Hann window, zero at both its first and last sample. The divisor is
        // winLength - 1, which is why the constructor insists on at least 2 samples.
        window_[offset + static_cast<std::size_t>(n)] =
            0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(n) /
                                    static_cast<float>(config_.winLength - 1)));
    }

    filters_ = slaneyMelFilter(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
    // Finds the half-open bin range from the first non-zero weight to one past the last, so
    // weights 0, 0, 0.5, 1, 0 give 2 to 4. An all-zero row makes `first` the end and `last` the
    // beginning, and is stored as an empty span.
    for (const auto& row : filters_) {
        const auto first = std::find_if(row.begin(), row.end(), [](float weight) { return weight != 0.0f; });
        const auto last = std::find_if(row.rbegin(), row.rend(), [](float weight) { return weight != 0.0f; }).base();
        bandSpans_.push_back(first < last ? BandSpan{static_cast<std::size_t>(first - row.begin()),
                                                     static_cast<std::size_t>(last - row.begin())}
                                          : BandSpan{0, 0});
    }
}

// Defined here because the header only forward-declares `RealDFTSetup`, and the unique_ptr needs
// the complete type to delete it.
CohereMelSpectrogram::~CohereMelSpectrogram() = default;

int CohereMelSpectrogram::validFrameCount(int samples) const { return std::max(0, samples) / config_.hopLength; }

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const auto count = audio.size();
    const auto size = static_cast<std::size_t>(nFFT_);
    const auto half = size / 2;
    const auto hop = static_cast<std::size_t>(config_.hopLength);
    const auto bands = static_cast<std::size_t>(std::max(config_.nMels, 0));

    // Pre-emphasised samples with `half` zeros on each side.
    std::vector<float> padded(count + 2 * half, 0.0f);
    // The first sample has no predecessor and is kept as it is; each later one loses `preemph`
    // times the original sample before it.
    if (config_.preemph != 0.0f && count >= 2) {
        padded[half] = audio[0];
        for (std::size_t i = 1; i < count; ++i) padded[half + i] = audio[i] - config_.preemph * audio[i - 1];
    } else {
        std::copy(audio.begin(), audio.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));
    }

    // The transform length is even, so the padding adds exactly `size` samples and this equals
    // count / hop + 1. With a hop of 160, 1600 samples give 11 frames, 10 of them valid, and empty
    // audio still gives one frame.
    const auto frames = (padded.size() - size) / hop + 1;
    Output output{std::vector<std::vector<float>>(bands, std::vector<float>(frames, 0.0f)),
                  validFrameCount(static_cast<int>(std::min<std::size_t>(count, 0x7fffffff)))};
    std::vector<float> frame(size);
    std::vector<float> spectrum(half + 1);
    const bool power = config_.magPower == 2.0f;
    const float exponent = config_.magPower / 2.0f;
    {
        // Held for the whole frame loop, so overlapping calls run their transforms one after
        // another; the normalisation below needs no lock.
        std::lock_guard lock(transformMutex_);
        for (std::size_t t = 0; t < frames; ++t) {
            const float* start = padded.data() + t * hop;
            for (std::size_t n = 0; n < size; ++n) frame[n] = start[n] * window_[n];
            transform_->squaredMagnitudes(frame, spectrum);
            // The transform already yields squared magnitudes, so the exponent is halved: a
            // `magPower` of 1 takes the square root, and 2 needs no further work.
            if (!power) {
                for (auto& value : spectrum) value = std::pow(value, exponent);
            }
            for (std::size_t b = 0; b < bands; ++b) {
                const auto& weights = filters_[b];
                float sum = 0.0f;
                // Skipping the zero weights leaves the sum unchanged. A band with an empty span
                // sums to 0 and comes out as the logarithm of the guard alone.
                for (std::size_t k = bandSpans_[b].first; k < bandSpans_[b].end; ++k) sum += weights[k] * spectrum[k];
                output.mel[b][t] = std::log(config_.logZeroGuard + sum);
            }
        }
    }

    const auto valid = static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(output.validFrames), frames));
    for (auto& band : output.mel) {
        // The sample deviation divides by valid - 1, so a single valid frame is left as its plain
        // logarithm.
        if (valid > 1) {
            double total = 0.0;
            for (std::size_t t = 0; t < valid; ++t) total += band[t];
            const float mean = static_cast<float>(total / static_cast<double>(valid));
            double squares = 0.0;
            for (std::size_t t = 0; t < valid; ++t) squares += static_cast<double>(band[t] - mean) * (band[t] - mean);
            float deviation = static_cast<float>(std::sqrt(squares / static_cast<double>(valid - 1)));
            // A deviation that is not finite counts as 0, leaving `cmvnEpsilon` as the whole
            // divisor.
            if (!std::isfinite(deviation)) deviation = 0.0f;
            const float divisor = config_.cmvnEpsilon + deviation;
            for (std::size_t t = 0; t < valid; ++t) band[t] = (band[t] - mean) / divisor;
        }
        // Frames past the valid ones are cleared only now; they never entered the mean or
        // deviation.
        std::fill(band.begin() + static_cast<std::ptrdiff_t>(valid), band.end(), 0.0f);
    }
    return output;
}

std::pair<std::vector<std::vector<float>>, int> CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel,
                                                                                   int validFrames, int fixedFrames) {
    // Must come before `mel.front()`, which needs at least one band.
    if (mel.empty()) return {std::move(mel), 0};
    const int featureLength = std::min(validFrames, fixedFrames);
    const auto fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
    const auto frames = mel.front().size();
    if (fixed < frames) {
        for (auto& band : mel) band.resize(std::min(band.size(), fixed));
    } else if (fixed > frames) {
        for (auto& band : mel) band.insert(band.end(), fixed - frames, 0.0f);
    }
    return {std::move(mel), featureLength};
}

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin,
                                                                      float fMax) {
    return slaneyMelFilterbank(sampleRate, nFFT, nMels, fMin, fMax);
}

}  // namespace sonavox
