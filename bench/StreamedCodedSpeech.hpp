#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TimedModel.hpp"

// The streaming engines' benchmarks: coded speech in live-sized buffers, engines whose models are
// timed, and the wall time of a stream outside the models' computations.
namespace streamedcodedspeech {

using Buffers = std::vector<std::shared_ptr<const platform::avfaudio::AVAudioPCMBuffer>>;

// `seconds` of ordinal tokens one to three frames apart; `ids()` is what a stream of it must read.
inline testsupport::CodedSpeech speech(double seconds) {
    testsupport::CodedSpeech speech;
    speech.quiet(2);
    for (int id = 0; speech.frameCount() < seconds * 12.5 - 8; ++id) speech.ordinalToken(id % 1000).quiet(1 + id % 3);
    speech.quiet(static_cast<int>(seconds * 12.5) - speech.frameCount());
    return speech;
}

// The speech of `seconds` as 16 kHz mono buffers of 20 ms.
inline Buffers buffers(double seconds) {
    const auto samples = speech(seconds).samples();
    Buffers buffers;
    for (std::size_t start = 0; start < samples.size(); start += 320) {
        buffers.push_back(testsupport::floatPCMBuffer(
            std::span(samples).subspan(start, std::min<std::size_t>(320, samples.size() - start)), 1, 16000, false));
    }
    return buffers;
}

// An engine whose models are timed where they compute.
template <typename Engine>
class Timed : public Engine {
public:
    using Engine::Engine;

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(const std::filesystem::path& file,
                                                               const platform::coreml::MLModelConfiguration&) const override {
        return testsupport::timedModel(file);
    }
};

// Streams the buffers into the engine as they would come, processing after each, then finishes;
// returns the seconds spent outside the timed models. The model counters start from zero.
template <typename Engine>
double overheadSeconds(Engine& engine, const Buffers& buffers) {
    testsupport::modelNanoseconds = 0;
    testsupport::predictionCount = 0;
    const auto started = std::chrono::steady_clock::now();
    for (const auto& buffer : buffers) {
        engine.appendAudio(*buffer);
        engine.processBufferedAudio();
    }
    engine.finish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() -
           static_cast<double>(testsupport::modelNanoseconds.load()) * 1e-9;
}

}  // namespace streamedcodedspeech
