/*
 * Recording goes through `capture_`, which owns the input engine, while `engine_` and `portAudio_`
 * point at that same engine to answer for the device. An engine handed in leaves `portAudio_`
 * null, so a refresh does nothing then.
 */
#include "Parlanto/Shell/AudioCaptureService.hpp"

#include "platform/AVFAudio/PortAudio/PortAudioInput.hpp"

namespace parlanto::app {

AudioCaptureService::AudioCaptureService() : AudioCaptureService(std::make_unique<platform::avfaudio::PortAudioInput>()) {}

// The pointers are read before the move empties `input`: members initialise in declaration order,
// so `capture_` must stay declared last.
AudioCaptureService::AudioCaptureService(std::unique_ptr<platform::avfaudio::PortAudioInput> input)
    : engine_(input.get()), portAudio_(input.get()), capture_(std::move(input)) {}

AudioCaptureService::AudioCaptureService(std::unique_ptr<platform::avfaudio::AudioInputEngine> engine)
    : engine_(engine.get()), capture_(std::move(engine)) {}

void AudioCaptureService::start(Samples onSamples, Errors onError) {
    capture_.start([onSamples = std::move(onSamples)](const std::vector<float>& chunk,
                                                      float level) { onSamples(chunk, level); },
                   std::move(onError));
}

bool AudioCaptureService::inputAvailable(bool refresh) {
    if (refresh && portAudio_ && !capture_.isRunning()) portAudio_->refreshDevices();
    return engine_->isCaptureAuthorized();
}

}  // namespace parlanto::app
