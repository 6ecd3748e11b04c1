#include "Parlanto/Shell/AudioCaptureService.hpp"

#include "platform/AVFAudio/PortAudio/PortAudioInput.hpp"

namespace parlanto::app {

AudioCaptureService::AudioCaptureService() : capture_(std::make_unique<platform::avfaudio::PortAudioInput>()) {}

void AudioCaptureService::start(Samples onSamples, Errors onError) {
    capture_.start([onSamples = std::move(onSamples)](const std::vector<float>& chunk,
                                                      float level) { onSamples(chunk, level); },
                   std::move(onError));
}

}  // namespace parlanto::app
