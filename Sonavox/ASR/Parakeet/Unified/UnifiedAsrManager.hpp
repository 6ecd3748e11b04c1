#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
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

// Offline transcription with the Parakeet Unified 0.6B models: a whole recording in windows of
// about 15 s with 2 s overlap, each through the front end, the offline encoder and a freshly reset
// transducer decoder, merged at the seams; optional vocabulary boosting rescores the text. As a
// streaming recogniser it only buffers, and `finish` transcribes the buffer.
//
// Operations run one at a time (`EngineSerializer`); `appendAudio` and the transcript query take
// only the state lock, so audio appended while `finish` transcribes stays for the next cycle.
class UnifiedAsrManager : public StreamingAsrManager {
public:
    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    UnifiedAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision);
    ~UnifiedAsrManager() override;

    const UnifiedConfig& config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;

    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }
    void loadModels() override;
    void loadModels(const std::optional<std::filesystem::path>& to,
                    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
                    const DownloadProgressHandler& progressHandler = {});
    void loadModels(const std::filesystem::path& from);
    // Its error keeps the previous session; without a configuration the boosting session's ITN preset.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    std::string transcribe(std::span<const float> samples);
    std::string transcribe(const platform::avfaudio::AVAudioPCMBuffer& buffer);
    TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples);

    void appendAudio(const platform::avfaudio::AVAudioPCMBuffer& buffer) override;
    void processBufferedAudio() override {}
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    // Timed tokens to timings: ids without a piece skipped, each one frame long but cut at the next
    // token's start (never before its own) and at `clipDuration`.
    static std::vector<TokenTiming> tokenTimings(const std::vector<ChunkProcessor::Token>& tokens, double secondsPerFrame,
                                                 const ChunkProcessor::Vocabulary& vocabulary,
                                                 std::optional<double> clipDuration);

protected:
    // Opens one compiled model of the set; a test may wrap what it returns.
    virtual std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::filesystem::path& file, const platform::coreml::MLModelConfiguration& configuration) const;

private:
    void loadFromFolder(const std::filesystem::path& from);
    std::string transcribeSamples(std::span<const float> samples);
    std::vector<ChunkProcessor::Token> decodedTokens(std::span<const float> samples, const Tokenizer& tokenizer);
    std::vector<ChunkProcessor::Token> transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                                        std::int64_t chunkEnd);
    std::string rescoreIfConfigured(const std::string& text, const std::vector<ChunkProcessor::Token>& merged,
                                    std::span<const float> samples);
    void resetState();

    const AppLogger logger_{"UnifiedOffline"};
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;

    platform::concurrency::EngineSerializer serializer_;
    mutable std::mutex mutex_;
    platform::coreml::MLModelConfiguration mlConfiguration_;
    std::shared_ptr<const platform::coreml::MLModel> encoder_;
    std::shared_ptr<const platform::coreml::MLModel> decoder_;
    std::shared_ptr<const platform::coreml::MLModel> jointDecision_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<UnifiedMelExtractor> melExtractor_;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
};

}  // namespace sonavox
