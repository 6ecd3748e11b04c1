/*
 * Runs one recording at a time. start() installs a tap whose buffers process() converts to 16 kHz
 * mono, stores in a shared AudioCaptureBuffer and passes to the handlers; stop() returns what was
 * stored. The tap holds its own references to the buffer and the converter, so a callback still
 * has both after stop() has dropped activeBuffer_. start() and stop() hold the mutex throughout,
 * while process() runs without it and relies on the buffer's own lock.
 */
#include "ParlantoCore/AudioCapture/AudioCapture.hpp"

#include <cmath>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/AVFAudio/AVAudioConverter.hpp"

namespace parlanto::core {

using namespace platform::avfaudio;

namespace {

constexpr AVAudioFrameCount tapBufferSize = 2048;

// One tap buffer: converted, appended, handed on.
void process(const AVAudioPCMBuffer& input, AudioCaptureBuffer& recording, AVAudioConverter& converter,
             const AudioCapture::SamplesHandler& onSamples, const AudioCapture::LevelHandler& onLevel,
             const AudioCapture::ErrorHandler& onError) {
    if (recording.isFinished()) return;
    const auto& target = converter.outputFormat();
    // Scales the input's frames by the ratio of the two rates and leaves 64 frames of extra room:
    // 2048 frames at 48 kHz give ceil(682.67 + 64) = 747.
    const auto capacity = static_cast<AVAudioFrameCount>(
        std::ceil(double(input.frameLength()) * target.sampleRate() / input.format().sampleRate()) + 64);
    auto output = AVAudioPCMBuffer::make(target, capacity);
    if (!output) {
        onError(VoiceError::message("Audio-Puffer konnte nicht angelegt werden"));
        return;
    }
    // Hands over this tap buffer once, then says no data now, so the converter keeps its state.
    bool handedOver = false;
    // The empty deleter lends the caller's buffer to the converter without taking ownership of it.
    std::shared_ptr<const AVAudioPCMBuffer> borrowed(&input, [](const AVAudioPCMBuffer*) {});
    std::optional<AVAudioError> error;
    const auto status = converter.convert(*output, error, [&](AVAudioPacketCount, AVAudioConverterInputStatus& inputStatus) {
        if (handedOver) {
            inputStatus = AVAudioConverterInputStatus::noDataNow;
            return std::shared_ptr<const AVAudioPCMBuffer>();
        }
        handedOver = true;
        inputStatus = AVAudioConverterInputStatus::haveData;
        return borrowed;
    });
    if (error) {
        onError(*error);
        return;
    }
    const auto channel = output->floatChannelData(0);
    if (status == AVAudioConverterOutputStatus::error || !channel) {
        onError(VoiceError::message("Audio konnte nicht auf 16 kHz umgerechnet werden"));
        return;
    }
    std::vector<float> converted(output->frameLength());
    for (std::size_t frame = 0; frame < converted.size(); ++frame) converted[frame] = (*channel)[frame];
    const auto chunk = recording.append(converted);
    // Empty when the converter gave no frames yet or the buffer was finished after the check at
    // the top; the handlers then hear nothing.
    if (chunk.samples.empty()) return;
    onLevel(audioLevel(chunk.samples));
    onSamples(chunk.samples);
    // At the cap the last piece is either shortened or fits exactly and finishes the buffer, hence
    // two conditions. The accepted samples are delivered before the error.
    if (chunk.samples.size() < converted.size() || recording.isFinished()) {
        onError(VoiceError::message("Das maximale Diktat von 20 Minuten wurde erreicht"));
    }
}

}  // namespace

AudioCapture::AudioCapture(std::unique_ptr<AudioInputEngine> engine) : engine_(std::move(engine)) {}

AudioCapture::~AudioCapture() { stop(); }

bool AudioCapture::isRunning() const {
    std::lock_guard guard(lock_);
    return running_;
}

void AudioCapture::start(SamplesHandler onSamples, LevelHandler onLevel, ErrorHandler onError) {
    std::lock_guard guard(lock_);
    if (running_) throw VoiceError::message("Audioaufnahme läuft bereits");
    if (!engine_->isCaptureAuthorized()) throw VoiceError::message("Mikrofonzugriff fehlt");
    const auto inputFormat = engine_->inputFormat();
    const auto targetFormat = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16'000, 1, false);
    std::shared_ptr<AVAudioConverter> converter;
    if (inputFormat && inputFormat->sampleRate() > 0 && inputFormat->channelCount() > 0 && targetFormat) {
        converter = AVAudioConverter::make(*inputFormat, *targetFormat);
    }
    // One check covers a missing format, a rate or channel count of zero and a conversion that
    // cannot be made.
    if (!converter) throw VoiceError::message("Mikrofonformat wird nicht unterstützt");

    auto recording = std::make_shared<AudioCaptureBuffer>();
    activeBuffer_ = recording;
    engine_->installTap(tapBufferSize, *inputFormat,
                        [recording, converter, onSamples, onLevel, onError](const AVAudioPCMBuffer& buffer) {
                            process(buffer, *recording, *converter, onSamples, onLevel, onError);
                        });
    // If the engine fails to start, the tap and the buffer go again and running_ is still false,
    // so start() can be called anew.
    try {
        engine_->start();
    } catch (...) {
        engine_->removeTap();
        activeBuffer_.reset();
        throw;
    }
    running_ = true;
    // Only reports the change: the recording counts as running until stop() is called. Once the
    // buffer is finished the handler stays silent.
    engine_->setConfigurationChangeHandler([recording, onError] {
        if (!recording->isFinished()) {
            onError(VoiceError::message("Mikrofon wurde geändert. Das bisherige Diktat wird abgeschlossen."));
        }
    });
}

void AudioCapture::start(std::function<void(const std::vector<float>&, float)> onSamples,
                         std::function<void(const std::string&)> onError) {
    // The level travels with its samples in one call, so the separate level handler is left empty.
    start([onSamples](const std::vector<float>& samples) { onSamples(samples, audioLevel(samples)); },
          [](float) {}, [onError](const std::exception& error) { onError(error.what()); });
}

std::vector<float> AudioCapture::stop() {
    std::lock_guard guard(lock_);
    if (!running_) return {};
    // Finishing comes first: append() accepts nothing from here on, so a tap buffer still being
    // processed cannot add to the samples returned below.
    if (activeBuffer_) activeBuffer_->finish();
    engine_->setConfigurationChangeHandler(nullptr);
    engine_->stop();
    engine_->removeTap();
    running_ = false;
    auto samples = activeBuffer_ ? activeBuffer_->snapshot(0) : std::vector<float>{};
    activeBuffer_.reset();
    return samples;
}

}  // namespace parlanto::core
