/*
 * Stands in for a microphone: a player thread cuts the stored samples into buffers and hands each
 * to the installed tap. The mutex guards the tap, the configuration handler and the start time,
 * which callers and the player share. A tap has to be installed before the start, since its buffer
 * size is the player's step through the samples, and the format has to be available. Each start
 * plays the samples from the beginning again, or from the point the voice has reached.
 */
#include "tests/support/PlayedAudioInput.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "platform/Concurrency/UptimeClock.hpp"

namespace testsupport {

using namespace platform::avfaudio;

std::optional<AVAudioFormat> PlayedAudioInput::inputFormat() {
    if (!formatAvailable) return std::nullopt;
    return AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, sampleRate_, channels_, true);
}

void PlayedAudioInput::installTap(AVAudioFrameCount bufferSize, const AVAudioFormat&, TapBlock block) {
    std::lock_guard lock(mutex_);
    bufferSize_ = bufferSize;
    tap_ = std::move(block);
}

void PlayedAudioInput::removeTap() {
    std::lock_guard lock(mutex_);
    tap_ = nullptr;
}

bool PlayedAudioInput::tapInstalled() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(tap_);
}

void PlayedAudioInput::start() {
    if (startFails) throw std::runtime_error("Das Eingabegerät lässt sich nicht starten.");
    const double startedAt = platform::concurrency::UptimeClock::system().now();
    {
        std::lock_guard lock(mutex_);
        startedAt_ = startedAt;
    }
    player_ = std::jthread([this, startedAt](std::stop_token stop) {
        const auto format = *inputFormat();
        const std::size_t frames = samples_.size() / channels_;
        std::size_t first = 0;
        if (spokenFrom_) {
            // A voice from uptime 10.0 and a start at 10.5 lose 24,000 frames at 48 kHz; a start
            // before the voice loses none.
            const double missed = std::max(0.0, startedAt - *spokenFrom_) * sampleRate_;
            first = std::min(frames, static_cast<std::size_t>(std::ceil(missed)));
        }
        for (std::size_t at = first; at < frames && !stop.stop_requested(); at += bufferSize_) {
            const auto length = static_cast<AVAudioFrameCount>(std::min<std::size_t>(bufferSize_, frames - at));
            if (spokenFrom_) {
                // The uptime at which the buffer's last frame has been spoken. The wait for it
                // sleeps at most 5 ms at a time, so that a stop is noticed soon.
                const double said = *spokenFrom_ + static_cast<double>(at + length) / sampleRate_;
                auto& clock = platform::concurrency::UptimeClock::system();
                for (double now = clock.now(); now < said && !stop.stop_requested(); now = clock.now()) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(said - now, 0.005)));
                }
            }
            auto buffer = AVAudioPCMBuffer::make(format, bufferSize_);
            buffer->setFrameLength(length);
            std::copy_n(samples_.begin() + at * channels_, length * channels_,
                        reinterpret_cast<float*>(buffer->mutableAudioBufferList()[0].data()));
            std::lock_guard lock(mutex_);
            // Called with the mutex held, so once removeTap returns no call is running; the tap
            // itself must not call methods that lock it.
            if (tap_) tap_(*buffer);
        }
    });
}

std::optional<double> PlayedAudioInput::startedAt() const {
    std::lock_guard lock(mutex_);
    return startedAt_;
}

// Assigning an empty jthread requests the stop and joins the old thread, so no buffer arrives
// afterwards.
void PlayedAudioInput::stop() { player_ = {}; }

void PlayedAudioInput::waitUntilPlayed() {
    if (player_.joinable()) player_.join();
}

void PlayedAudioInput::setConfigurationChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    configurationChanged_ = std::move(handler);
}

void PlayedAudioInput::changeConfiguration() {
    // Copied under the lock but called outside it, so that the handler can install or remove a
    // tap.
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = configurationChanged_;
    }
    if (handler) handler();
}

}  // namespace testsupport
