#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioSource.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "platform/Concurrency/AsyncStream.hpp"
#include "platform/Concurrency/EngineSerializer.hpp"

namespace platform::avfaudio {
class AVAudioPCMBuffer;
}

namespace sonavox {

class AsrManager;
class AsrModels;
struct CtcModels;
struct CustomVocabularyContext;
class VocabularyBoostingSession;

// Transcribes one live stream with the offline Parakeet recogniser in overlapping windows of at
// most 15 s (left context, centre chunk, right context), carrying the decoder state and the
// token history from window to window. Every decoded window gives an update; its text becomes
// confirmed or stays volatile. Optional vocabulary boosting rescores each window.
//
// A recogniser thread reads the input queue that `streamAudio` fills from any thread. Window
// work, `reset`, `finish`, `loadModels`, `startStreaming`, `cleanup` and
// `configureVocabularyBoosting` run one at a time (an `EngineSerializer`), so a reset waits for
// the window in flight; `cancel` never waits. The manager takes one stream in its life.
class SlidingWindowAsrManager {
public:
    using AudioBuffer = std::shared_ptr<const platform::avfaudio::AVAudioPCMBuffer>;
    using Updates = platform::concurrency::AsyncStream<SlidingWindowTranscriptionUpdate>;

    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::default_());
    // Cancels the stream and waits for the recogniser thread.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    const SlidingWindowAsrConfig& config() const { return config_; }
    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    std::int64_t processedChunks() const;
    std::int64_t failedWindowCount() const;
    // Samples of the stream's audio the manager holds now.
    std::int64_t bufferedSamples() const;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting() const;
    void setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session);

    // Builds a session for later windows; its error leaves the current one in place.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config = std::nullopt);
    // Downloads (when needed) and loads the v3 int8 set, then installs it.
    void loadModels(const std::optional<std::filesystem::path>& directory,
                    const DownloadProgressHandler& progressHandler = {});
    // A new recogniser over `models`.
    void loadModels(const AsrModels& models);

    // `invalidConfiguration` for a configuration that does not validate, `ASRError::notInitialized`
    // without models, `streamAlreadyExists` while the recogniser thread of a stream still runs.
    void startStreaming(AudioSource source = AudioSource::microphone);
    // Queues the buffer and returns at once; dropped after `finish` or `cancel`.
    void streamAudio(AudioBuffer buffer);
    // A new sequence that receives every later update; the earlier one ends.
    Updates transcriptionUpdates();
    // Closes the input, waits for the remaining windows and returns the final text.
    std::string finish();
    void reset();
    // Closes the input, stops the recogniser and ends the update sequence, without waiting.
    void cancel();
    void cleanup();

    // Global encoder frames of window frames, for a window starting at `windowStartSample`.
    static std::vector<std::int64_t> applyGlobalFrameOffset(const std::vector<std::int64_t>& frames,
                                                            std::int64_t windowStartSample);
    static std::string appendingVolatile(const std::string& current, const std::string& addition);
    // The window's last word as the transcript holds it: a replacement applied to it, else the
    // rendered text's last word.
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                       const std::vector<VocabularyRescorer::RescoringResult>& replacements);

private:
    using InputQueue = std::pair<platform::concurrency::AsyncStream<AudioBuffer>,
                                 platform::concurrency::AsyncStream<AudioBuffer>::Continuation>;

    SlidingWindowAsrManager(SlidingWindowAsrConfig config, InputQueue input);
    void run(std::stop_token stop);
    void appendSamplesAndProcess(std::vector<float> samples, std::stop_token stop);
    void flushRemaining(std::stop_token stop);
    // Keeps the buffer from one chunk before the next window's left context.
    void trimBuffer();
    void processWindow(std::span<const float> samples, std::int64_t windowStartSample, bool isLastChunk,
                       std::stop_token stop);
    void updateTranscriptionState(const std::string& text, float confidence, bool shouldConfirm, double received);
    void takeBack(std::int64_t droppedCount, const AsrManager& engine);
    void attemptErrorRecovery(const std::exception_ptr& error);
    void resetDecoderForRecovery();
    // Seconds of audio received so far; under the state lock.
    double receivedSeconds() const;
    std::int64_t decoderLayers() const;

    const AppLogger logger_{"SlidingWindowASR"};
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const std::int64_t chunkSamples_;
    const std::int64_t leftSamples_;
    const std::int64_t rightSamples_;

    platform::concurrency::EngineSerializer serializer_;
    mutable std::mutex mutex_;
    platform::concurrency::AsyncStream<AudioBuffer> input_;
    platform::concurrency::AsyncStream<AudioBuffer>::Continuation inputBuilder_;
    std::optional<Updates::Continuation> updateContinuation_;
    std::shared_ptr<AsrManager> asrManager_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::vector<std::int64_t> accumulatedTokens_;
    std::vector<std::int64_t> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<VocabularyBoostingSession> vocabularyBoosting_;

    // The recogniser thread (guarded by `taskMutex_`), whether it still runs, and the error that
    // ended it (read after joining it).
    std::mutex taskMutex_;
    std::jthread task_;
    std::atomic<bool> taskRunning_ = false;
    std::exception_ptr taskError_;
};

}  // namespace sonavox
