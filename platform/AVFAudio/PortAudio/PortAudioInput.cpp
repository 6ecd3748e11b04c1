/*
 * Captures the default input device through PortAudio and passes the audio to a tap as PCM
 * buffers. A caller asks inputFormat for a layout, gives it to installTap, then calls start, which
 * fails without a format and opens the stream with the installed one. From then on PortAudio calls
 * deliver on its own thread, which copies the samples into a new buffer and runs the tap. One
 * mutex serialises start and stop, while tapMutex keeps the tap from being replaced or removed
 * during a call.
 */
#include "platform/AVFAudio/PortAudio/PortAudioInput.hpp"

#include <portaudio.h>

#include <algorithm>
#include <cstring>

#include "platform/AVFAudio/AVAudioError.hpp"

namespace platform::avfaudio {

struct PortAudioInput::Stream {
    PaStream* stream = nullptr;
    AVAudioFrameCount bufferSize = 0;
    std::optional<AVAudioFormat> format;
    TapBlock tap;
    std::mutex tapMutex;
};

namespace {

int deliver(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
            void* context) {
    auto& stream = *static_cast<PortAudioInput::Stream*>(context);
    if (!input || !stream.format) return paContinue;
    // No exception may cross PortAudio's frames: a tap that throws ends the stream instead.
    try {
        auto buffer = AVAudioPCMBuffer::make(*stream.format, static_cast<AVAudioFrameCount>(frames));
        // A failed allocation drops this block of audio and lets the stream go on.
        if (!buffer) return paContinue;
        buffer->setFrameLength(static_cast<AVAudioFrameCount>(frames));
        // The stream is opened with paFloat32 and no non-interleaved flag, so samples arrive
        // interleaved and fill buffer 0 in one copy: 512 stereo frames take 512 * 8 = 4096 bytes.
        std::memcpy(buffer->mutableAudioBufferList()[0].data(), input,
                    frames * stream.format->bytesPerFrameInBuffer());
        std::lock_guard lock(stream.tapMutex);
        if (stream.tap) stream.tap(*buffer);
        return paContinue;
    } catch (...) {
        // The aborted stream stays open and stream.stream stays set, so stop must run before start
        // can open a new one.
        return paAbort;
    }
}

}  // namespace

PortAudioInput::PortAudioInput() : initialized_(Pa_Initialize() == paNoError), stream_(std::make_unique<Stream>()) {}

PortAudioInput::~PortAudioInput() {
    stop();
    if (initialized_) Pa_Terminate();
}

bool PortAudioInput::isCaptureAuthorized() { return initialized_ && Pa_GetDefaultInputDevice() != paNoDevice; }

std::optional<AVAudioFormat> PortAudioInput::inputFormat() {
    if (!isCaptureAuthorized()) return std::nullopt;
    const PaDeviceInfo* device = Pa_GetDeviceInfo(Pa_GetDefaultInputDevice());
    if (!device || device->maxInputChannels < 1) return std::nullopt;
    return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, device->defaultSampleRate,
                               static_cast<AVAudioChannelCount>(std::min(device->maxInputChannels, 2)), true);
}

void PortAudioInput::installTap(AVAudioFrameCount bufferSize, const AVAudioFormat& format, TapBlock block) {
    std::lock_guard lock(stream_->tapMutex);
    stream_->bufferSize = bufferSize;
    stream_->format = format;
    stream_->tap = std::move(block);
}

void PortAudioInput::removeTap() {
    // Taking the lock waits for a tap call in progress, so the tap is no longer running once this
    // returns. The mutex is not recursive, so the tap itself must not call this.
    std::lock_guard lock(stream_->tapMutex);
    stream_->tap = nullptr;
}

void PortAudioInput::start() {
    std::lock_guard lock(mutex_);
    if (stream_->stream) return;
    if (!initialized_ || !stream_->format) {
        throw AVAudioError(AVAudioError::Code::cannotOpenFile, "Kein Eingabegerät verfügbar.");
    }
    PaStreamParameters parameters{};
    parameters.device = Pa_GetDefaultInputDevice();
    parameters.channelCount = static_cast<int>(stream_->format->channelCount());
    parameters.sampleFormat = paFloat32;
    const PaDeviceInfo* device = Pa_GetDeviceInfo(parameters.device);
    parameters.suggestedLatency = device ? device->defaultLowInputLatency : 0;
    PaError error = Pa_OpenStream(&stream_->stream, &parameters, nullptr, stream_->format->sampleRate(),
                                  stream_->bufferSize, paNoFlag, deliver, stream_.get());
    if (error == paNoError) error = Pa_StartStream(stream_->stream);
    if (error != paNoError) {
        // When opening succeeded but starting failed, the stream still has to be closed; clearing
        // the pointer lets a later start try again.
        if (stream_->stream) Pa_CloseStream(stream_->stream);
        stream_->stream = nullptr;
        throw AVAudioError(AVAudioError::Code::cannotOpenFile, Pa_GetErrorText(error));
    }
}

void PortAudioInput::stop() {
    std::lock_guard lock(mutex_);
    if (!stream_->stream) return;
    // Stopping waits for the callback to finish, so tapMutex must not be held here: deliver may
    // need it to get there.
    Pa_StopStream(stream_->stream);
    Pa_CloseStream(stream_->stream);
    stream_->stream = nullptr;
}

}  // namespace platform::avfaudio
