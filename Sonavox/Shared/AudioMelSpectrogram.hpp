#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/Accelerate/RealDFT.hpp"

namespace sonavox {

// A log-mel front end: Hann window, power spectrum, Slaney mel filterbank from 0 Hz to half the
// sample rate, natural logarithm.
// Window, filterbank and DFT are set up once; the flat forms reuse scratch buffers for every frame,
// so an instance serves one call at a time.
class AudioMelSpectrogram {
public:
    enum class LogFloorMode {
        additive,  // log(x + logFloor)
        clamped,   // log(max(x, logFloor))
    };

    enum class PaddingMode {
        center,     // nFFT / 2 zeros are added on each side of the signal
        prePadded,  // the caller has already added the context
    };

    static constexpr float defaultPreemph = 0.97f;

    struct BatchedResult {
        std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
        int melLength;
    };

    // `melLength` frames were computed; the matrix holds `numFrames` (a multiple of padTo), the rest 0.
    struct FlatResult {
        std::vector<float> mel;
        int melLength;
        int numFrames;
    };

    // Throws std::invalid_argument unless hopLength > 0 and 0 <= winLength <= nFFT.
    explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                                 int winLength = 400, float preemph = defaultPreemph, int padTo = 1,
                                 float logFloor = 5.9604645e-8f, LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);

    // No pre-emphasis, window at the start of each DFT frame; frames = (n - winLength) / hop + 1.
    BatchedResult compute(std::span<const float> audio);
    // Mels-major (row m holds the frames of band m); pre-emphasis continues from `lastAudioSample`.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample = 0);
    // Frames-major (frame u holds its nMels values); with `expectedFrameCount`, exactly that many frames.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample = 0,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<int> expectedFrameCount = std::nullopt);

    std::vector<std::vector<float>> getFilterbank() const { return melFilterbank_; }
    std::vector<float> getHannWindow() const { return hannWindow_; }

    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int winLength() const { return winLength_; }
    float preemph() const { return preemph_; }

private:
    static std::vector<float> createHannWindow(int length, bool periodic);

    // Pre-emphasised (when `preemph` is not 0) or plain audio with `pad` zeros on each side, in `padded_`.
    void fillPadded(std::span<const float> audio, float lastAudioSample, std::size_t pad, bool emphasise);
    // Windows signal[start ..] into the DFT frame at `windowOffset` and writes the nMels log energies
    // to out[0], out[stride], ...
    void analyseFrame(const float* signal, std::int64_t signalLength, std::int64_t start, int windowOffset, float* out,
                      std::size_t stride);
    FlatResult emptyResult() const { return {std::vector<float>(nMels_, 0.0f), 0, 1}; }

    int nFFT_;
    int hopLength_;
    int winLength_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0;  // the value of padding samples and of padded frames
    int nMels_;
    int padTo_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    // Per band, the bins [start, end) where its filter is not zero.
    std::vector<int> bandStart_;
    std::vector<int> bandEnd_;
    std::optional<platform::accelerate::RealDFTSetup> fftSetup_;
    std::vector<float> powerSpectrum_;
    std::vector<float> melEnergies_;
    std::vector<float> frame_;
    std::vector<float> padded_;
};

}  // namespace sonavox
