/*
 * Converts files, PCM buffers, sample buffers and float arrays to one run of float samples at the
 * target rate. Files are streamed through the platform converter block by block, while the other
 * inputs meet in convertBuffer, unless they already match the target and are just copied.
 * convertBuffer uses the platform converter for one or two channels and linearResample for three
 * or more. Both converter paths pull input through a callback and keep calling until the end of
 * the stream is reported, because a resampler can still hold frames after its input has run out.
 */
#include "Sonavox/Shared/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Sonavox/Shared/AudioConverterError.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/AVFAudio/AVAudioConverter.hpp"
#include "platform/AVFAudio/AVAudioError.hpp"
#include "platform/AVFAudio/AVAudioFile.hpp"

namespace sonavox {

using platform::avfaudio::AVAudioCommonFormat;
using platform::avfaudio::AVAudioConverter;
using platform::avfaudio::AVAudioConverterInputStatus;
using platform::avfaudio::AVAudioConverterOutputStatus;
using platform::avfaudio::AVAudioError;
using platform::avfaudio::AVAudioFile;
using platform::avfaudio::AVAudioFormat;
using platform::avfaudio::AVAudioFrameCount;
using platform::avfaudio::AVAudioPCMBuffer;

namespace {

// Output frames the converter fills per call while a whole file or buffer is drained.
constexpr AVAudioFrameCount outputSliceFrames = 16384;

std::optional<AVAudioFormat> monoFloatFormat(double sampleRate) {
    return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate, 1, false);
}

AVAudioFormat targetFormatAt(double sampleRate) {
    auto format = monoFloatFormat(sampleRate);
    // A bad target rate is a caller's mistake, so it is reported as invalid_argument and not as a
    // conversion failure.
    if (!format) throw std::invalid_argument("AudioConverter needs a positive, finite sample rate");
    return *format;
}

// A converter input that hands over `buffer` once and then reports the end of the stream.
platform::avfaudio::AVAudioConverterInputBlock handOverOnce(const AVAudioPCMBuffer& buffer) {
    // The flag is shared by all copies of the callback and outlives a single convert call. Without
    // that, the drain calls in convertBuffer would feed the same audio again.
    auto handedOver = std::make_shared<bool>(false);
    return [&buffer, handedOver](auto, AVAudioConverterInputStatus& status) -> std::shared_ptr<const AVAudioPCMBuffer> {
        if (*handedOver) {
            status = AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        *handedOver = true;
        status = AVAudioConverterInputStatus::haveData;
        // Aliasing an empty shared_ptr gives a pointer that owns nothing and never deletes the
        // buffer. The caller must therefore keep the buffer alive until conversion ends.
        return std::shared_ptr<const AVAudioPCMBuffer>(std::shared_ptr<void>(), &buffer);
    };
}

std::shared_ptr<AVAudioPCMBuffer> makeBuffer(const AVAudioFormat& format, AVAudioFrameCount capacity) {
    auto buffer = AVAudioPCMBuffer::make(format, capacity);
    if (!buffer) throw AudioConverterError::failedToCreateBuffer();
    return buffer;
}

AVAudioFrameCount frameCount(double frames) {
    // Written as a negated <= so that NaN is refused too; casting NaN or a value out of range to
    // an integer is undefined.
    if (!(frames <= std::numeric_limits<AVAudioFrameCount>::max())) throw AudioConverterError::failedToCreateBuffer();
    return static_cast<AVAudioFrameCount>(frames);
}

void requirePlausibleSourceRate(double sampleRate) {
    // The negated comparison also catches NaN. A rate of exactly 1000 passes and 999 is refused.
    if (!(sampleRate >= AudioConverter::minimumSourceSampleRate)) {
        throw AudioConverterError::conversionFailed(implausibleSampleRate(sampleRate));
    }
}

void appendChannel0(const AVAudioPCMBuffer& buffer, std::vector<float>& samples) {
    const auto channel = buffer.floatChannelData(0);
    // A buffer without float data adds nothing and raises no error.
    if (!channel) return;
    // With a stride of 1 the channel is contiguous and can be copied in bulk; otherwise the
    // indexing below steps over the other channels' samples.
    if (channel->stride == 1) {
        samples.insert(samples.end(), channel->samples, channel->samples + buffer.frameLength());
        return;
    }
    for (AVAudioFrameCount i = 0; i < buffer.frameLength(); ++i) samples.push_back((*channel)[i]);
}

void reserve(std::vector<float>& samples, std::size_t count) {
    try {
        samples.reserve(count);
    } catch (const std::exception&) {
        // Both a failed allocation and a length beyond the vector's maximum surface as the
        // converter's own error.
        throw AudioConverterError::failedToCreateBuffer();
    }
}

}  // namespace

std::string implausibleSampleRate(double sampleRate) {
    return "The sample rate of " + platform::foundation::description(sampleRate) + " Hz is below " +
           platform::foundation::description(AudioConverter::minimumSourceSampleRate) + " Hz";
}

AudioConverter::AudioConverter(double sampleRate, bool debug) : targetFormat_(targetFormatAt(sampleRate)), debug_(debug) {}

AudioConverter::AudioConverter(std::optional<AVAudioFormat> targetFormat, bool debug)
    : targetFormat_(targetFormat ? *targetFormat : targetFormatAt(16000)), debug_(debug) {}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& url) const {
    AVAudioFile file(url);
    const AVAudioFormat format = file.processingFormat();
    const double fileRate = format.sampleRate();
    // The lower limit matters only when resampling, so an 800 Hz file with an 800 Hz target is
    // accepted.
    if (fileRate != targetFormat_.sampleRate()) requirePlausibleSourceRate(fileRate);
    // Only the rate of the target format is used here; file output is one-channel float whatever
    // else that format says.
    const auto monoFormat = monoFloatFormat(targetFormat_.sampleRate());
    const auto converter = AVAudioConverter::make(format, *monoFormat);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    converter->setSampleRateConverterAlgorithm(platform::avfaudio::AVSampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(platform::avfaudio::AVAudioQuality::max);

    // The file is decoded, mixed and resampled a block at a time; only the result grows. A block
    // that fails to read ends the recording there, unless nothing was read before it.
    const auto blockLimit = std::max<std::int64_t>(4096, static_cast<std::int64_t>(fileRate));
    // The capacity is the file's length, but at least 1 and at most the block limit of one second
    // or 4096 frames, whichever is larger. A 441000-frame file at 44100 Hz gets 44100 frames, and
    // an empty file gets 1.
    const auto block = makeBuffer(format, static_cast<AVAudioFrameCount>(std::min(std::max<std::int64_t>(file.length(), 1), blockLimit)));
    std::int64_t decoded = 0;
    const platform::avfaudio::AVAudioConverterInputBlock input =
        [&](auto, AVAudioConverterInputStatus& status) -> std::shared_ptr<const AVAudioPCMBuffer> {
        // Set first so that each early return below ends the stream; it changes to haveData only
        // once a block holds frames.
        status = AVAudioConverterInputStatus::endOfStream;
        if (file.framePosition() >= file.length()) return nullptr;
        const auto frames = static_cast<AVAudioFrameCount>(std::min<std::int64_t>(file.length() - file.framePosition(), blockLimit));
        try {
            file.read(*block, frames);
        } catch (const AVAudioError&) {
            if (decoded == 0) throw;
            return nullptr;
        }
        if (block->frameLength() == 0) return nullptr;
        decoded += block->frameLength();
        status = AVAudioConverterInputStatus::haveData;
        // The same block is refilled for each request and the pointer does not own it, so block
        // must outlive the conversion loop.
        return std::shared_ptr<const AVAudioPCMBuffer>(std::shared_ptr<void>(), block.get());
    };

    std::vector<float> samples;
    // For example, 441000 frames at 44100 Hz and a 16000 Hz target give 160000.
    const double expected = std::ceil(static_cast<double>(file.length()) * monoFormat->sampleRate() / fileRate);
    // The reservation is only a hint, capped at 16777216 samples, so a huge length in a file's
    // header cannot claim memory up front. Longer results grow as they are appended.
    reserve(samples, static_cast<std::size_t>(std::min<double>(expected, 1 << 24)));
    const auto output = makeBuffer(*monoFormat, outputSliceFrames);
    std::optional<AVAudioError> error;
    AVAudioConverterOutputStatus status;
    do {
        status = converter->convert(*output, error, input);
        if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error->what());
        // Appending comes before the loop's end test because the call that reports the end of the
        // stream may also deliver frames.
        appendChannel0(*output, samples);
        // Tested after each slice, so a resampled result passes the limit by at most one slice
        // before it is given up.
        if (fileRate != monoFormat->sampleRate() && samples.size() > maximumOutputFrames) {
            throw AudioConverterError::failedToCreateBuffer();
        }
    } while (status != AVAudioConverterOutputStatus::endOfStream);

    // Requiring decoded frames keeps the ratio from dividing by zero.
    if (debug_ && fileRate != monoFormat->sampleRate() && decoded > 0) {
        logger_.debug("Audio conversion: " + std::to_string(decoded) + " samples → " + std::to_string(samples.size()) +
                      " samples, ratio: " +
                      platform::foundation::description(static_cast<double>(samples.size()) / static_cast<double>(decoded)));
    }
    return samples;
}

std::vector<float> AudioConverter::resampleBuffer(const AVAudioPCMBuffer& buffer) const {
    // A buffer already in the target format skips the converter, and its first channel is copied
    // as it is.
    if (!isTargetFormat(buffer.format())) return convertBuffer(buffer, targetFormat_);
    std::vector<float> samples;
    appendChannel0(buffer, samples);
    return samples;
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sourceSampleRate) const {
    // Empty input returns before its rate is looked at, so no rate makes it fail.
    if (samples.empty()) return {};
    // Equal rates give an exact copy, without the minimum rate check.
    if (sourceSampleRate == targetFormat_.sampleRate()) return {samples.begin(), samples.end()};
    return resampleWithAVAudio(samples, sourceSampleRate, targetFormat_.sampleRate());
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::coremedia::CMSampleBuffer& sampleBuffer) const {
    return convertBuffer(*extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

std::shared_ptr<AVAudioPCMBuffer> AudioConverter::extractAVAudioPCMBuffer(
    const platform::coremedia::CMSampleBuffer& sampleBuffer) const {
    const auto& description = sampleBuffer.formatDescription();
    if (!description || !description->audioStreamDescription) throw AudioConverterError::sampleBufferFormatMissing();
    const auto format = AVAudioFormat::make(*description->audioStreamDescription);
    if (!format) throw AudioConverterError::failedToCreateSourceFormat();

    const std::int64_t count = sampleBuffer.numSamples();
    // A negative count must be stopped here, since frameCount tests only the upper bound.
    if (count < 0) throw AudioConverterError::failedToCreateBuffer();
    auto buffer = makeBuffer(*format, frameCount(static_cast<double>(count)));
    // The length is set before the buffer list is taken: a new buffer starts with no valid frames,
    // and the byte sizes in the list follow the frame length.
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(count));
    // With no samples the copy is skipped and an empty buffer is returned.
    if (count > 0) {
        const auto bufferList = buffer->mutableAudioBufferList();
        const auto status = sampleBuffer.copyPCMDataIntoAudioBufferList(0, count, bufferList);
        if (status != platform::coremedia::noErr) throw AudioConverterError::sampleBufferCopyFailed(status);
    }
    return buffer;
}

std::vector<float> AudioConverter::convertBuffer(const AVAudioPCMBuffer& buffer, const AVAudioFormat& format) const {
    if (buffer.format().sampleRate() != format.sampleRate()) requirePlausibleSourceRate(buffer.format().sampleRate());
    // Rounded up so that a partial last frame has room: 1000 frames from 44100 Hz to 16000 Hz are
    // 362.8, hence 363.
    const double outputFrames = std::ceil(format.sampleRate() / buffer.format().sampleRate() * buffer.frameLength());
    // This check has to precede both paths below, as linearResample allocates its output without a
    // limit of its own.
    if (!(outputFrames <= maximumOutputFrames)) throw AudioConverterError::failedToCreateBuffer();
    // From three channels on, the channels are averaged with equal weight by our own code, and the
    // platform converter is not involved.
    if (buffer.format().channelCount() >= 3) return linearResample(buffer, format);

    const auto converter = AVAudioConverter::make(buffer.format(), format);
    if (!converter) throw AudioConverterError::failedToCreateConverter();
    converter->setSampleRateConverterAlgorithm(platform::avfaudio::AVSampleRateConverterAlgorithm::mastering);
    converter->setSampleRateConverterQuality(platform::avfaudio::AVAudioQuality::max);

    const auto capacity = frameCount(outputFrames);
    std::vector<float> samples;
    reserve(samples, capacity);
    auto output = makeBuffer(format, capacity);

    // One callback serves the first call and all drain calls, so the later ones see the end of the
    // stream.
    const auto input = handOverOnce(buffer);
    std::optional<AVAudioError> error;
    auto status = converter->convert(*output, error, input);
    if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error->what());
    appendChannel0(*output, samples);

    // Collects what the resampler still holds after the main call. The body runs at least once,
    // whatever status that call returned, and each pass takes up to 4096 frames.
    do {
        auto drain = makeBuffer(format, 4096);
        status = converter->convert(*drain, error, input);
        if (status == AVAudioConverterOutputStatus::error) throw AudioConverterError::conversionFailed(error->what());
        appendChannel0(*drain, samples);
    } while (status != AVAudioConverterOutputStatus::endOfStream);

    if (debug_) {
        logger_.debug("Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " +
                      std::to_string(samples.size()) + " samples, ratio: " +
                      platform::foundation::description(static_cast<double>(samples.size()) / buffer.frameLength()));
    }
    return samples;
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                                       double destinationRate) const {
    const auto sourceFormat = monoFloatFormat(sourceRate);
    // A source rate that cannot form a format fails here; a valid one below the minimum is refused
    // later, in convertBuffer.
    if (!sourceFormat) throw AudioConverterError::failedToCreateSourceFormat();
    const auto count = frameCount(static_cast<double>(samples.size()));
    auto buffer = makeBuffer(*sourceFormat, count);
    // convertBuffer sizes its output from the frame length, not the capacity, so it must be set.
    buffer->setFrameLength(count);
    // The format has one non-interleaved channel, so its samples are contiguous and a plain copy
    // fits.
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0)->samples);

    const auto destinationFormat = monoFloatFormat(destinationRate);
    if (!destinationFormat) throw AudioConverterError::failedToCreateSourceFormat();
    return convertBuffer(*buffer, *destinationFormat);
}

// Averages three or more float channels into one and interpolates linearly to the output rate.
std::vector<float> AudioConverter::linearResample(const AVAudioPCMBuffer& buffer, const AVAudioFormat& format) const {
    // Only float buffers can be averaged, so a buffer with other sample types is refused.
    if (!buffer.floatChannelData(0)) throw AudioConverterError::failedToCreateBuffer();
    const auto channels = buffer.format().channelCount();
    const std::size_t n = buffer.frameLength();

    std::vector<float> mono(n, 0.0f);
    for (platform::avfaudio::AVAudioChannelCount c = 0; c < channels; ++c) {
        const auto channel = *buffer.floatChannelData(c);
        for (std::size_t i = 0; i < n; ++i) mono[i] += channel[i];
    }
    // Scaling after summing gives the mean: 0.3, 0.6 and 0 sum to 0.9 and become 0.3.
    const float scale = 1.0f / static_cast<float>(channels);
    for (auto& value : mono) value *= scale;

    const double inputRate = buffer.format().sampleRate();
    const double outputRate = format.sampleRate();
    if (inputRate == outputRate) return mono;

    const double ratio = inputRate / outputRate;
    // Truncated, unlike the estimate in convertBuffer: 10 frames from 48000 Hz to 16000 Hz have
    // ratio 3 and give 3 outputs, at positions 0, 3 and 6.
    const auto outputLength = static_cast<std::size_t>(static_cast<double>(n) / ratio);
    std::vector<float> output(outputLength, 0.0f);
    for (std::size_t i = 0; i < outputLength; ++i) {
        const double position = ratio * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(position);
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        // From 44100 Hz to 16000 Hz, output 1 lies at 2.75625 and mixes 0.24375 of sample 2 with
        // 0.75625 of sample 3. At the last sample there is no right neighbour, so its value is
        // held.
        if (k + 1 < n) {
            output[i] = (1 - fraction) * mono[k] + mono[k + 1] * fraction;
        } else if (k < n) {
            output[i] = mono[k];
        }
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      platform::foundation::description(inputRate) + "Hz → " + platform::foundation::description(outputRate) + "Hz");
    }
    return output;
}

}  // namespace sonavox
