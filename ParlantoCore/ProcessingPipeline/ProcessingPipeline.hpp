#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/DictationResult.hpp"
#include "ParlantoCore/Contracts/DictionaryEntry.hpp"
#include "ParlantoCore/Contracts/SampleRange.hpp"
#include "ParlantoCore/Contracts/SpeechTranscribing.hpp"
#include "ParlantoCore/Contracts/TextFormatting.hpp"
#include "ParlantoCore/Contracts/TextTarget.hpp"
#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"
#include "ParlantoCore/Dictionary/StreamingDictionaryMatcher.hpp"
#include "ParlantoCore/FormattingRevision/FormattingRevision.hpp"
#include "ParlantoCore/SeamWords/SeamWords.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechSessionReconciling.hpp"
#include "ParlantoCore/VadRuntime/SpeechActivityDetecting.hpp"
#include "platform/Concurrency/OneShotContinuation.hpp"
#include "platform/Concurrency/Sleeper.hpp"
#include "platform/Concurrency/Task.hpp"

namespace parlanto::core {

// One dictation at a time: takes the microphone's 16 kHz samples, cuts them into overlapping
// windows at pauses (or by length), transcribes the windows one after another in the background
// and stitches their seams into the running raw text, which passes the streaming dictionary and is
// formatted behind transcription. Long dictations are decoded whole again while the user speaks
// (checkpoints) and at the end, where only the stretches whose words changed are formatted again.
// All state is guarded by one lock that is never held while the recogniser, the voice activity
// detector, the formatter or a wait runs; background work carries the tokens it started with and
// writes nothing once one of them changed. Safe to call from any thread.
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
        // The quiet of the pause the window was cut at, empty for a window cut by length or at the
        // end: the window decodes on past the pause, until it can decide the words before it.
        SampleRange quiet;
        bool operator==(const Job&) const = default;
    };
    struct FormatJob {
        std::string text;
        // Appended unformatted: the formatter was not ready or too many jobs were waiting.
        bool skip = false;
        // How far the recording had been transcribed when the job was queued.
        std::size_t sampleEnd = 0;
        // Closing marks of the last word formatted before: they go onto it unformatted.
        bool closesWord = false;
    };
    // A formatted piece of the dictation with the sample position its input reaches.
    struct CachedFormat {
        FormattingRevision::Cache value;
        std::size_t sampleEnd = 0;
    };
    // A whole decode of the first `sampleEnd` samples, formatted.
    struct Checkpoint {
        std::size_t sampleEnd = 0;
        TranscriptSegment transcript;
        FormattingRevision::Cache cache;
    };

    using SegmentObserver = std::function<void(SampleRange commit, const TranscriptSegment& segment)>;
    using CheckpointObserver = std::function<void(std::size_t sampleEnd, bool success)>;

    // `coreSamples` at least 16,000, `overlapSamples` at least 0, core + 2 × overlap at most 240,000,
    // `checkpointMinimumSamples` above 240,000 and `checkpointIntervalSamples` at least 1; throws
    // `std::invalid_argument` otherwise. A recogniser that also detects speech activity cuts windows
    // at the ends of speech (by energy otherwise); one that also reconciles whole recordings gets
    // checkpoints and the final decode. `sleeper` times the bound of the formatting after release.
    ProcessingPipeline(std::shared_ptr<SpeechTranscribing> speech, std::shared_ptr<TextFormatting> formatter,
                       std::size_t coreSamples, std::size_t overlapSamples, SegmentObserver observeSegment,
                       std::size_t checkpointMinimumSamples, std::size_t checkpointIntervalSamples,
                       CheckpointObserver observeCheckpoint = nullptr,
                       platform::concurrency::Sleeper& sleeper = platform::concurrency::Sleeper::system());
    ~ProcessingPipeline();

    // Begins a session: drops any old one, prepares the recogniser and (unless the style is
    // `original`) the formatter. A formatter that fails to prepare leaves the text unformatted.
    // Formatting is checked for what `target` takes.
    void start(const platform::foundation::UUID& sessionID, TextStyle style, const std::vector<DictionaryEntry>& dictionary,
               std::stop_token stop = {}, TextTarget target = TextTarget::textField);
    // Adds audio in capture order; throws `VoiceError` without an accepting session, beyond 20
    // minutes, or for a chunk with a sample that is not finite (the chunk is dropped whole).
    void append(std::span<const float> samples);
    // Drops the running session; its background work writes nothing back.
    void cancel();
    // Cancels only when `sessionID` is the running session.
    void cancel(const platform::foundation::UUID& sessionID);
    // Ends the dictation: the pending audio is cut and transcribed, formatting catches up, a
    // recording over 15 s is decoded whole once more and only its changed stretches are formatted
    // again. Formatting gets 8 s from the call in all; what it has not formatted by then goes in as
    // recognised. Throws `VoiceError` without an accepting session, `CancellationError` when the
    // session was replaced or `stop` requested, and `PartialDictationError` (or the failure itself,
    // when nothing was recognised) after a failure.
    DictationResult finish(std::stop_token stop = {});
    // The user wants the unformatted text: every formatting of this session is dropped.
    void requestOriginal();
    // Seconds of received audio not yet transcribed.
    double backlogSeconds();
    // A whole recording in one call, with `vocabulary` as dictionary phrases; `progress` receives
    // the share of the recording transcribed.
    DictationResult process(std::span<const float> samples, const platform::foundation::UUID& sessionID, TextStyle style,
                            const std::vector<std::string>& vocabulary, std::function<void(double)> progress,
                            std::stop_token stop = {});

    // The whole decode `decoded` with what it lost of the window texts `windows` put back: the words
    // it has no word in place of (a mark is none) and the marks it has nothing in place of, and the
    // words of which it heard only the start or the letters in more words. A decode word stands for
    // one window word. With `windowWords` and `decodedWords`, the words of both texts with their
    // times, a word is judged by its time as well as its spelling: equal words over other audio are
    // other copies, and a window word the decode has a word over is not lost. Without them, a word
    // two windows both wrote alike at their seam counts once.
    static std::string wholeDecodeKeepingWindowWords(const std::vector<std::string>& windows, const std::string& decoded,
                                                     const std::vector<TranscriptWord>& windowWords = {},
                                                     const std::vector<TranscriptWord>& decodedWords = {});

    // Waits until the background loops of the running session have caught up (for tests and the
    // end of a dictation).
    void waitForIdle();
    // Ends the session after a background failure: a partial result when some text was
    // recognised (through the dictionary, flagged as fallback when formatting was asked for),
    // otherwise the error itself. Throws `CancellationError` when the session was replaced.
    [[noreturn]] void throwFailure(std::exception_ptr error, const platform::foundation::UUID& id,
                                   const platform::foundation::UUID& token);

private:
    // Reads what the session holds, for tests and benchmarks.
    friend class ProcessingPipelineInspector;

    using Token = platform::foundation::UUID;

    // The samples received so far, read in place: they stay where they are while later ones are
    // appended behind them, and after the session has let them go.
    class Recording {
    public:
        Recording(std::shared_ptr<const std::vector<float>> samples, std::size_t count)
            : samples_(std::move(samples)), data_(samples_->data()), count_(count) {}
        operator std::span<const float>() const { return {data_, count_}; }

    private:
        std::shared_ptr<const std::vector<float>> samples_;
        const float* data_;
        std::size_t count_;
    };
    Recording recordingSoFar() const { return Recording(samples_, samples_->size()); }

    void cancelLocked();
    bool isCurrent(const Token& token) const;
    void enqueueAudio(std::size_t commitEnd, std::size_t decodeEnd, bool overlap, SampleRange quiet = {});
    // Cuts a window at a pause that ends at `end`.
    void enqueuePause(std::size_t end);
    // Whether the audio `job` decodes has come, or the recording ended before it.
    bool decodable(const Job& job) const;
    // Where `job`, the next window to decode, starts and ends its audio, at most the model's window.
    void planAudio(Job& job);
    void launchSegmenter();
    void drainSegmenter(Token token, std::stop_token stop);
    void segmentAvailable(bool final);
    void launchASR();
    void drainASR(Token token, platform::foundation::UUID id, std::stop_token stop);
    // Appends a window's stitched text, and its timed `words`, to `raw_` and passes it on to the
    // dictionary matcher.
    void writeStitched(const std::string& text, const std::vector<TranscriptWord>& words);
    // Writes closing marks onto the last written word, without a space.
    void writeClosingMarks(const std::string& marks);
    void recordFailure(const Token& token, std::exception_ptr error);
    void requireCurrent(const Token& token, const std::stop_token& stop) const;
    // The non-empty window texts joined with single spaces.
    std::string joinedRaw() const;

    void enqueueFormat(const std::string& text, bool closesWord = false);
    void launchFormatter();
    void drainFormatter(Token token, Token formatterToken, std::stop_token stop);
    void discardFormatting();
    std::vector<FormattingRevision::Cache> cachedFormattingLocked(std::size_t end) const;
    std::string flushMatcher();

    void launchCheckpoint();
    void prepareCheckpoint(Recording pcm, std::size_t end, platform::foundation::UUID id, Token token,
                           Token checkpointToken, std::stop_token stop);
    void ensureCheckpoint(const Token& token, const Token& checkpointToken, const std::stop_token& stop) const;
    void stopCheckpoint();

    [[noreturn]] void throwFailureLocked(std::exception_ptr error, const platform::foundation::UUID& id,
                                         const Token& token);
    DictationResult finishLocked(std::unique_lock<std::mutex>& lock, const platform::foundation::UUID& id,
                                 const Token& token, std::stop_token stop);
    void reviseFormatting(std::unique_lock<std::mutex>& lock, const Token& token, const std::string& reconciled,
                          const std::string& windowText, bool initialTranscript, std::stop_token stop);
    // Waits until formatting has no more work; throws `CancellationError` when `token` is no longer
    // the session's generation or `stop` was requested.
    void waitForFormattingLocked(std::unique_lock<std::mutex>& lock, const Token& token, const std::stop_token& stop);

    const std::shared_ptr<SpeechTranscribing> speech_;
    const std::shared_ptr<TextFormatting> formatter_;
    const std::shared_ptr<SpeechActivityDetecting> activity_;
    const std::shared_ptr<SpeechSessionReconciling> reconciler_;
    const SegmentObserver observeSegment_;
    const std::size_t coreSamples_;
    const std::size_t overlapSamples_;
    const std::size_t checkpointMinimumSamples_;
    const std::size_t checkpointIntervalSamples_;
    const CheckpointObserver observeCheckpoint_;
    platform::concurrency::Sleeper& sleeper_;

    std::mutex mutex_;
    std::optional<platform::foundation::UUID> sessionID_;
    Token generation_;
    Token formatterGeneration_;
    bool originalRequested_ = false;
    // Requested once the formatting after the release has had its time: the formatter is called no
    // more and a running call is stopped.
    std::stop_source formattingOverdue_;
    TextStyle style_ = TextStyle::original;
    TextTarget target_ = TextTarget::textField;
    std::shared_ptr<std::vector<float>> samples_ = std::make_shared<std::vector<float>>();
    std::vector<Job> jobs_;
    std::vector<FormatJob> formats_;
    std::optional<platform::concurrency::Task<void>> asrTask_;
    std::optional<platform::concurrency::Task<void>> segmentTask_;
    std::optional<platform::concurrency::Task<void>> formatTask_;
    std::shared_ptr<platform::concurrency::OneShotContinuation<void>> formattingCompletion_;
    std::optional<platform::concurrency::Task<TranscriptSegment>> reconciliationTask_;
    std::optional<platform::concurrency::Task<std::pair<std::string, bool>>> revisionTask_;
    std::optional<platform::concurrency::Task<void>> checkpointTask_;
    Token checkpointGeneration_;
    std::optional<Checkpoint> checkpoint_;
    std::size_t checkpointStartedAtSample_ = 0;
    int checkpointFailures_ = 0;
    // Every task this pipeline started, so that it can wait for them before it goes.
    std::vector<platform::concurrency::Task<void>> tasks_;
    SpeechActivityState activityState_;
    StreamingDictionaryMatcher matcher_{{}};
    DictionaryMatcher dictionary_{{}};
    std::vector<std::string> raw_;
    // The words of `raw_` with their times, as the windows wrote them.
    std::vector<TranscriptWord> rawWords_;
    std::vector<std::string> rendered_;
    std::vector<CachedFormat> formattingCache_;
    bool fallback_ = false;
    bool formatterReady_ = false;
    std::exception_ptr failure_;
    int nextIndex_ = 0;
    std::size_t committedSamples_ = 0;
    std::size_t processedSamples_ = 0;
    std::vector<SeamWord> previousWindow_;
    // The audio the window of `previousWindow_` decoded, and the quiet of the pause it was cut at.
    SampleRange previousAudio_{};
    SampleRange previousQuiet_{};
    std::size_t scannedSamples_ = 0;
    std::size_t quietSamples_ = 0;
    bool heardSpeech_ = false;
    int naturalPauseCount_ = 0;
    bool forcedWindowUsed_ = false;
    bool accepting_ = false;
    std::function<void(double)> progress_;
};

}  // namespace parlanto::core
