#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/AVFAudio/AVAudioError.hpp"
#include "platform/AVFAudio/AVAudioFormat.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"

struct soxr;

namespace platform::avfaudio {

enum class AVAudioConverterInputStatus { haveData, noDataNow, endOfStream };
enum class AVAudioConverterOutputStatus { haveData, inputRanDry, endOfStream, error };
enum class AVSampleRateConverterAlgorithm { normal, mastering };

namespace AVAudioQuality {
inline constexpr int min = 0;
inline constexpr int low = 0x20;
inline constexpr int medium = 0x40;
inline constexpr int high = 0x60;
inline constexpr int max = 0x7F;
}  // namespace AVAudioQuality

// Asked for input with the number of packets (frames) wanted; sets the status, and returns a buffer in the
// converter's input format when the status is haveData.
using AVAudioConverterInputBlock =
    std::function<std::shared_ptr<const AVAudioPCMBuffer>(AVAudioPacketCount, AVAudioConverterInputStatus&)>;

// Converts a stream of PCM buffers between formats, pulling its input through a callback.
// Sample types are read as they come; channels are kept, averaged into one, or one is copied into all;
// the output is 32-bit float; rates are changed with a band-limited resampler (libsoxr).
class AVAudioConverter {
public:
    // Null when there is no conversion between the two formats.
    static std::unique_ptr<AVAudioConverter> make(const AVAudioFormat& inputFormat, const AVAudioFormat& outputFormat);
    ~AVAudioConverter();

    const AVAudioFormat& inputFormat() const { return inputFormat_; }
    const AVAudioFormat& outputFormat() const { return outputFormat_; }

    // Both take effect when the first conversion starts.
    AVSampleRateConverterAlgorithm sampleRateConverterAlgorithm() const { return algorithm_; }
    void setSampleRateConverterAlgorithm(AVSampleRateConverterAlgorithm algorithm) { algorithm_ = algorithm; }
    int sampleRateConverterQuality() const { return quality_; }
    void setSampleRateConverterQuality(int quality) { quality_ = quality; }

    // Fills `output` (in the output format) up to its capacity. haveData: frames were produced;
    // inputRanDry: the callback has nothing now and nothing was produced; endOfStream: the input ended
    // and everything has been delivered; error: `error` says why.
    AVAudioConverterOutputStatus convert(AVAudioPCMBuffer& output, std::optional<AVAudioError>& error,
                                         const AVAudioConverterInputBlock& inputBlock);

private:
    AVAudioConverter(const AVAudioFormat& inputFormat, const AVAudioFormat& outputFormat);

    void mixChannels(const AVAudioPCMBuffer& input);
    std::optional<AVAudioError> resample(const float* samples, std::size_t frames);
    std::optional<AVAudioError> startResampler();
    AVAudioFrameCount takePending(AVAudioPCMBuffer& output, AVAudioFrameCount offset);

    AVAudioFormat inputFormat_;
    AVAudioFormat outputFormat_;
    AVSampleRateConverterAlgorithm algorithm_ = AVSampleRateConverterAlgorithm::normal;
    int quality_ = AVAudioQuality::high;

    soxr* resampler_ = nullptr;
    bool inputEnded_ = false;
    bool flushed_ = false;
    std::vector<float> mixed_;    // one block of input in the output's channels, interleaved
    std::vector<float> pending_;  // converted frames not yet delivered, interleaved
    std::size_t pendingOffset_ = 0;
};

}  // namespace platform::avfaudio
