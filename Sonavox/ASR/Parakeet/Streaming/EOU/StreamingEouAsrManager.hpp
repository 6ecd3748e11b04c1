#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrEouProvider.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrRawTokenProvider.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrTokenTimestampProvider.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/Concurrency/EngineSerializer.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
class MLMultiArray;
}  // namespace platform::coreml

namespace sonavox {

class Tokenizer;

// Live transcription with the Parakeet end-of-utterance models: overlapping windows of one
// `StreamingChunkSize` through a cache-aware encoder and a transducer decoder whose vocabulary
// holds an end-of-utterance token. Keeps the transcript, token times and raw pieces, reports the
// partial transcript after each window with tokens, and confirms an end of utterance once the
// model's token has been followed by `eouDebounceMs` of stream time without tokens.
//
// Stream operations run one at a time (`EngineSerializer`); `appendAudio`, the queries and the
// callback setters take only the state lock. Callbacks run on the operation's thread.
class StreamingEouAsrManager : public StreamingAsrManager,
                               public StreamingAsrTokenTimestampProvider,
                               public StreamingAsrRawTokenProvider,
                               public StreamingAsrEouProvider {
public:
    using Callback = std::function<void(const std::string&)>;

    explicit StreamingEouAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
        StreamingChunkSize chunkSize = StreamingChunkSize::ms160, std::int64_t eouDebounceMs = 1280,
        bool debugFeatures = false);
    ~StreamingEouAsrManager() override;

    std::string displayName() const override;
    void loadModels() override;
    // The variant's files in `to` (default: the models root + "parakeet-eou-streaming") +
    // its repository folder, downloaded when missing, then loaded.
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler = {});
    void loadModels(const std::filesystem::path& from);

    void appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) override;
    void processBufferedAudio() override;
    // Appends, then processes; always "" (the text comes through the callback and the queries).
    std::string process(const platform::avfaudio::AVAudioPCMBuffer& buffer);
    // Appends seconds × 16000 zero samples; std::invalid_argument for a negative or non-finite
    // duration.
    void injectSilence(double seconds);
    std::string finish() override;
    void reset() override;
    void cleanup() override;

    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    void setPartialCallback(Callback callback);
    void setEouCallback(Callback callback);
    std::string getPartialTranscript() const override;
    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;

    bool eouDetected() const;
    std::int64_t eouDebounceMs() const;
    // Counts from the next window on.
    void setEouDebounceMs(std::int64_t milliseconds);
    StreamingChunkSize chunkSize() const { return chunkSize_; }
    platform::coreml::MLModelConfiguration configuration() const;
    bool debugFeatures() const { return debugFeatures_; }
    std::int64_t processedChunks() const;
    // Replaces `file` in one step with {"mel_features": [...], "count": floats} as indented JSON;
    // a failure throws `std::filesystem::filesystem_error` and leaves it as it was.
    void saveDebugFeatures(const std::filesystem::path& file) const;

    // (baseFrame + f) × frameDurationMs for each frame f.
    static std::vector<std::int64_t> computeTokenTimestampsMs(std::int64_t baseFrame,
                                                              const std::vector<std::int64_t>& tokenFrames,
                                                              std::int64_t frameDurationMs);

protected:
    // Opens one compiled model of the set; a test may wrap what it returns.
    virtual std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::filesystem::path& file, const platform::coreml::MLModelConfiguration& configuration) const;

private:
    struct Caches {
        std::shared_ptr<platform::coreml::MLMultiArray> preCache;
        std::shared_ptr<platform::coreml::MLMultiArray> channel;
        std::shared_ptr<platform::coreml::MLMultiArray> time;
        std::shared_ptr<platform::coreml::MLMultiArray> length;
    };

    void loadFromFolder(const std::filesystem::path& from);
    void resetCaches();
    void resetState();
    // Every complete window pending, each removed after it succeeded.
    void processWindows();
    void processChunkAndDecode(std::span<const float> window);
    void debounce(bool emittedTokens, bool eouThisWindow);

    const AppLogger logger_{"StreamingEOU"};
    const AudioConverter audioConverter_;
    const StreamingChunkSize chunkSize_;
    const bool debugFeatures_;
    AudioMelSpectrogram melProcessor_;

    platform::concurrency::EngineSerializer serializer_;
    mutable std::mutex mutex_;
    platform::coreml::MLModelConfiguration configuration_;
    std::shared_ptr<const platform::coreml::MLModel> streamingEncoder_;
    std::shared_ptr<const platform::coreml::MLModel> decoder_;
    std::shared_ptr<const platform::coreml::MLModel> joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<Caches> caches_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    Callback eouCallback_;
    Callback partialCallback_;
    std::int64_t eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    std::int64_t processedChunks_ = 0;
    std::vector<float> debugFeatureBuffer_;
};

}  // namespace sonavox
