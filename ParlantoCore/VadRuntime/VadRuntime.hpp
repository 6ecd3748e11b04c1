#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

#include "ParlantoCore/VadRuntime/SpeechActivityDetecting.hpp"

namespace sonavox {
class VadManager;
}

namespace parlanto::core {

// The Silero voice activity detector for the dictation pipeline: loaded once, then asked for each
// 4,096-sample chunk (256 ms) whether a stretch of speech just ended. Keeps no per-recording
// state. Safe to call from several threads.
class VadRuntime {
public:
    static constexpr std::size_t chunkSize = 4'096;

    // `modelDirectory` is the compiled detector model; `minSilenceDuration` the seconds of silence
    // that end speech.
    VadRuntime(std::filesystem::path modelDirectory, double minSilenceDuration);
    ~VadRuntime();

    // Loads and warms up the detector once; a failed load is tried again by the next call.
    void prepare(std::stop_token stop);
    // Throws `VoiceError` before `prepare` succeeded or for a chunk of any other length than 4,096.
    SpeechActivityResult detect(std::span<const float> samples, const SpeechActivityState& state, std::stop_token stop);

private:
    std::shared_ptr<sonavox::VadManager> currentManager();

    const std::filesystem::path modelDirectory_;
    const double minSilenceDuration_;
    std::mutex mutex_;
    std::shared_ptr<sonavox::VadManager> manager_;
};

}  // namespace parlanto::core
