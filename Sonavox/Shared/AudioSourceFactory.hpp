#pragma once

#include <filesystem>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/DiskBackedAudioSampleSource.hpp"

namespace platform::avfaudio {
class AVAudioConverter;
class AVAudioFile;
}  // namespace platform::avfaudio

namespace sonavox {

// Decodes audio files block by block into disk-backed sample sources, so that a file of any
// length is never held in memory in one piece.
class AudioSourceFactory {
public:
    struct DiskBackedSource {
        DiskBackedAudioSampleSource source;
        double loadDuration;  // seconds the whole operation took
    };

    // Converts the file to one channel of 32-bit float at `targetSampleRate` Hz into a new temporary file
    // "sonavox-streaming-<UUID>.raw". Throws AudioSourceError; a failure leaves no temporary file behind.
    DiskBackedSource makeDiskBackedSource(const std::filesystem::path& url, int targetSampleRate) const;

private:
    class FileHandle;

    static std::filesystem::path makeTemporaryURL();
    std::int64_t streamConvert(platform::avfaudio::AVAudioFile& audioFile,
                               platform::avfaudio::AVAudioConverter& converter, FileHandle& handle) const;

    AppLogger logger_{"AudioSourceFactory"};
};

}  // namespace sonavox
