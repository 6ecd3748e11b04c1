/*
 * Pulls audio through a callback and hands it out as 32-bit float in the output's channel layout.
 * Each round of convert() first delivers what waits in `pending_`, and only if the output still
 * has room asks for another buffer. That buffer is mixed to the output's channels, then appended
 * to `pending_` directly or through libsoxr when the rates differ. Mixing first means the
 * resampler runs on the output's channel count. Leftover frames, the resampler and the
 * end-of-input flags persist between calls, so one converter serves one continuous stream.
 */
#include "platform/AVFAudio/AVAudioConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace platform::avfaudio {
namespace {

// Adds (or, for the first channel, stores) `scale` times one input channel into `output`,
// which holds `outputStride` floats per frame.
template <class Sample>
void accumulateChannel(const std::byte* bytes, std::size_t stride, std::size_t frames, float scale, bool first,
                       float* output, std::size_t outputStride) {
    const auto* samples = reinterpret_cast<const Sample*>(bytes);
    for (std::size_t i = 0; i < frames; ++i) {
        const float value = static_cast<float>(samples[i * stride]) * scale;
        // `output` may still hold the previous block, so the first channel has to overwrite it
        // before others add to it.
        output[i * outputStride] = first ? value : output[i * outputStride] + value;
    }
}

// Finds the channel's first sample and the step to its next one, then picks the sample type and
// the scale that brings integers to the range -1 to 1.
void accumulate(const AVAudioPCMBuffer& input, AVAudioChannelCount channel, bool first, float* output,
                std::size_t outputStride) {
    const auto& format = input.format();
    const bool interleaved = format.isInterleaved();
    const std::size_t stride = interleaved ? format.channelCount() : 1;
    // Interleaved audio sits in buffer 0 with its channels side by side: channel 1 of a 16-bit
    // stereo buffer starts 2 bytes in and steps 2 samples at a time. Otherwise each channel has
    // its own buffer and the step is 1.
    const std::byte* base =
        input.audioBuffer(interleaved ? 0 : channel).data() + (interleaved ? channel * format.bytesPerSample() : 0);
    const std::size_t frames = input.frameLength();
    switch (format.commonFormat()) {
    case AVAudioCommonFormat::pcmFormatFloat32:
        accumulateChannel<float>(base, stride, frames, 1.0f, first, output, outputStride);
        break;
    case AVAudioCommonFormat::pcmFormatFloat64:
        accumulateChannel<double>(base, stride, frames, 1.0f, first, output, outputStride);
        break;
    case AVAudioCommonFormat::pcmFormatInt16:
        // -32768 maps to exactly -1 and 16384 to 0.5, while 32767 stays just below 1.
        accumulateChannel<std::int16_t>(base, stride, frames, 1.0f / 32768.0f, first, output, outputStride);
        break;
    case AVAudioCommonFormat::pcmFormatInt32:
        // The cast to float comes before the scaling and keeps 24 significant bits, so 2147483647
        // rounds up to 2147483648 and gives exactly 1.
        accumulateChannel<std::int32_t>(base, stride, frames, 1.0f / 2147483648.0f, first, output, outputStride);
        break;
    }
}

// The quality is matched by range, not by exact value: 0x50 lies between medium and high and gives
// SOXR_MQ. The algorithm matters only from high upwards.
soxr_quality_spec_t qualitySpec(AVSampleRateConverterAlgorithm algorithm, int quality) {
    unsigned long recipe = SOXR_LQ;
    if (quality >= AVAudioQuality::high) {
        recipe = algorithm == AVSampleRateConverterAlgorithm::mastering ? SOXR_VHQ : SOXR_HQ;
    } else if (quality >= AVAudioQuality::medium) {
        recipe = SOXR_MQ;
    }
    return soxr_quality_spec(recipe, 0);
}

}  // namespace

std::unique_ptr<AVAudioConverter> AVAudioConverter::make(const AVAudioFormat& inputFormat,
                                                         const AVAudioFormat& outputFormat) {
    const auto in = inputFormat.channelCount();
    const auto out = outputFormat.channelCount();
    if (outputFormat.commonFormat() != AVAudioCommonFormat::pcmFormatFloat32) return nullptr;
    // Channel counts must match unless one side is mono: 2 to 1 and 1 to 6 are accepted, 2 to 6 is
    // not. mixChannels() depends on this.
    if (in != out && in != 1 && out != 1) return nullptr;
    return std::unique_ptr<AVAudioConverter>(new AVAudioConverter(inputFormat, outputFormat));
}

AVAudioConverter::AVAudioConverter(const AVAudioFormat& inputFormat, const AVAudioFormat& outputFormat)
    : inputFormat_(inputFormat), outputFormat_(outputFormat) {}

AVAudioConverter::~AVAudioConverter() { soxr_delete(resampler_); }

AVAudioConverterOutputStatus AVAudioConverter::convert(AVAudioPCMBuffer& output, std::optional<AVAudioError>& error,
                                                       const AVAudioConverterInputBlock& inputBlock) {
    using Status = AVAudioConverterOutputStatus;
    error.reset();
    if (output.format() != outputFormat_) {
        error = AVAudioError(AVAudioError::Code::formatMismatch,
                             "The output buffer's format " + output.format().description() +
                                 " is not the converter's output format " + outputFormat_.description());
        return Status::error;
    }
    const bool changesRate = inputFormat_.sampleRate() != outputFormat_.sampleRate();
    // Created on the first conversion rather than in the constructor, so that the algorithm and
    // quality can still be set before it. After a failure the pointer is null again and the next
    // call retries.
    if (changesRate && resampler_ == nullptr) {
        if ((error = startResampler())) return Status::error;
    }

    output.setFrameLength(0);
    const AVAudioFrameCount capacity = output.frameCapacity();
    AVAudioFrameCount produced = 0;
    for (;;) {
        produced += takePending(output, produced);
        if (produced == capacity) return Status::haveData;
        if (inputEnded_) {
            if (changesRate && !flushed_) {
                // The resampler's filter holds back a tail of frames until it is told that the
                // input is over. The flag makes that happen once, and the next round delivers the
                // tail.
                flushed_ = true;
                if ((error = resample(nullptr, 0))) return Status::error;
                continue;
            }
            // The last frames go out as haveData; endOfStream follows on the next call, which
            // finds nothing left.
            return produced > 0 ? Status::haveData : Status::endOfStream;
        }

        // Converts the room left into input frames, rounded up: 1600 free frames at 16 kHz need
        // 4800 from a 48 kHz source. The callback may return more, since the surplus waits in
        // `pending_`.
        const double wanted =
            std::ceil((capacity - produced) * inputFormat_.sampleRate() / outputFormat_.sampleRate());
        // A callback that leaves the status untouched ends the stream.
        auto status = AVAudioConverterInputStatus::endOfStream;
        const auto input = inputBlock(
            static_cast<AVAudioPacketCount>(std::min<double>(wanted, std::numeric_limits<AVAudioPacketCount>::max())),
            status);
        // Unlike the end of the stream, this sets no flag and does not flush, so a later call
        // continues where this one stopped.
        if (status == AVAudioConverterInputStatus::noDataNow) return produced > 0 ? Status::haveData : Status::inputRanDry;
        if (status == AVAudioConverterInputStatus::endOfStream) {
            inputEnded_ = true;
            continue;
        }
        if (!input || input->format() != inputFormat_) {
            error = AVAudioError(AVAudioError::Code::formatMismatch,
                                 input ? "The input buffer's format " + input->format().description() +
                                             " is not the converter's input format " + inputFormat_.description()
                                       : "The input callback reported data but returned no buffer");
            return Status::error;
        }
        mixChannels(*input);
        const std::size_t frames = input->frameLength();
        if (changesRate) {
            if ((error = resample(mixed_.data(), frames))) return Status::error;
        } else {
            pending_.insert(pending_.end(), mixed_.begin(), mixed_.begin() + frames * outputFormat_.channelCount());
        }
    }
}

void AVAudioConverter::mixChannels(const AVAudioPCMBuffer& input) {
    const AVAudioChannelCount in = inputFormat_.channelCount();
    const AVAudioChannelCount out = outputFormat_.channelCount();
    const std::size_t frames = input.frameLength();
    mixed_.resize(frames * out);
    if (out == 1 && in > 1) {
        // Channels are summed and then divided by their count, so 0.6 and 0.2 give 0.4 and the mix
        // cannot exceed the loudest input.
        for (AVAudioChannelCount c = 0; c < in; ++c) accumulate(input, c, c == 0, mixed_.data(), 1);
        const float scale = 1.0f / static_cast<float>(in);
        for (auto& value : mixed_) value *= scale;
    } else {
        // Here make() has left only mono input or equal counts, so `c` is a valid input channel.
        // Starting at `c` and stepping by `out` writes the result interleaved.
        for (AVAudioChannelCount c = 0; c < out; ++c) accumulate(input, in == 1 ? 0 : c, true, mixed_.data() + c, out);
    }
}

std::optional<AVAudioError> AVAudioConverter::startResampler() {
    // Both sides are interleaved float, the layout of `mixed_` and `pending_`.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = qualitySpec(algorithm_, quality_);
    soxr_error_t failure = nullptr;
    resampler_ = soxr_create(inputFormat_.sampleRate(), outputFormat_.sampleRate(), outputFormat_.channelCount(),
                             &failure, &io, &quality, nullptr);
    if (failure != nullptr || resampler_ == nullptr) {
        soxr_delete(resampler_);
        resampler_ = nullptr;
        return AVAudioError(AVAudioError::Code::conversionFailed,
                            std::string("Cannot create a sample-rate converter: ") + (failure ? failure : "unknown"));
    }
    return std::nullopt;
}

// Runs `frames` frames of `samples` through the resampler into `pending_`, a slice at a time so that
// the resampler's own buffers stay small however long the input; null samples flush it.
std::optional<AVAudioError> AVAudioConverter::resample(const float* samples, std::size_t frames) {
    constexpr std::size_t sliceFrames = 16384;
    const std::size_t channels = outputFormat_.channelCount();
    const double ratio = outputFormat_.sampleRate() / inputFormat_.sampleRate();
    // Output space for one full slice plus a margin: from 48 kHz to 16 kHz, 16384 frames become at
    // most 5462, so the room is 5718 frames.
    const std::size_t room = static_cast<std::size_t>(std::ceil(sliceFrames * ratio)) + 256;
    std::size_t consumed = 0;
    for (;;) {
        const std::size_t slice = samples ? std::min(sliceFrames, frames - consumed) : 0;
        const std::size_t start = pending_.size();
        pending_.resize(start + room * channels);
        std::size_t taken = 0;
        std::size_t made = 0;
        const soxr_error_t failure =
            samples ? soxr_process(resampler_, samples + consumed * channels, slice, &taken, pending_.data() + start,
                                   room, &made)
                    : soxr_process(resampler_, nullptr, 0, nullptr, pending_.data() + start, room, &made);
        // Trims the space reserved above to the frames really made. Doing so before the failure
        // check keeps unwritten samples from being delivered later.
        pending_.resize(start + made * channels);
        consumed += taken;
        if (failure != nullptr) {
            return AVAudioError(AVAudioError::Code::conversionFailed,
                                std::string("Sample-rate conversion failed: ") + failure);
        }
        // A completely filled room may mean that more output is waiting, so the loop stops only on
        // a partly filled one, and with input only once all of it has been taken.
        if (made < room && (samples == nullptr || consumed == frames)) return std::nullopt;
    }
}

AVAudioFrameCount AVAudioConverter::takePending(AVAudioPCMBuffer& output, AVAudioFrameCount offset) {
    const std::size_t channels = outputFormat_.channelCount();
    // `pendingOffset_` counts floats, not frames, hence the division here and the multiplication
    // when it advances.
    const std::size_t available = (pending_.size() - pendingOffset_) / channels;
    const auto count = static_cast<AVAudioFrameCount>(std::min<std::size_t>(available, output.frameCapacity() - offset));
    if (count == 0) return 0;
    for (std::size_t c = 0; c < channels; ++c) {
        const FloatChannel channel = *output.floatChannelData(static_cast<AVAudioChannelCount>(c));
        const float* source = pending_.data() + pendingOffset_ + c;
        for (std::size_t i = 0; i < count; ++i) channel[offset + i] = source[i * channels];
    }
    pendingOffset_ += std::size_t{count} * channels;
    if (pendingOffset_ == pending_.size()) {
        pending_.clear();
        pendingOffset_ = 0;
    } else if (pendingOffset_ > pending_.size() / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingOffset_));
        pendingOffset_ = 0;
    }
    output.setFrameLength(offset + count);
    return count;
}

}  // namespace platform::avfaudio
