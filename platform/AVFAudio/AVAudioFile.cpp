/*
 * Reads audio files through libsndfile and presents them as separate float channels whatever their
 * encoding. The public constructor runs open() first and delegates with its result, so an object
 * exists only for a file that opened with a usable format. Each read() fetches an interleaved
 * block into a reused buffer, splits it by channel and advances the frame position, which is
 * compared with the announced length to tell a normal end from missing data.
 */
#include "platform/AVFAudio/AVAudioFile.hpp"

#include <sndfile.h>

#include <algorithm>

#include "platform/AVFAudio/AVAudioError.hpp"

namespace platform::avfaudio {
namespace {

std::string quoted(const std::filesystem::path& url) {
    std::string text(1, '"');
    text += url.string();
    text += '"';
    return text;
}

}  // namespace

AVAudioFile::Opened AVAudioFile::open(const std::filesystem::path& url) {
    std::error_code ignored;
    // If the check itself fails, it yields false and sf_open() below reports the problem instead.
    if (std::filesystem::is_directory(url, ignored)) {
        throw AVAudioError(AVAudioError::Code::cannotOpenFile,
                           "Cannot open audio file " + quoted(url) + ": it is a directory");
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(url.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // No handle exists after a failed open, so the null argument asks for the library's most
        // recent open error.
        throw AVAudioError(AVAudioError::Code::cannotOpenFile,
                           "Cannot open audio file " + quoted(url) + ": " + sf_strerror(nullptr));
    }
    const auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, info.samplerate,
                                            static_cast<AVAudioChannelCount>(std::max(info.channels, 0)), false);
    if (!format || info.frames < 0) {
        // No AVAudioFile owns the handle yet, so its destructor cannot close it when this throws.
        sf_close(file);
        throw AVAudioError(AVAudioError::Code::cannotOpenFile,
                           "Cannot open audio file " + quoted(url) + ": unsupported sample rate " +
                               std::to_string(info.samplerate) + " or channel count " + std::to_string(info.channels));
    }
    return {file, *format, info.frames};
}

AVAudioFile::AVAudioFile(const std::filesystem::path& url) : AVAudioFile(url, open(url)) {}

AVAudioFile::AVAudioFile(const std::filesystem::path& url, const Opened& opened)
    : url_(url), file_(opened.file), processingFormat_(opened.processingFormat), length_(opened.length) {}

AVAudioFile::~AVAudioFile() { sf_close(file_); }

void AVAudioFile::read(AVAudioPCMBuffer& buffer, AVAudioFrameCount frames) {
    if (buffer.format() != processingFormat_) {
        throw AVAudioError(AVAudioError::Code::formatMismatch,
                           "Cannot read " + quoted(url_) + " into a buffer of format " + buffer.format().description() +
                               "; its processing format is " + processingFormat_.description());
    }
    // Set first, so that the buffer counts as empty if the read throws or finds the end.
    buffer.setFrameLength(0);
    frames = std::min(frames, buffer.frameCapacity());
    if (frames == 0) return;

    const std::size_t channels = processingFormat_.channelCount();
    interleaved_.resize(std::size_t{frames} * channels);
    const sf_count_t read = sf_readf_float(file_, interleaved_.data(), frames);
    // Kept across calls, because a read can return some frames and still report an error. The
    // later read that gets none can then name the cause.
    if (sf_error(file_) != SF_ERR_NO_ERROR) lastDecodeError_ = sf_strerror(file_);
    if (read <= 0) {
        // If 48000 frames are announced but the data stops at 30000, the frames up to there are
        // delivered and the following read throws. At the full length the same empty result is the
        // ordinary end.
        if (framePosition_ < length_) {
            throw AVAudioError(AVAudioError::Code::readFailed,
                               "Cannot read audio file " + quoted(url_) + " at frame " + std::to_string(framePosition_) +
                                   " of " + std::to_string(length_) + ": " +
                                   lastDecodeError_.value_or("the audio data ends early"));
        }
        return;
    }

    for (std::size_t c = 0; c < channels; ++c) {
        const FloatChannel channel = *buffer.floatChannelData(static_cast<AVAudioChannelCount>(c));
        const float* source = interleaved_.data() + c;
        // Channel `c` takes samples c, c + channels, c + 2 * channels and so on from the
        // interleaved block.
        for (sf_count_t i = 0; i < read; ++i) channel.samples[i] = source[i * channels];
    }
    framePosition_ += read;
    buffer.setFrameLength(static_cast<AVAudioFrameCount>(read));
}

}  // namespace platform::avfaudio
