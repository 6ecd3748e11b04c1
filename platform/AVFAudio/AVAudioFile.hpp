#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/AVFAudio/AVAudioFormat.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"

struct sf_private_tag;

namespace platform::avfaudio {

// An audio file opened for reading (WAV, FLAC, Ogg and whatever else libsndfile decodes).
// Reads deliver 32-bit float, non-interleaved samples at the file's rate and channel count.
class AVAudioFile {
public:
    // Throws AVAudioError (cannotOpenFile) when the file is missing, unreadable or not audio.
    explicit AVAudioFile(const std::filesystem::path& url);
    ~AVAudioFile();
    AVAudioFile(const AVAudioFile&) = delete;
    AVAudioFile& operator=(const AVAudioFile&) = delete;

    const std::filesystem::path& url() const { return url_; }
    const AVAudioFormat& processingFormat() const { return processingFormat_; }
    AVAudioFramePosition length() const { return length_; }
    AVAudioFramePosition framePosition() const { return framePosition_; }

    // Reads up to `frames` (at most the buffer's capacity) from the frame position into `buffer`, which must
    // have the processing format, and sets its frame length to what was read (0 at the end of the file).
    // Throws AVAudioError: formatMismatch for another buffer format, readFailed when the audio data ends or
    // cannot be decoded before `length()`.
    void read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames);
    void read(AVAudioPCMBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

private:
    struct Opened {
        sf_private_tag* file;
        AVAudioFormat processingFormat;
        AVAudioFramePosition length;
    };
    static Opened open(const std::filesystem::path& url);
    AVAudioFile(const std::filesystem::path& url, const Opened& opened);

    std::filesystem::path url_;
    sf_private_tag* file_ = nullptr;
    AVAudioFormat processingFormat_;
    AVAudioFramePosition length_ = 0;
    AVAudioFramePosition framePosition_ = 0;
    std::optional<std::string> lastDecodeError_;
    std::vector<float> interleaved_;
};

}  // namespace platform::avfaudio
