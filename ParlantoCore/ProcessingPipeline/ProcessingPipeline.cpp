/*
 * Turns appended audio into stitched text through two background loops that hand work on under one
 * mutex. Audio is cut into jobs, by the detector's loop or directly in `append` by energy, and a
 * single recognition loop decodes them in order, since each seam depends on the window before. Its
 * text goes through the dictionary matcher into the formatting queue. Each loop copies its input
 * under the lock, works without it, then checks the generation token before writing back. `start`
 * must finish before audio is accepted; a failure is stored in `failure_`, which keeps further
 * recognition from starting.
 */
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ProcessingPipeline/PartialDictationError.hpp"
#include "ParlantoCore/ProcessingPipeline/SpeechEnergy.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace parlanto::core {
namespace {

using platform::concurrency::CancellationError;
using platform::concurrency::checkCancellation;
using platform::concurrency::Task;

// At 16,000 samples a second this is 1,200 s, the 20 minutes named in the error of `append`.
constexpr std::size_t maximumSamples = 19'200'000;
// The detector gets chunks of exactly this length, 0.256 s each; a shorter remainder waits for
// more audio.
constexpr std::size_t activityChunk = 4'096;
constexpr std::size_t energyFrame = SpeechEnergy::frameSamples;
// Either detector cuts a pause after at least half a second of quiet.
constexpr std::size_t pauseSamples = 8'000;
// The recogniser decodes at most 15 s in one model window.
constexpr std::size_t modelWindowSamples = 240'000;

}  // namespace

// The two casts read the member `speech_`, as the parameter has been moved from by then. This
// relies on `speech_` being declared before `activity_` and `reconciler_` in the class. A cast
// yields null when the recogniser lacks that ability, and a null `activity_` selects cutting by
// energy.
ProcessingPipeline::ProcessingPipeline(std::shared_ptr<SpeechTranscribing> speech, std::shared_ptr<TextFormatting> formatter,
                                       std::size_t coreSamples, std::size_t overlapSamples, SegmentObserver observeSegment,
                                       std::size_t checkpointMinimumSamples, std::size_t checkpointIntervalSamples,
                                       CheckpointObserver observeCheckpoint, platform::concurrency::Sleeper& sleeper)
    : speech_(std::move(speech)),
      formatter_(std::move(formatter)),
      activity_(std::dynamic_pointer_cast<SpeechActivityDetecting>(speech_)),
      reconciler_(std::dynamic_pointer_cast<SpeechSessionReconciling>(speech_)),
      observeSegment_(std::move(observeSegment)),
      coreSamples_(coreSamples),
      overlapSamples_(overlapSamples),
      checkpointMinimumSamples_(checkpointMinimumSamples),
      checkpointIntervalSamples_(checkpointIntervalSamples),
      observeCheckpoint_(std::move(observeCheckpoint)),
      sleeper_(sleeper) {
    // The overlap counts twice because a window cut by length decodes it on both sides of its
    // core. With a core of 208,000 and an overlap of 16,000 the sum is exactly 240,000 and still
    // passes.
    if (coreSamples_ < 16'000 || coreSamples_ + 2 * overlapSamples_ > modelWindowSamples || checkpointMinimumSamples_ <= modelWindowSamples ||
        checkpointIntervalSamples_ < 1) {
        throw std::invalid_argument("ProcessingPipeline: window or checkpoint sizes outside their limits");
    }
}

// The background loops hold a bare `this`, so the members must outlive them. Cancelling only asks
// them to stop; the waits below make sure they have.
ProcessingPipeline::~ProcessingPipeline() {
    std::vector<Task<void>> tasks;
    {
        std::lock_guard lock(mutex_);
        cancelLocked();
        // The handles are taken out under the lock and waited for without it, because a loop needs
        // the same mutex to notice the cancellation and end.
        tasks.swap(tasks_);
    }
    for (const auto& task : tasks) task.wait();
}

// Reads the session's state, so the caller must hold `mutex_`. After a cancel there is no session
// identifier, and no token counts as current until the next `start`.
bool ProcessingPipeline::isCurrent(const Token& token) const { return generation_ == token && sessionID_.has_value(); }

void ProcessingPipeline::requireCurrent(const Token& token, const std::stop_token& stop) const {
    checkCancellation(stop);
    if (!isCurrent(token)) throw CancellationError();
}

// Runs in three steps: reset under the lock, prepare the models without it, then open the session
// for audio. `accepting_` stays false until the last step, so `append` throws while preparation
// runs. After each preparation the token is checked again, because a cancel or another `start` may
// have taken over meanwhile.
void ProcessingPipeline::start(const platform::foundation::UUID& sessionID, TextStyle style,
                               const std::vector<DictionaryEntry>& dictionary, std::stop_token stop, TextTarget target) {
    const Token token;
    {
        std::lock_guard lock(mutex_);
        // Stops the old session's work and gives up its recording before the fields are set anew.
        // It clears `sessionID_` and changes `generation_`, so it has to come before both are
        // assigned.
        cancelLocked();
        generation_ = token;
        sessionID_ = sessionID;
        style_ = style;
        target_ = target;
        // The whole session's room at once: pages are touched only as audio arrives, `append` never
        // moves the recording while it holds the lock, and the decodes of the whole recording read
        // the samples they cover in place while later ones are appended.
        samples_ = std::make_shared<std::vector<float>>();
        samples_->reserve(maximumSamples);
        jobs_.clear();
        formats_.clear();
        raw_.clear();
        rawWords_.clear();
        rendered_.clear();
        formattingCache_.clear();
        fallback_ = false;
        failure_ = nullptr;
        nextIndex_ = 0;
        committedSamples_ = processedSamples_ = scannedSamples_ = quietSamples_ = 0;
        heardSpeech_ = false;
        activityState_ = SpeechActivityState{};
        naturalPauseCount_ = 0;
        forcedWindowUsed_ = false;
        previousWindow_.clear();
        previousAudio_ = previousQuiet_ = {};
        originalRequested_ = false;
        // A stop source cannot be reset once requested, so each session needs a new one; otherwise
        // an expired deadline would carry over.
        formattingOverdue_ = std::stop_source();
        matcher_ = StreamingDictionaryMatcher(dictionary);
        dictionary_ = DictionaryMatcher(dictionary);
    }
    speech_->prepare(stop);
    {
        std::lock_guard lock(mutex_);
        requireCurrent(token, stop);
        // With the style `original` there is nothing to prepare. For other styles this stays false
        // until the formatter has answered.
        formatterReady_ = style == TextStyle::original;
    }
    if (style != TextStyle::original) {
        bool ready = true;
        try {
            formatter_->prepare(stop);
        } catch (const CancellationError&) {
            // Cancellation ends the start, whereas other failures only cost the formatting: the
            // session goes on with `fallback_` set.
            throw;
        } catch (...) {
            ready = false;
        }
        std::lock_guard lock(mutex_);
        requireCurrent(token, stop);
        formatterReady_ = ready;
        if (!ready) fallback_ = true;
    }
    std::lock_guard lock(mutex_);
    requireCurrent(token, stop);
    accepting_ = true;
}

// All checks come before the insert, so a rejected chunk leaves the recording as it was. The
// length is tested against the same limit that `start` reserves, which is why the insert never
// reallocates and pointers held by a `Recording` stay valid.
void ProcessingPipeline::append(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (!accepting_ || !sessionID_) throw VoiceError::message("Kein aktives Diktat");
    if (samples_->size() + samples.size() > maximumSamples) throw VoiceError::message("Das Diktat überschreitet 20 Minuten");
    if (!std::all_of(samples.begin(), samples.end(), [](float sample) { return std::isfinite(sample); })) {
        throw VoiceError::message("Audio enthält ungültige Samples");
    }
    samples_->insert(samples_->end(), samples.begin(), samples.end());
    if (activity_) {
        launchSegmenter();
    } else {
        // Without a detector the cutting is done right here, on the caller's thread and under the
        // lock.
        segmentAvailable(false);
    }
    // The window at the front may have waited for this audio.
    launchASR();
    launchCheckpoint();
}

void ProcessingPipeline::cancel() {
    std::lock_guard lock(mutex_);
    cancelLocked();
}

void ProcessingPipeline::cancel(const platform::foundation::UUID& sessionID) {
    std::lock_guard lock(mutex_);
    // A late cancel for an earlier session finds another identifier, or none, and leaves the
    // running session alone.
    if (sessionID_ == sessionID) cancelLocked();
}

// Needs `mutex_` held and does not wait for the tasks it cancels. The new generation makes their
// later checks fail, so they cannot write into a following session. The sample counters,
// `failure_` and `fallback_` keep their values until `start` resets them.
void ProcessingPipeline::cancelLocked() {
    generation_ = Token();
    accepting_ = false;
    sessionID_.reset();
    formatterGeneration_ = Token();
    originalRequested_ = false;
    for (auto* task : {&asrTask_, &formatTask_, &segmentTask_}) {
        if (*task) (*task)->cancel();
        task->reset();
    }
    if (reconciliationTask_) reconciliationTask_->cancel();
    reconciliationTask_.reset();
    if (revisionTask_) revisionTask_->cancel();
    revisionTask_.reset();
    // Resumed before it is dropped, so that a waiter wakes instead of waiting on work that has
    // been cancelled.
    if (formattingCompletion_) formattingCompletion_->resume();
    formattingCompletion_.reset();
    // A new vector replaces the old one instead of clearing it: a whole decode may still be
    // reading the old samples through a `Recording`, which shares their ownership.
    samples_ = std::make_shared<std::vector<float>>();
    jobs_.clear();
    formats_.clear();
    raw_.clear();
    rawWords_.clear();
    rendered_.clear();
    previousWindow_.clear();
    progress_ = nullptr;
    formattingCache_.clear();
    stopCheckpoint();
    checkpoint_.reset();
    checkpointStartedAtSample_ = 0;
    checkpointFailures_ = 0;
    std::erase_if(tasks_, [](const Task<void>& task) { return task.isFinished(); });
}

double ProcessingPipeline::backlogSeconds() {
    std::lock_guard lock(mutex_);
    // The comparison guards the unsigned subtraction. After a cancel the recording is empty while
    // `processedSamples_` keeps its old value, and 0 minus 160,000 would wrap to a huge number.
    return static_cast<double>(samples_->size() > processedSamples_ ? samples_->size() - processedSamples_ : 0) / 16'000;
}

// Queues the samples from the last cut up to `commitEnd` and moves `committedSamples_` there, so
// that windows follow one another without gap or double commit. Only the decoded range reaches
// back into the overlap: with a cut at 160,000 and an overlap of 16,000, decoding starts at
// 144,000 while the commit starts at 160,000. An empty range queues nothing.
void ProcessingPipeline::enqueueAudio(std::size_t commitEnd, std::size_t decodeEnd, bool overlap, SampleRange quiet) {
    const std::size_t start = committedSamples_;
    if (start >= commitEnd) return;
    const std::size_t from = overlap ? (start > overlapSamples_ ? start - overlapSamples_ : 0) : start;
    platform::foundation::precondition(decodeEnd >= from, "a window's decode end lies before its start");
    jobs_.push_back(
        Job{.index = nextIndex_++, .audio = {from, decodeEnd}, .commit = {start, commitEnd}, .overlap = overlap, .quiet = quiet});
    committedSamples_ = commitEnd;
}

void ProcessingPipeline::enqueuePause(std::size_t end) {
    // A pause ending at 50,000 gives the quiet 42,000 to 50,000. Close to the start of the
    // recording the lower end is held at 0.
    const SampleRange quiet{end > pauseSamples ? end - pauseSamples : 0, end};
    enqueueAudio(end, pauseAudioEnd(quiet), committedSamples_ > 0, quiet);
}

// Once no more audio is accepted, a window may run with less than it asked for; `drainASR` then
// shortens it to what exists.
bool ProcessingPipeline::decodable(const Job& job) const { return job.audio.upperBound <= samples_->size() || !accepting_; }

// Called with the lock held. At most one segmenter runs, as `segmentTask_` is set until the drain
// ends. The second handle in `tasks_` lets the destructor wait for the task even after a cancel
// has dropped the first.
void ProcessingPipeline::launchSegmenter() {
    if (segmentTask_ || !activity_ || samples_->size() < scannedSamples_ + activityChunk) return;
    const Token token = generation_;
    std::erase_if(tasks_, [](const Task<void>& task) { return task.isFinished(); });
    segmentTask_ = Task<void>::detached([this, token](std::stop_token stop) { drainSegmenter(token, stop); });
    tasks_.push_back(*segmentTask_);
}

void ProcessingPipeline::drainSegmenter(Token token, std::stop_token stop) {
    try {
        for (;;) {
            std::vector<float> chunk;
            SpeechActivityState state;
            std::size_t start = 0;
            {
                std::lock_guard lock(mutex_);
                checkCancellation(stop);
                if (!isCurrent(token)) throw CancellationError();
                // The drain ends under the lock that found nothing to scan: audio appended after
                // it starts a new one.
                if (samples_->size() < scannedSamples_ + activityChunk) {
                    segmentTask_.reset();
                    return;
                }
                start = scannedSamples_;
                chunk.assign(samples_->begin() + static_cast<std::ptrdiff_t>(start),
                             samples_->begin() + static_cast<std::ptrdiff_t>(start + activityChunk));
                state = activityState_;
            }
            // The detector runs without the lock, on a copy of the chunk and of its state. The new
            // state and scan position are written only if the session is still the same, and both
            // together, so that the next chunk continues from the matching state.
            const auto result = activity_->detectActivity(chunk, state, stop);
            std::lock_guard lock(mutex_);
            checkCancellation(stop);
            if (!isCurrent(token)) throw CancellationError();
            activityState_ = result.state;
            scannedSamples_ = start + activityChunk;
            // The cut by length comes before the pause, and one chunk can cause both. With a core
            // of 160,000, an overlap of 16,000 and the last cut at 0, a scan position of 176,128
            // first commits up to 160,000; if speech also ended there, the pause commits the
            // remaining 16,128 samples.
            if (scannedSamples_ - committedSamples_ >= coreSamples_ + overlapSamples_) {
                forcedWindowUsed_ = true;
                const std::size_t s = committedSamples_;
                enqueueAudio(s + coreSamples_, s + coreSamples_ + overlapSamples_, true);
            }
            if (result.speechEnded && committedSamples_ < scannedSamples_) {
                ++naturalPauseCount_;
                enqueuePause(scannedSamples_);
            }
            launchASR();
        }
    } catch (...) {
        recordFailure(token, std::current_exception());
    }
    std::lock_guard lock(mutex_);
    // A new session may have started its own segmenter by now, whose handle must not be dropped.
    if (generation_ == token) segmentTask_.reset();
}

// Cuts by loudness, frame by frame, with the lock held. A pause counts only after something loud,
// so long silence does not cut window after window. Samples short of a full frame wait for the
// next call, unless `final` is set, which queues everything left.
void ProcessingPipeline::segmentAvailable(bool final) {
    while (samples_->size() >= scannedSamples_ + energyFrame) {
        const std::size_t end = scannedSamples_ + energyFrame;
        const bool loud = SpeechEnergy::isLoud(std::span(samples_->data() + scannedSamples_, energyFrame));
        scannedSamples_ = end;
        if (!loud) {
            quietSamples_ += energyFrame;
            if (heardSpeech_ && quietSamples_ >= pauseSamples) {
                enqueuePause(end);
                quietSamples_ = 0;
                heardSpeech_ = false;
                continue;
            }
        } else {
            quietSamples_ = 0;
            heardSpeech_ = true;
        }
        // A pause has already skipped this check through `continue`. The quiet and speech marks
        // start over here, so the next pause cut needs a loud frame after this one.
        if (end - committedSamples_ >= coreSamples_ + overlapSamples_) {
            const std::size_t s = committedSamples_;
            enqueueAudio(s + coreSamples_, s + coreSamples_ + overlapSamples_, true);
            quietSamples_ = 0;
            heardSpeech_ = false;
        }
    }
    if (!final) return;
    const std::size_t count = samples_->size();
    // With 400,000 samples left, a core of 160,000 and an overlap of 16,000, this cuts at 160,000
    // and 320,000. The last 80,000 fit one window, which is queued below and decodes nothing past
    // the end.
    while (count - committedSamples_ > coreSamples_ + overlapSamples_) {
        const std::size_t s = committedSamples_;
        enqueueAudio(s + coreSamples_, s + coreSamples_ + overlapSamples_, true);
    }
    if (committedSamples_ < count) enqueueAudio(count, count, committedSamples_ > 0);
}

// Called with the lock held, after each event that can make the front window ready. Only the front
// counts: a later window never overtakes one that waits for audio, because its seam needs the
// words before it.
void ProcessingPipeline::launchASR() {
    if (failure_ || asrTask_ || jobs_.empty() || !decodable(jobs_.front()) || !sessionID_) return;
    const Token token = generation_;
    const auto id = *sessionID_;
    std::erase_if(tasks_, [](const Task<void>& task) { return task.isFinished(); });
    asrTask_ = Task<void>::detached([this, token, id](std::stop_token stop) { drainASR(token, id, stop); });
    tasks_.push_back(*asrTask_);
}

// Decodes one window at a time and stitches it to the one before. The job leaves the queue before
// decoding, and its place in the audio is fixed only then, as `planAudio` needs the previous
// window's words. An exception ends the loop and is stored for the session; the windows still
// queued are not decoded.
void ProcessingPipeline::drainASR(Token token, platform::foundation::UUID id, std::stop_token stop) {
    try {
        for (;;) {
            Job job;
            std::vector<float> audio;
            {
                std::lock_guard lock(mutex_);
                checkCancellation(stop);
                if (!isCurrent(token)) throw CancellationError();
                // As the segmenter's: a window queued after this check starts a new drain.
                if (jobs_.empty() || !decodable(jobs_.front())) {
                    asrTask_.reset();
                    return;
                }
                job = jobs_.front();
                jobs_.erase(jobs_.begin());
                // Needed for a window let through because the recording ended: its planned end may
                // lie beyond the last sample.
                job.audio.upperBound = std::min(job.audio.upperBound, samples_->size());
                planAudio(job);
                audio.assign(samples_->begin() + static_cast<std::ptrdiff_t>(job.audio.lowerBound),
                             samples_->begin() + static_cast<std::ptrdiff_t>(job.audio.upperBound));
            }
            // The fourth argument is where this audio begins in the recording, in seconds: a lower
            // bound of 144,000 gives 9.0.
            const auto segment = speech_->transcribe(audio, id, job.index,
                                                     static_cast<double>(job.audio.lowerBound) / 16'000, stop);
            std::function<void(double)> progress;
            double share = 0;
            {
                std::lock_guard lock(mutex_);
                checkCancellation(stop);
                if (!isCurrent(token)) throw CancellationError();
                if (segment.sessionID != id || segment.index != job.index) {
                    throw VoiceError::message("Spracherkennung lieferte einen fremden Abschnitt");
                }
                auto selection = selectSeamWords(segment, job.commit, job.audio, job.overlap, previousWindow_);
                previousWindow_ = std::move(selection.window);
                previousAudio_ = job.audio;
                previousQuiet_ = job.quiet;
                processedSamples_ = job.commit.upperBound;
                // The closing marks belong to the last word already written, so they go in before
                // this window's own text.
                writeClosingMarks(selection.closing);
                writeStitched(selection.text, selection.words);
                // Copied under the lock, because a cancel may clear `progress_` before the call
                // below.
                progress = progress_;
                share = static_cast<double>(job.commit.upperBound) / static_cast<double>(std::max<std::size_t>(1, samples_->size()));
            }
            // Observers may ask the pipeline anything: they are called without its lock.
            if (observeSegment_) observeSegment_(job.commit, segment);
            if (progress) progress(share);
        }
    } catch (...) {
        recordFailure(token, std::current_exception());
    }
    std::lock_guard lock(mutex_);
    if (generation_ == token) asrTask_.reset();
}

// Needs the lock and the results of the window before. It may move the start back to a better
// seam, then shortens the window if it exceeds the model's limit and hands the uncommitted rest
// on.
void ProcessingPipeline::planAudio(Job& job) {
    // Never so far back that the window would commit less than half the model's window: each window
    // moves the seam on.
    const std::size_t reach = modelWindowSamples / 2 - overlapSamples_;
    // With an overlap of 16,000 the reach is 104,000, so a commit starting at 500,000 is heard
    // from 396,000 at the earliest. A full window then ends at 636,000 and commits up to 620,000,
    // which is still 120,000 samples.
    const std::size_t earliest = job.commit.lowerBound > reach ? job.commit.lowerBound - reach : 0;
    job.audio.lowerBound =
        std::min(job.audio.lowerBound,
                 std::max(earliest, seamAudioStart(previousWindow_, previousAudio_, previousQuiet_, job.audio.lowerBound)));
    if (job.audio.upperBound - job.audio.lowerBound <= modelWindowSamples) return;
    // A window that must start earlier, to hear whole the words the window before left cut, ends
    // earlier: the rest of its commit range goes to the window after it. Nothing is decoded twice
    // but the overlap, and the window after starts from this one's seam.
    const bool cutByLength = job.audio.upperBound > job.commit.upperBound && job.quiet == SampleRange{};
    // The window keeps one overlap of audio behind its new seam, so the words there are heard by
    // both windows. If the commit range already ends before that seam, only the audio is shortened
    // and no rest remains.
    const SampleRange rest{std::max(job.commit.lowerBound, job.audio.lowerBound + modelWindowSamples - overlapSamples_),
                           job.commit.upperBound};
    const SampleRange restAudio{rest.lowerBound > overlapSamples_ ? rest.lowerBound - overlapSamples_ : 0, job.audio.upperBound};
    job.audio.upperBound = job.audio.lowerBound + modelWindowSamples;
    if (rest.lowerBound >= rest.upperBound) return;
    job.commit.upperBound = rest.lowerBound;
    // The shortened window no longer ends at the pause, so the quiet moves to the window that
    // takes the rest.
    const SampleRange quiet = std::exchange(job.quiet, {});
    // The next queued window already starts at this one's old commit end, so drawing its start
    // back closes the gap.
    if (!jobs_.empty()) {
        jobs_.front().commit.lowerBound = rest.lowerBound;
        jobs_.front().audio.lowerBound = std::min(jobs_.front().audio.lowerBound, restAudio.lowerBound);
    } else if (cutByLength && committedSamples_ == rest.upperBound) {
        // The segmenter cuts the next window from the seam, as it would have after a shorter window.
        committedSamples_ = rest.lowerBound;
    } else {
        // A window that ends at a pause or at the recording's end leaves no later cut to take the rest.
        jobs_.insert(jobs_.begin(), Job{.index = job.index, .audio = restAudio, .commit = rest, .overlap = true, .quiet = quiet});
    }
}

// Stores the text without its separator, since `joinedRaw` joins the pieces itself, but gives the
// matcher the space. After "Guten Tag", the text "Herr Weber" reaches it as " Herr Weber". The
// matcher may hold words back that could begin a dictionary phrase, so what it releases can differ
// from what was passed in.
void ProcessingPipeline::writeStitched(const std::string& text, const std::vector<TranscriptWord>& words) {
    // The separator goes before the text, so that closing marks that continue the last word
    // follow it directly.
    const bool separated = !text.empty() && !continuesPreviousWord(text) &&
                           std::any_of(raw_.begin(), raw_.end(), [](const std::string& earlier) { return !earlier.empty(); });
    raw_.push_back(text);
    rawWords_.insert(rawWords_.end(), words.begin(), words.end());
    const auto released = matcher_.process((separated ? " " : "") + text, false);
    if (!released.empty()) enqueueFormat(released);
}

void ProcessingPipeline::writeClosingMarks(const std::string& marks) {
    if (marks.empty()) return;
    // Windows without words leave empty entries in `raw_`, so the marks go to the last entry that
    // has text. If there is none, they become an entry of their own.
    const auto last = std::find_if(raw_.rbegin(), raw_.rend(), [](const std::string& text) { return !text.empty(); });
    if (last == raw_.rend()) {
        raw_.push_back(marks);
    } else {
        *last += marks;
    }
    if (!rawWords_.empty()) rawWords_.back().text += marks;
    // Where the matcher held nothing back, the word they close has gone on to formatting already.
    const bool closesWord = matcher_.pending().empty();
    const auto released = matcher_.process(marks, false);
    if (!released.empty()) enqueueFormat(released, closesWord);
}

// Takes the lock itself, so callers must not hold it. The cancellation error of a replaced session
// is dropped here, as its token no longer matches.
void ProcessingPipeline::recordFailure(const Token& token, std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (generation_ == token) failure_ = std::move(error);
}

// Waits on a copy of one handle without the lock, which the loops need to go on. Then it looks
// again from the start, because a finished loop may have launched another: the segmenter starts
// recognition, for example.
void ProcessingPipeline::waitForIdle() {
    for (;;) {
        std::optional<Task<void>> running;
        {
            std::lock_guard lock(mutex_);
            for (const auto* task : {&segmentTask_, &asrTask_, &formatTask_, &checkpointTask_}) {
                if (*task && !running) running = *task;
            }
        }
        if (!running) return;
        running->wait();
    }
}

std::string ProcessingPipeline::joinedRaw() const {
    std::string joined;
    for (const auto& text : raw_) appendWindowText(joined, text);
    return joined;
}

void ProcessingPipeline::throwFailure(std::exception_ptr error, const platform::foundation::UUID& id, const Token& token) {
    std::unique_lock lock(mutex_);
    throwFailureLocked(std::move(error), id, token);
}

// Needs the lock held. It rethrows the stored exception to sort it by type, and always leaves by
// an exception. A cancellation passes on as such; for other standard exceptions the session ends,
// with the text so far if there is any.
void ProcessingPipeline::throwFailureLocked(std::exception_ptr error, const platform::foundation::UUID& id,
                                            const Token& token) {
    if (!isCurrent(token)) throw CancellationError();
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        throw CancellationError();
    } catch (const std::exception& failure) {
        // The words the last window left to a next window, which will not come, as it heard them.
        auto raw = joinedRaw();
        appendWindowText(raw, selectRemainingWords(previousWindow_).text);
        const auto text = dictionary_.replace(platform::foundation::trimmingWhitespaceAndNewlines(raw));
        if (text.empty()) {
            // The session is ended before the original exception goes on, so a new `start` finds
            // no leftovers.
            cancelLocked();
            throw;
        }
        // Built before `cancelLocked`, which empties the recording the duration is taken from;
        // 48,000 samples give 3 s. The text serves as both versions, as no formatted text is used
        // here.
        DictationResult result{.id = id,
                               .text = text,
                               .original = text,
                               .usedFallback = style_ != TextStyle::original,
                               .duration = static_cast<double>(samples_->size()) / 16'000,
                               .isComplete = false};
        cancelLocked();
        throw PartialDictationError(result, failure.what());
    }
}

}  // namespace parlanto::core
