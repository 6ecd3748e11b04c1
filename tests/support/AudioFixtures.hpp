#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {

// A sine tone of `frames` samples.
std::vector<float> sineWave(double frequency, double sampleRate, std::size_t frames, float amplitude = 0.5f);

// Interleaves equal-length channels.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels);

enum class AudioFileType { wav16, wavFloat, flac16, oggVorbis };

// Writes interleaved samples as an audio file through libsndfile.
void writeAudioFile(const std::filesystem::path& path, std::span<const float> interleaved, int channels,
                    int sampleRate, AudioFileType type);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);


}  // namespace testsupport
