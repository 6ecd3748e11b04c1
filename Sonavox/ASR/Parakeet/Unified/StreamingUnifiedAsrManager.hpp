#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Sonavox/ASR/Parakeet/WordTiming.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/Concurrency/EngineSerializer.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

namespace platform::coreml {
class MLModel;
}

namespace sonavox {

class Tokenizer;
class VocabularyBoostingSession;
struct CtcModels;
struct CustomVocabularyContext;

// Live transcription with the Parakeet Unified streaming encoders (left context, chunk and
// look-ahead windows planned by `UnifiedStreamingWindower`): each window decodes only the frames
// no earlier window decoded, with the decoder state carried over. With a custom vocabulary the
// text is committed in segments of at least 15 s, each rescored against the vocabulary.
//
// Operations run one at a time (`EngineSerializer`); `appendAudio`, the transcript and the timing
// queries take only the state lock, so audio appended during a window is kept. A window that fails
// is not retried: the windower has moved past it.
class StreamingUnifiedAsrManager : public StreamingAsrManager {
public:
    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;

    StreamingUnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration, UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision);
    ~StreamingUnifiedAsrManager() override;

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;

    std::string displayName() const override;
    void loadModels() override;
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler = {});
    void loadModels(const std::filesystem::path& from);
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    void appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) override;
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;
    // The timings made since the last call; the list is emptied.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();
    std::int64_t processedChunks() const;

protected:
    // Opens one compiled model of the set; a test may wrap what it returns.
    virtual std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::filesystem::path& file, const platform::coreml::MLModelConfiguration& configuration) const;

private:
    void loadFromFolder(const std::filesystem::path& from);
    void run(bool isFinal);
    void windowStep(const UnifiedStreamingWindower::WindowPlan& plan);
    void trim();
    void maybeRescoreSegment(bool force);
    // Under the state lock.
    std::string currentTranscript() const;
    void resetState();

    const AppLogger logger_{"UnifiedStreaming"};
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;

    platform::concurrency::EngineSerializer serializer_;
    mutable std::mutex mutex_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
    std::shared_ptr<const platform::coreml::MLModel> encoder_;
    std::shared_ptr<const platform::coreml::MLModel> decoder_;
    std::shared_ptr<const platform::coreml::MLModel> jointDecision_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
};

}  // namespace sonavox
