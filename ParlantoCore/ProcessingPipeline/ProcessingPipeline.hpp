#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/DictionaryEntry.hpp"
#include "ParlantoCore/Contracts/SampleRange.hpp"
#include "ParlantoCore/Contracts/SpeechTranscribing.hpp"
#include "ParlantoCore/Contracts/TextFormatting.hpp"
#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"
#include "ParlantoCore/Dictionary/StreamingDictionaryMatcher.hpp"
#include "ParlantoCore/SeamWords/SeamWords.hpp"
#include "ParlantoCore/VadRuntime/SpeechActivityDetecting.hpp"
#include "platform/Concurrency/Task.hpp"

namespace parlanto::core {

// One dictation at a time: takes the microphone's 16 kHz samples, cuts them into overlapping
// windows at pauses (or by length), transcribes the windows one after another in the background
// and stitches their seams into the running raw text, which passes the streaming dictionary.
// All state is guarded by one lock that is never held while the recogniser, the voice activity
// detector or a wait runs; background loops carry the session's generation and write nothing
// once it changed. Safe to call from any thread.
class ProcessingPipeline {
public:
    struct Job {
        int index = 0;
        // The samples decoded.
        SampleRange audio;
        // The samples whose words this window contributes.
        SampleRange commit;
        // Cut with overlap: its seam words need timings.
        bool overlap = false;
        bool operator==(const Job&) const = default;
    };
    struct FormatJob {
        std::string text;
        bool skip = false;
        std::size_t sampleEnd = 0;
    };

    using SegmentObserver = std::function<void(SampleRange commit, const TranscriptSegment& segment)>;

    // `coreSamples` at least 16,000, `overlapSamples` at least 0, core + 2 × overlap at most 240,000,
    // `checkpointMinimumSamples` above 240,000 and `checkpointIntervalSamples` at least 1; throws
    // `std::invalid_argument` otherwise. `activity` is the voice activity detector (segmentation
    // by energy without one).
    ProcessingPipeline(std::shared_ptr<SpeechTranscribing> speech, std::shared_ptr<TextFormatting> formatter,
                       std::size_t coreSamples, std::size_t overlapSamples, SegmentObserver observeSegment,
                       std::size_t checkpointMinimumSamples, std::size_t checkpointIntervalSamples);
    ~ProcessingPipeline();

    // Begins a session: drops any old one, prepares the recogniser and (unless the style is
    // `original`) the formatter. A formatter that fails to prepare leaves the text unformatted.
    void start(const platform::foundation::UUID& sessionID, TextStyle style, const std::vector<DictionaryEntry>& dictionary,
               std::stop_token stop = {});
    // Adds audio in capture order; throws `VoiceError` without an accepting session, beyond 20
    // minutes, or for a chunk with a sample that is not finite (the chunk is dropped whole).
    void append(std::span<const float> samples);
    // Drops the running session; its background work writes nothing back.
    void cancel();
    // Cancels only when `sessionID` is the running session.
    void cancel(const platform::foundation::UUID& sessionID);
    // Seconds of received audio not yet transcribed.
    double backlogSeconds();

    // Waits until the background loops of the running session have caught up (for tests and the
    // end of a dictation).
    void waitForIdle();
    // What the session has so far.
    std::vector<Job> jobs();
    std::vector<std::string> raw();
    std::vector<FormatJob> formats();
    bool hasFailure();
    bool fallback();
    // Ends the session after a background failure: a partial result when some text was
    // recognised (through the dictionary, flagged as fallback when formatting was asked for),
    // otherwise the error itself. Throws `CancellationError` when the session was replaced.
    [[noreturn]] void throwFailure(std::exception_ptr error, const platform::foundation::UUID& id,
                                   const platform::foundation::UUID& token);
    platform::foundation::UUID generation();

private:
    using Token = platform::foundation::UUID;

    void cancelLocked();
    bool isCurrent(const Token& token) const;
    void enqueueAudio(std::size_t commitEnd, std::size_t decodeEnd, bool overlap);
    void launchSegmenter();
    void drainSegmenter(Token token, std::stop_token stop);
    void segmentAvailable(bool final);
    void launchASR();
    void drainASR(Token token, platform::foundation::UUID id, std::stop_token stop);
    void recordFailure(const Token& token, std::exception_ptr error);

    const std::shared_ptr<SpeechTranscribing> speech_;
    const std::shared_ptr<TextFormatting> formatter_;
    const std::shared_ptr<SpeechActivityDetecting> activity_;
    const SegmentObserver observeSegment_;
    const std::size_t coreSamples_;
    const std::size_t overlapSamples_;
    const std::size_t checkpointMinimumSamples_;
    const std::size_t checkpointIntervalSamples_;

    std::mutex mutex_;
    std::optional<platform::foundation::UUID> sessionID_;
    Token generation_;
    TextStyle style_ = TextStyle::original;
    std::vector<float> samples_;
    std::vector<Job> jobs_;
    std::vector<FormatJob> formats_;
    std::optional<platform::concurrency::Task<void>> asrTask_;
    std::optional<platform::concurrency::Task<void>> segmentTask_;
    // Every task this pipeline started, so that it can wait for them before it goes.
    std::vector<platform::concurrency::Task<void>> tasks_;
    SpeechActivityState activityState_;
    StreamingDictionaryMatcher matcher_{{}};
    DictionaryMatcher dictionary_{{}};
    std::vector<std::string> raw_;
    bool fallback_ = false;
    bool formatterReady_ = false;
    std::exception_ptr failure_;
    int nextIndex_ = 0;
    std::size_t committedSamples_ = 0;
    std::size_t processedSamples_ = 0;
    std::vector<SeamWord> previousWindow_;
    std::size_t scannedSamples_ = 0;
    std::size_t quietSamples_ = 0;
    bool heardSpeech_ = false;
    int naturalPauseCount_ = 0;
    bool forcedWindowUsed_ = false;
    bool accepting_ = false;
};

}  // namespace parlanto::core
