#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace platform::accelerate {
class RealDFTSetup;
}

namespace sonavox {

// The Cohere front end: 16 kHz mono samples to natural-log mel bands (Slaney scale and
// normalisation) standardised per band over the valid frames. Built once and reused; calls may
// come from several threads (they take turns at the transform, whose scratch is shared).
class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate;
        // Analysis window in samples; at least 2.
        int winLength;
        // Frame step in samples; at least 1.
        int hopLength;
        int nMels;
        float fMin;
        float fMax;
        // 0 turns pre-emphasis off.
        float preemph;
        // Exponent of the spectral magnitude (2 gives power).
        float magPower;
        // Added before the logarithm.
        float logZeroGuard;
        // Added to the standard deviation in normalisation.
        float cmvnEpsilon;
    };

    struct Output {
        // nMels rows, one entry per frame.
        std::vector<std::vector<float>> mel;
        int validFrames;
    };

    // Throws `CohereAsrError::invalidInput` for a window under 2 samples, a hop under 1 or a
    // transform length that cannot be set up.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();

    const Config& config() const { return config_; }
    // The smallest power of two not below the window length.
    int nFFT() const { return nFFT_; }
    // The window centred in nFFT samples.
    const std::vector<float>& paddedWindow() const { return window_; }
    const std::vector<std::vector<float>>& filterBank() const { return filters_; }

    // Frames of every `hopLength` samples (samples / hop + 1 of them), zero from the valid ones
    // (samples / hop) on.
    Output compute(std::span<const float> audio) const;
    int validFrameCount(int samples) const;

    // Fits every band to `fixedFrames` entries, cutting or appending zeros (the first band's length
    // decides how many); the feature length is min(validFrames, fixedFrames), 0 without bands.
    static std::pair<std::vector<std::vector<float>>, int> padOrTruncate(std::vector<std::vector<float>> mel,
                                                                         int validFrames, int fixedFrames);

    // The Slaney mel filter bank: nMels rows of nFFT / 2 + 1 weights.
    static std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

private:
    struct BandSpan {
        std::size_t first;
        std::size_t end;
    };

    Config config_;
    int nFFT_;
    std::vector<float> window_;
    std::vector<std::vector<float>> filters_;
    // The bins where each band's weights are not zero.
    std::vector<BandSpan> bandSpans_;
    mutable std::mutex transformMutex_;
    std::unique_ptr<platform::accelerate::RealDFTSetup> transform_;
};

}  // namespace sonavox
