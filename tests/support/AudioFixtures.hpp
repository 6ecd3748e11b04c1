#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"

namespace platform::avfaudio {
class AVAudioPCMBuffer;
}

namespace testsupport {

// A sine tone of `frames` samples.
std::vector<float> sineWave(double frequency, double sampleRate, std::size_t frames, float amplitude = 0.5f);

// Interleaves equal-length channels.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels);

// A float32 buffer holding `interleaved` samples of `channels` channels at `sampleRate`, laid out
// interleaved or planar as asked: what a live input hands a streaming engine.
std::shared_ptr<platform::avfaudio::AVAudioPCMBuffer> floatPCMBuffer(std::span<const float> interleaved, int channels,
                                                                    double sampleRate, bool interleavedLayout = true);

enum class AudioFileType { wav16, wavFloat, flac16, oggVorbis };

// Writes interleaved samples as an audio file through libsndfile.
void writeAudioFile(const std::filesystem::path& path, std::span<const float> interleaved, int channels,
                    int sampleRate, AudioFileType type);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);


}  // namespace testsupport
