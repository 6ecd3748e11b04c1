#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/VAD/VadConfig.hpp"
#include "Sonavox/VAD/VadError.hpp"
#include "Sonavox/VAD/VadResult.hpp"
#include "Sonavox/VAD/VadSegment.hpp"
#include "Sonavox/VAD/VadSegmentationConfig.hpp"
#include "Sonavox/VAD/VadStreamResult.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}

namespace sonavox {

// Voice activity detection with the Silero model, one step per 4,096-sample chunk of 16 kHz mono
// audio. The manager holds no stream state: callers carry a VadState or VadStreamState from chunk
// to chunk, so one manager serves several streams. Every operation may be called from any thread,
// and steps of several threads run side by side, each with its own model inputs.
class VadManager {
public:
    static constexpr std::int64_t chunkSize = 4096;
    static constexpr int sampleRate = 16000;

    VadManager(VadConfig config, std::shared_ptr<const platform::coreml::MLModel> vadModel);
    // A manager without a model, whatever the flag: models come with the other constructors.
    VadManager(bool skipModelLoading, VadConfig config);
    // Finds the Silero model in the model cache below the application-support folder's
    // "Sonavox", downloading it when needed, and loads it with the configuration's compute
    // units. The model hub's errors pass unchanged.
    VadManager(VadConfig config, DownloadProgressHandler progressHandler);
    // The same with `modelDirectory` in place of the application-support folder's "Sonavox".
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory, DownloadProgressHandler progressHandler);

    bool isAvailable() const { return vadModel_ != nullptr; }
    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }

    // One model step. The chunk is cut or padded (with its last sample) to 4,096 samples.
    VadResult processChunk(std::span<const float> chunk, const VadState& inputState = VadState::initial());

    // One result per 4,096-sample chunk, from the initial state; the last chunk may be shorter.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    std::vector<VadResult> process(std::span<const float> samples) { return processAudioSamples(samples); }
    // The audio converted to 16 kHz mono first; the converter's errors pass unchanged, before any model call.
    std::vector<VadResult> process(const std::filesystem::path& url);
    std::vector<VadResult> process(const platform::avfaudio::AVAudioPCMBuffer& buffer);

    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    // One model step and the speech start or end it completes. On failure the caller keeps its state.
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config, bool returnSeconds, int timeResolution);

    // Speech segments of a whole recording, in time order.
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config);
    // Speech segments from the per-chunk results of a recording of `totalSamples` samples.
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config) const;
    // The samples of each speech segment.
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                       const VadSegmentationConfig& config);

private:
    struct SampleRange {
        std::int64_t start;
        std::int64_t end;
    };

    struct ModelOutput {
        float probability;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    VadManager(VadConfig config, const std::optional<std::filesystem::path>& baseDirectory,
               const DownloadProgressHandler& progressHandler, std::chrono::steady_clock::time_point start);
    std::shared_ptr<const platform::coreml::MLModel> loadUnifiedModel(
        const std::optional<std::filesystem::path>& baseDirectory, const DownloadProgressHandler& progressHandler) const;

    // The step's own audio input: the state's context, then the chunk cut or padded with its last
    // sample to chunkSize samples.
    static std::shared_ptr<platform::coreml::MLMultiArray> modelAudioInput(std::span<const float> chunk,
                                                                           const VadState& inputState);
    ModelOutput processUnifiedModel(const std::shared_ptr<platform::coreml::MLMultiArray>& audioInput,
                                    const VadState& inputState, const platform::coreml::MLModel& model);
    ModelOutput predict(const std::shared_ptr<platform::coreml::MLMultiArray>& audioInput,
                        const VadState& inputState, const platform::coreml::MLModel& model);
    // The speech threshold of a streaming or segmentation run.
    float speechThreshold(const VadSegmentationConfig& config) const;
    std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                      std::int64_t audioLengthSamples, float threshold,
                                                      const VadSegmentationConfig& config) const;

    AppLogger logger_{"VadManager"};
    const VadConfig config_;
    const AudioConverter audioConverter_;
    const std::shared_ptr<const platform::coreml::MLModel> vadModel_;
};

}  // namespace sonavox
