#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/Concurrency/EngineSerializer.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

class Tokenizer;

// English live transcription with the Nemotron 0.6B cache-aware streaming transducer, in chunks
// of 560, 1120 or 2240 ms: mel features behind the previous chunk's last frames, the encoder with
// its caches, then a greedy search per encoder frame (the fused decoder-and-joint model when the
// folder has one). Checks at load that the encoder really computes.
//
// Stream operations run one at a time (`EngineSerializer`); `appendAudio`, the queries and the
// callback setter take only the state lock, so audio appended while a chunk decodes is kept.
class StreamingNemotronAsrManager : public StreamingAsrManager {
public:
    using Callback = std::function<void(const std::string&)>;

    explicit StreamingNemotronAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    ~StreamingNemotronAsrManager() override;

    std::string displayName() const override;
    NemotronStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;

    void loadModels() override;
    // Through the model hub into `to` (default: the models root) + the chunk size's folder.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler = {});
    void loadModels(const std::filesystem::path& from);

    void appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) override;
    void processBufferedAudio() override;
    // Appends, then processes; always "".
    std::string process(const platform::avfaudio::AVAudioPCMBuffer& buffer);
    std::string finish() override;
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    void reset() override;
    void cleanup() override;

    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    void setPartialCallback(Callback callback);
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;
    std::int64_t processedChunks() const;

protected:
    // Opens one compiled model of the set; a test may wrap what it returns.
    virtual std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::filesystem::path& file, const platform::coreml::MLModelConfiguration& configuration) const;

private:
    // What one chunk carries into the next; replaced as a whole when a chunk succeeds.
    struct StreamState {
        std::shared_ptr<platform::coreml::MLMultiArray> cacheChannel;
        std::shared_ptr<platform::coreml::MLMultiArray> cacheTime;
        std::shared_ptr<platform::coreml::MLMultiArray> cacheLen;
        std::shared_ptr<platform::coreml::MLMultiArray> melCache;
        std::shared_ptr<platform::coreml::MLMultiArray> hState;
        std::shared_ptr<platform::coreml::MLMultiArray> cState;
        std::int32_t lastToken = 0;
    };

    void loadFromFolder(const std::filesystem::path& from);
    void resetStates();
    bool encoderProducesNonZeroOutput();
    void processWholeChunks();
    void processChunk(std::span<const float> chunk);
    std::shared_ptr<platform::coreml::MLMultiArray> prependMelCache(const platform::coreml::MLMultiArray& mel,
                                                                    const StreamState& state) const;
    std::shared_ptr<platform::coreml::MLMultiArray> extractMelCache(const platform::coreml::MLMultiArray& mel) const;
    void resetAccumulators();

    const AppLogger logger_{"NemotronStreaming"};
    const AudioConverter audioConverter_;
    const std::optional<NemotronChunkSize> requestedChunkSize_;

    platform::concurrency::EngineSerializer serializer_;
    mutable std::mutex mutex_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
    NemotronStreamingConfig config_;
    std::optional<NemotronMelExtractor> melExtractor_;
    std::shared_ptr<const platform::coreml::MLModel> encoder_;
    std::shared_ptr<const platform::coreml::MLModel> decoder_;
    std::shared_ptr<const platform::coreml::MLModel> joint_;
    std::shared_ptr<const platform::coreml::MLModel> decoderJoint_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<StreamState> state_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    Callback partialCallback_;
    std::int64_t processedChunks_ = 0;
};

}  // namespace sonavox
