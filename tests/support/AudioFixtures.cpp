/*
 * Makes audio for tests: samples in memory, PCM buffers filled from them, and files written
 * through libsndfile or as raw bytes. Multi-channel samples travel interleaved, frame by frame, so
 * the output of interleave fits both floatPCMBuffer and writeAudioFile.
 */
#include "tests/support/AudioFixtures.hpp"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"

namespace testsupport {

std::vector<float> sineWave(double frequency, double sampleRate, std::size_t frames, float amplitude) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase is computed in double from the index, so no error accumulates over long tones.
        // At 12000 Hz and a rate of 48000, sample 1 is sin(pi/2), the full amplitude.
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / sampleRate));
    }
    return samples;
}

std::shared_ptr<platform::avfaudio::AVAudioPCMBuffer> floatPCMBuffer(std::span<const float> interleaved, int channels,
                                                                    double sampleRate, bool interleavedLayout) {
    using namespace platform::avfaudio;
    const auto format = *AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate,
                                             static_cast<AVAudioChannelCount>(channels), interleavedLayout);
    // Integer division drops an incomplete last frame: 7 samples in 2 channels give 3 frames. The
    // channel count must not be zero.
    const auto frames = static_cast<AVAudioFrameCount>(interleaved.size() / static_cast<std::size_t>(channels));
    auto buffer = AVAudioPCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    for (int c = 0; c < channels; ++c) {
        // Indexed by frame in either layout; only the source index below steps over the other
        // channels.
        const auto channel = *buffer->floatChannelData(static_cast<AVAudioChannelCount>(c));
        for (AVAudioFrameCount i = 0; i < frames; ++i)
            channel[i] = interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
    }
    return buffer;
}

std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    std::vector<float> samples;
    // The first channel sets the length, so no other may be shorter. No channels give no samples.
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    samples.reserve(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels) samples.push_back(channel[i]);
    }
    return samples;
}

void writeAudioFile(const std::filesystem::path& path, std::span<const float> interleaved, int channels,
                    int sampleRate, AudioFileType type) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    switch (type) {
    case AudioFileType::wav16: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case AudioFileType::wavFloat: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
    case AudioFileType::flac16: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case AudioFileType::oggVorbis: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // No handle exists after a failed open, so the error text is asked for with null.
    if (file == nullptr) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
    const auto frames = static_cast<sf_count_t>(interleaved.size() / channels);
    // Counts frames, not samples, in its argument and its result.
    const sf_count_t written = sf_writef_float(file, interleaved.data(), frames);
    // Closed before the check, so a short write throws without leaking the handle.
    sf_close(file);
    if (written != frames) throw std::runtime_error("short write to " + path.string());
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace, so each byte arrives unchanged. A file that
    // cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
