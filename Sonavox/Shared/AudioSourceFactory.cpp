/*
 * Turns an audio file into a temporary file of headerless mono floats and maps that file as a
 * sample source. makeDiskBackedSource checks the formats, creates the file and hands it to
 * streamConvert, which pulls blocks through the converter and returns the number of samples
 * written. The file is mapped only after its data has been synchronized and the handle closed.
 * Standard exceptions raised on the way lead to removal of the temporary file and reach the caller
 * as AudioSourceError.
 */
#include "Sonavox/Shared/AudioSourceFactory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioSourceError.hpp"
#include "platform/Foundation/FileDescriptor.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/AVFAudio/AVAudioConverter.hpp"
#include "platform/AVFAudio/AVAudioFile.hpp"

namespace sonavox {

using namespace platform::avfaudio;

namespace {

// Upper limit on the frames of one read; through the rate ratio it also sizes the output buffer.
constexpr AVAudioFrameCount inputBlockFrames = 16384;

}  // namespace

// A file opened for writing; closed on every way out, ignoring errors unless close() is called.
class AudioSourceFactory::FileHandle {
public:
    // Takes ownership of the descriptor.
    explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
    ~FileHandle() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    void write(const void* data, std::size_t size) {
        if (!platform::foundation::writeAll(descriptor_, std::string_view(static_cast<const char*>(data), size))) {
            throw std::system_error(errno, std::generic_category(), "Cannot write the temporary audio buffer");
        }
    }

    void synchronize() {
        if (::fsync(descriptor_) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot synchronize the temporary audio buffer");
        }
    }

    void close() {
        const int descriptor = descriptor_;
        // Cleared before the call, so that a close that fails and throws is not followed by a
        // second one in the destructor, which could hit a descriptor number already reused
        // elsewhere.
        descriptor_ = -1;
        if (::close(descriptor) != 0) {
            throw std::system_error(errno, std::generic_category(), "Cannot close the temporary audio buffer");
        }
    }

private:
    int descriptor_;
};

std::filesystem::path AudioSourceFactory::makeTemporaryURL() {
    return std::filesystem::temp_directory_path() / ("sonavox-streaming-" + platform::foundation::UUID().uuidString() + ".raw");
}

AudioSourceFactory::DiskBackedSource AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                              int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::filesystem::path> temporaryURL;
    // Does nothing until temporaryURL is set. The error_code overload keeps a failed removal from
    // replacing the error being reported.
    const auto removeTemporaryFile = [&] {
        std::error_code ignored;
        if (temporaryURL) std::filesystem::remove(*temporaryURL, ignored);
    };
    try {
        AVAudioFile audioFile(url);
        const AVAudioFormat inputFormat = audioFile.processingFormat();
        // Written as a negated >= so that a NaN rate is rejected too. A rate below the minimum
        // passes only if it equals the target, where the rate need not change.
        if (!(inputFormat.sampleRate() >= AudioConverter::minimumSourceSampleRate) &&
            inputFormat.sampleRate() != targetSampleRate) {
            throw AudioSourceError::processingFailed(implausibleSampleRate(inputFormat.sampleRate()));
        }
        const auto outputFormat =
            AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, targetSampleRate, 1, false);
        if (!outputFormat) {
            // Reaches the caller as an AudioSourceError, through the last handler below.
            throw std::invalid_argument("invalid target sample rate " + std::to_string(targetSampleRate));
        }

        const auto path = makeTemporaryURL();
        // O_EXCL makes the call fail if the name already exists, so no existing file is
        // overwritten; mode 0600 limits access to the owner.
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + path.string());
        }
        // Set only once the file has been created here, so cleanup cannot delete one that this
        // call did not make. The handle lives inside the try block, so unwinding closes it before
        // a handler removes the file.
        temporaryURL = path;
        FileHandle handle(descriptor);

        const auto converter = AVAudioConverter::make(inputFormat, *outputFormat);
        if (!converter) {
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter");
        }
        logger_.debug("Streaming conversion " + platform::foundation::description(inputFormat.sampleRate()) + "Hz×" +
                      std::to_string(inputFormat.channelCount()) + "ch → " +
                      platform::foundation::description(outputFormat->sampleRate()) + "Hz×" +
                      std::to_string(outputFormat->channelCount()) + "ch");

        std::int64_t written = 0;
        try {
            written = streamConvert(audioFile, *converter, handle);
        } catch (const std::exception& error) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
            throw;
        }
        // Both calls throw on failure, so late write errors surface before the file is mapped.
        handle.synchronize();
        handle.close();

        std::error_code sizeError;
        const auto size = std::filesystem::file_size(path, sizeError);
        if (!sizeError) logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        DiskBackedAudioSampleSource source(MappedFileData::map(path), path);
        if (source.sampleCount() != written) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return {std::move(source), elapsed.count()};
    } catch (const AudioSourceError&) {
        // Already the type callers expect, so it is passed on without a second prefix.
        removeTemporaryFile();
        throw;
    } catch (const std::exception& error) {
        removeTemporaryFile();
        const std::string message = std::string("Streaming audio source creation failed: ") + error.what();
        logger_.error(message);
        throw AudioSourceError::processingFailed(message);
    }
}

// Runs the converter until it reports the end of the stream and writes each output block as it
// comes, so memory use does not grow with the file. The converter pulls its input through
// inputBlock; reads and output blocks need not pair up.
std::int64_t AudioSourceFactory::streamConvert(AVAudioFile& audioFile, AVAudioConverter& converter,
                                               FileHandle& handle) const {
    const auto input = AVAudioPCMBuffer::make(converter.inputFormat(), inputBlockFrames);
    if (!input) throw AudioSourceError::failedToAllocateBuffer("Input", inputBlockFrames);

    // Room for one input block at the new rate, rounded up: from 44100 Hz to 16000 Hz, 16000 ×
    // 16384 / 44100 = 5944.3 gives 5945 frames.
    const double outputFrames =
        std::ceil(converter.outputFormat().sampleRate() * inputBlockFrames / converter.inputFormat().sampleRate());
    // Rates are positive integers here, so the count fits 64 bits.
    const auto requested = static_cast<std::uint64_t>(outputFrames);
    // Compared as a double, before the narrowing cast below could cut the count.
    if (outputFrames > std::numeric_limits<AVAudioFrameCount>::max()) {
        throw AudioSourceError::failedToAllocateBuffer("Output", requested);
    }
    // The floor of 1024 applies to strong rate reductions: 192000 Hz to 8000 Hz would need just
    // 683 frames.
    const auto output = AVAudioPCMBuffer::make(converter.outputFormat(),
                                               std::max<AVAudioFrameCount>(1024, static_cast<AVAudioFrameCount>(requested)));
    if (!output) throw AudioSourceError::failedToAllocateBuffer("Output", requested);

    bool inputExhausted = false;
    std::optional<std::string> readError;
    // Refills the same input buffer at each call. A read error is kept in readError and shown to
    // the converter as the end of the stream; the loop below turns it into an exception.
    const AVAudioConverterInputBlock inputBlock = [&](AVAudioPacketCount,
                                                      AVAudioConverterInputStatus& status) -> std::shared_ptr<const AVAudioPCMBuffer> {
        if (inputExhausted) {
            status = AVAudioConverterInputStatus::endOfStream;
            return nullptr;
        }
        const auto remaining = audioFile.length() - audioFile.framePosition();
        const auto frames = static_cast<AVAudioFrameCount>(std::clamp<std::int64_t>(remaining, 0, inputBlockFrames));
        input->setFrameLength(0);
        if (frames > 0) {
            try {
                audioFile.read(*input, frames);
            } catch (const AVAudioError& error) {
                readError = error.what();
                input->setFrameLength(0);
            }
        }
        if (input->frameLength() > 0) {
            status = AVAudioConverterInputStatus::haveData;
            return input;
        }
        // Also reached when a read delivers nothing, so a file that holds less than its stated
        // length ends the conversion instead of being read again and again.
        inputExhausted = true;
        status = AVAudioConverterInputStatus::endOfStream;
        return nullptr;
    };

    std::int64_t total = 0;
    for (;;) {
        output->setFrameLength(0);
        std::optional<AVAudioError> error;
        const auto status = converter.convert(*output, error, inputBlock);
        if (error) throw AudioSourceError::processingFailed(std::string("Audio conversion failed: ") + error->what());
        // Checked before the write, so output from a call whose input broke off is not written.
        if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
        if (output->frameLength() > 0) {
            const auto channel = output->floatChannelData(0);
            if (!channel) throw AudioSourceError::processingFailed("Missing channel data during conversion");
            handle.write(channel->samples, std::size_t{output->frameLength()} * sizeof(float));
            total += output->frameLength();
        }
        // Tested after the write, because the call that ends the stream can still deliver frames.
        if (status == AVAudioConverterOutputStatus::endOfStream) return total;
    }
}

}  // namespace sonavox
