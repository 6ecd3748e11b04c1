#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ProcessingPipeline/PartialDictationError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/ProcessingPipelineInspector.hpp"
#include "tests/support/VoiceErrorText.hpp"

namespace parlanto::core {
namespace {

using namespace pipelinefakes;
using platform::foundation::UUID;

std::unique_ptr<ProcessingPipeline> pipeline(std::shared_ptr<SpeechTranscribing> speech, bool formatterFails = false) {
    return std::make_unique<ProcessingPipeline>(std::move(speech), std::make_shared<CapitalisingFormatter>(formatterFails), 224'000,
                                                8'000, nullptr, 720'000, 240'000);
}

std::vector<std::pair<std::size_t, std::size_t>> audioRanges(SampleWords& speech) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& call : speech.calls()) ranges.emplace_back(call.from, call.from + call.count);
    return ranges;
}

TEST(ProcessingPipeline, PreconditionsOfTheWindowSizes) {
    const auto speech = std::make_shared<SampleWords>();
    EXPECT_NO_THROW(pipeline(speech));
    const auto make = [&](std::size_t core, std::size_t overlap, std::size_t checkpoint) {
        ProcessingPipeline(speech, std::make_shared<CapitalisingFormatter>(), core, overlap, nullptr, checkpoint, 1);
    };
    EXPECT_THROW(make(224'000, 8'001, 720'000), std::invalid_argument);
    EXPECT_THROW(make(224'000, 8'000, 240'000), std::invalid_argument);
    EXPECT_THROW(make(15'999, 0, 720'000), std::invalid_argument);
}

TEST(ProcessingPipeline, IntakeLimitsAndErrors) {
    const auto speech = std::make_shared<SampleWords>();
    auto subject = pipeline(speech);
    const std::vector<float> chunk(1'600);
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(chunk); }), "Kein aktives Diktat");
    subject->start(UUID(), TextStyle::original, {});
    auto bad = chunk;
    bad[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(bad); }), "Audio enthält ungültige Samples");
    bad[7] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(bad); }), "Audio enthält ungültige Samples");
    subject->append(chunk);
    EXPECT_DOUBLE_EQ(subject->backlogSeconds(), 0.1);
    const std::vector<float> block(1'600'000);
    for (int index = 0; index < 11; ++index) subject->append(block);
    subject->append(std::span(block).first(1'600'000 - 1'600));
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(std::vector<float>(1)); }), "Das Diktat überschreitet 20 Minuten");
    subject->cancel();
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(chunk); }), "Kein aktives Diktat");
    EXPECT_EQ(subject->backlogSeconds(), 0);
}

TEST(ProcessingPipeline, AFailingFormatterLeavesTheSessionUnformatted) {
    auto subject = pipeline(std::make_shared<SampleWords>(), true);
    subject->start(UUID(), TextStyle::cleaned, {});
    EXPECT_TRUE(ProcessingPipelineInspector(*subject).fallback());
    subject->append(std::vector<float>(160));
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Runs of (sample count, level) one after the other.
std::vector<float> sound(std::initializer_list<std::pair<std::size_t, float>> runs) {
    std::vector<float> audio;
    for (const auto& [count, level] : runs) audio.insert(audio.end(), count, level);
    return audio;
}

// The energy path counts neither natural pauses nor forced windows.
TEST(ProcessingPipeline, EnergyPathCutsPausesForcedWindowsAndFlushes) {
    const struct {
        const char* name;
        std::vector<float> audio;
        bool finishes;
        Ranges decoded;
    } cases[] = {
        // A pause window decodes on into the audio after its pause up to a margin and a frame after
        // the quiet began, where it decides the word before the quiet; it waits for that audio.
        {"1 s loud, 0.5 s of silence: a pause window ending at 24,000 waits for the audio up to 33,920",
         sound({{16'000, 0.5f}, {17'000, 0}}), false, {}},
        {"1 s loud, 1.12 s of silence: a pause window ending at 24,000 decodes up to 33,920", sound({{16'000, 0.5f}, {17'920, 0}}),
         false, {{0, 33'920}}},
        {"the end of the recording ends a pause window's audio", sound({{16'000, 0.5f}, {9'000, 0}}), true,
         {{0, 25'000}, {0, 25'000}}},
        {"a second pause window decodes from a second before the end of the first one's pause, whose quiet holds no word",
         sound({{16'000, 0.5f}, {8'000, 0}, {16'000, 0.6f}, {17'920, 0}}), false, {{0, 33'920}, {6'400, 57'920}}},
        {"silence alone never cuts", sound({{64'000, 0}}), false, {}},
        // One word throughout, cut by every window's end: each later window starts 7 s before its
        // commit start, as far back as a window may, and ends 15 s later; what it cannot commit goes
        // to the window after it.
        {"500,000 loud samples at once: two forced windows", sound({{500'000, 0.25f}}), false,
         {{0, 232'000}, {112'000, 352'000}}},
        {"the flush decodes the rest with the overlap before it, in windows of 15 s at most", sound({{500'000, 0.25f}}), true,
         {{0, 232'000}, {112'000, 352'000}, {232'000, 472'000}, {352'000, 500'000}}},
        {"the flush takes the 100 samples never examined", sound({{16'100, 0.5f}}), true, {{0, 16'100}}},
        {"a forced cut forgets the speech before it: the quiet after it cuts no pause",
         sound({{232'000, 0.5f}, {16'000, 0}}), true, {{0, 232'000}, {112'000, 248'000}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto speech = std::make_shared<SampleWords>();
        auto subject = pipeline(speech);
        subject->start(UUID(), TextStyle::original, {});
        subject->append(item.audio);
        if (item.finishes) {
            subject->finish();
        } else {
            subject->waitForIdle();
        }
        EXPECT_EQ(audioRanges(*speech), item.decoded);
        EXPECT_EQ(ProcessingPipelineInspector(*subject).naturalPauseCount(), 0);
        EXPECT_FALSE(ProcessingPipelineInspector(*subject).forcedWindowUsed());
    }
}

// A window cut at a pause writes the word before it once it has heard the quiet after it; the
// window of the last pause waits for that audio, and at the end of the dictation writes its words.
TEST(ProcessingPipeline, EnergyPathWritesTheWordsOfItsWindows) {
    const auto speech = std::make_shared<SampleWords>();
    auto subject = pipeline(speech);
    subject->start(UUID(), TextStyle::original, {});
    subject->append(sound({{16'000, 0.5f}, {8'000, 0}, {16'000, 0.6f}, {8'000, 0}}));
    subject->waitForIdle();
    EXPECT_EQ(ProcessingPipelineInspector(*subject).raw(), (std::vector<std::string>{"w500"}));
    EXPECT_EQ(subject->finish().original, "w500 w600");
}

// A recogniser that hears word 2 as a closing bracket.
class BracketWords : public SampleWords {
public:
    TranscriptSegment transcribe(std::span<const float> samples, const UUID& sessionID, int index, double offset,
                                 std::stop_token stop) override {
        auto segment = SampleWords::transcribe(samples, sessionID, index, offset, stop);
        segment.text.clear();
        for (auto& word : segment.words) {
            if (word.text == "w2") word.text = ")";
            segment.text += (segment.text.empty() ? "" : " ") + word.text;
        }
        return segment;
    }
};

// A dictionary phrase begun at the end of a window waits for the next one: a word there is
// joined to it with a space, a closing mark without one.
TEST(ProcessingPipeline, APhrasePendingAtASeamJoinsTheNextWindowAsItsText) {
    const struct {
        std::vector<int> words;
        const char* text;
    } cases[] = {
        {{900, 901, 600}, "Anna w600"},
        {{900, 2, 600}, "w900) w600"},
    };
    for (const auto& [words, text] : cases) {
        SCOPED_TRACE(text);
        auto subject = pipeline(std::make_shared<BracketWords>());
        subject->start(UUID(), TextStyle::original, {{.id = "1", .phrase = "w900 w901", .replacement = "Anna"}});
        subject->append(spoken(words));
        EXPECT_EQ(subject->finish().text, text);
    }
}

// A chunk may complete a forced cut and end speech: the forced window comes first, then the pause
// window from its commit end.
TEST(ProcessingPipeline, VoiceActivityPathCutsAtEndsOfSpeechAndByLength) {
    const struct {
        const char* name;
        std::set<std::size_t> speechEnds;
        std::size_t samples;
        Ranges decoded;
        int pauses;
        bool forced;
    } cases[] = {
        // A pause window decodes on into the audio after its pause, up to a margin and a frame after
        // the quiet began. Each window starts a second before the last second of the one before,
        // where that may have dropped a word, or before the end of its pause, whose quiet holds
        // none, on its frame grid; the forced window, which must start earlier than 15 s before its
        // end, ends earlier and the pause window after it commits the rest.
        {"ends of speech and a forced window", {49'152, 98'304, 462'848}, 480'000,
         {{0, 59'072}, {32'000, 108'224}, {80'640, 320'640}, {286'720, 472'768}}, 3, true},
        {"ends of speech only", {49'152, 98'304}, 110'000, {{0, 59'072}, {32'000, 108'224}}, 2, false},
        {"one chunk completes a forced cut and ends speech", {233'472}, 250'000, {{0, 232'000}, {198'400, 243'392}}, 1, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto speech = std::make_shared<SampleWordsWithActivity>(item.speechEnds);
        auto subject = pipeline(speech);
        subject->start(UUID(), TextStyle::original, {});
        subject->append(std::vector<float>(item.samples, 0.0f));
        subject->waitForIdle();
        EXPECT_EQ(audioRanges(*speech), item.decoded);
        EXPECT_EQ(ProcessingPipelineInspector(*subject).naturalPauseCount(), item.pauses);
        EXPECT_EQ(ProcessingPipelineInspector(*subject).forcedWindowUsed(), item.forced);
    }
}

// Words of 0.3 s with 0.6 s of silence between them, so that windows cut anywhere.
std::vector<float> spokenWords(int count, std::vector<std::string>& words) {
    std::vector<float> audio(4'800, 0.0f);
    for (int index = 1; index <= count; ++index) {
        audio.insert(audio.end(), 4'800, static_cast<float>(index) / 1000);
        audio.insert(audio.end(), 9'600, 0.0f);
        words.push_back("w" + std::to_string(index));
    }
    return audio;
}

TEST(ProcessingPipeline, ForcedWindowsWriteEveryWordOnce) {
    const auto speech = std::make_shared<SampleWordsWithActivity>(std::set<std::size_t>{});
    auto subject = pipeline(speech);
    subject->start(UUID(), TextStyle::original, {});
    std::vector<std::string> words;
    const auto audio = spokenWords(60, words);
    for (std::size_t offset = 0; offset < audio.size(); offset += 1'600) {
        subject->append(std::span(audio).subspan(offset, std::min<std::size_t>(1'600, audio.size() - offset)));
    }
    subject->waitForIdle();
    std::string written;
    for (const auto& text : ProcessingPipelineInspector(*subject).raw()) written += (written.empty() || text.empty() ? "" : " ") + text;
    // The forced windows write the words in order, each once, up to where the last of them commits;
    // words cut there wait for the next window. The windows after the first start before a word cut
    // by the end of the window before, and end 15 s after their start at the latest.
    std::string all;
    for (const auto& word : words) all += (all.empty() ? "" : " ") + word;
    EXPECT_TRUE(all.starts_with(written + " ")) << written;
    EXPECT_GE(std::ranges::count(written, ' '), 40);
    EXPECT_EQ(subject->finish().text, all);
    const auto calls = speech->calls();
    EXPECT_GE(calls.size(), 4u);
    for (const auto& call : calls) EXPECT_LE(call.count, 240'000u);
}

TEST(ProcessingPipeline, ACancelledSessionWritesNothingBack) {
    const auto speech = std::make_shared<SampleWords>();
    auto subject = pipeline(speech);
    subject->start(UUID(), TextStyle::original, {});
    speech->hold(true);
    std::vector<float> audio(16'000, 0.5f);
    audio.resize(34'000, 0.0f);
    subject->append(audio);
    while (speech->calls().empty()) std::this_thread::yield();
    const UUID next;
    subject->start(next, TextStyle::original, {});
    speech->hold(false);
    subject->waitForIdle();
    EXPECT_TRUE(ProcessingPipelineInspector(*subject).raw().empty());
    EXPECT_FALSE(ProcessingPipelineInspector(*subject).hasFailure());
    subject->cancel(UUID());
    subject->append(std::vector<float>(160));
}

TEST(ProcessingPipeline, PartialResultsPassTheDictionaryAndReportTheFallback) {
    const auto speech = std::make_shared<SampleWords>();
    auto subject = pipeline(speech);
    const UUID id;
    subject->start(id, TextStyle::cleaned, {{.id = "1", .phrase = "w500", .replacement = "Hallo"}});
    std::vector<float> audio(16'000, 0.5f);
    audio.resize(34'000, 0.0f);
    subject->append(audio);
    subject->waitForIdle();
    try {
        subject->throwFailure(std::make_exception_ptr(VoiceError::message("Abbruch")), id, ProcessingPipelineInspector(*subject).generation());
    } catch (const PartialDictationError& error) {
        EXPECT_EQ(error.result().text, "Hallo");
        EXPECT_EQ(error.result().original, "Hallo");
        EXPECT_TRUE(error.result().usedFallback);
        EXPECT_FALSE(error.result().isComplete);
        EXPECT_DOUBLE_EQ(error.result().duration, 2.125);
        EXPECT_STREQ(error.what(), "Das Diktat ist unvollständig: Abbruch");
    }
    subject->start(id, TextStyle::original, {});
    EXPECT_EQ(testsupport::voiceErrorText([&] {
                  subject->throwFailure(std::make_exception_ptr(VoiceError::message("leer")), id, ProcessingPipelineInspector(*subject).generation());
              }),
              "leer");
    EXPECT_THROW(subject->throwFailure(std::make_exception_ptr(VoiceError::message("x")), id, UUID()),
                 platform::concurrency::CancellationError);
}

// A busy machine on one processor: this thread and the threads it starts share one processor, and
// the pipeline's workers lower their own priority, so that a thread woken by the pipeline's lock
// takes the processor from them at once.
class OneBusyProcessor {
public:
    OneBusyProcessor() {
        pthread_getaffinity_np(pthread_self(), sizeof all_, &all_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    ~OneBusyProcessor() { pthread_setaffinity_np(pthread_self(), sizeof all_, &all_); }
    OneBusyProcessor(const OneBusyProcessor&) = delete;
    OneBusyProcessor& operator=(const OneBusyProcessor&) = delete;

    static void lowerThisThread() {
        const sched_param idle{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    }
    // Long enough for every runnable thread to reach the lock it waits for.
    static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

private:
    cpu_set_t all_;
};

// Where a worker waits, outside the pipeline's lock, until the test lets it go on.
class Parking {
public:
    void park() {
        std::unique_lock lock(mutex_);
        parked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void awaitParked() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return parked_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool parked_ = false;
    bool released_ = false;
};

// A recogniser whose windows are transcribed at the lowest priority.
class LowPriorityWords : public SampleWords {
public:
    TranscriptSegment transcribe(std::span<const float> samples, const UUID& sessionID, int index, double offset,
                                 std::stop_token stop) override {
        OneBusyProcessor::lowerThisThread();
        return SampleWords::transcribe(samples, sessionID, index, offset, stop);
    }
};

// A voice activity detector that scans at the lowest priority and parks at its first chunk.
class LowPrioritySpeechEnds : public SampleWordsWithActivity {
public:
    using SampleWordsWithActivity::SampleWordsWithActivity;
    SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token stop) override {
        OneBusyProcessor::lowerThisThread();
        if (state.modelState.processedSamples == 0) firstChunk.park();
        return SampleWordsWithActivity::detectActivity(samples, state, stop);
    }

    Parking firstChunk;
};

// The end of a dictation cuts its last window just as the recogniser's worker, done with the
// window before, has found nothing more waiting: the last window is transcribed all the same.
TEST(ProcessingPipelineOnABusyMachine, AWindowCutAsTheRecogniserRunsOutOfWorkIsTranscribed) {
    OneBusyProcessor processor;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        Parking observing;
        ProcessingPipeline subject(
            std::make_shared<LowPriorityWords>(), std::make_shared<CapitalisingFormatter>(), 224'000, 8'000,
            [&](SampleRange, const TranscriptSegment& segment) {
                if (segment.index == 0) observing.park();
            },
            720'000, 240'000);
        subject.start(UUID(), TextStyle::original, {});
        // The word and its pause make the first window, which decodes on into the word after the
        // pause; that word waits for the end.
        subject.append(spoken({50}));
        subject.append(std::vector<float>(12'000, 0.06f));
        observing.awaitParked();
        // The worker goes on to look for more work while this thread holds the lock, and the
        // finishing thread queues behind it.
        auto held = ProcessingPipelineInspector(subject).hold();
        observing.release();
        OneBusyProcessor::settle();
        std::string text;
        std::thread finishing([&] { text = subject.finish().original; });
        OneBusyProcessor::settle();
        held.unlock();
        finishing.join();
        EXPECT_EQ(text, "w50 w60");
    }
}

// Audio appended, and the dictation ended, just as the detector's worker has found nothing more
// to scan: the end of speech in that audio still cuts its window.
TEST(ProcessingPipelineOnABusyMachine, AudioAppendedAsTheDetectorRunsOutOfWorkIsScanned) {
    OneBusyProcessor processor;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const auto speech = std::make_shared<LowPrioritySpeechEnds>(std::set<std::size_t>{8'192});
        ProcessingPipeline subject(speech, std::make_shared<CapitalisingFormatter>(), 224'000, 8'000, nullptr, 720'000,
                                   240'000);
        subject.start(UUID(), TextStyle::original, {});
        subject.append(std::vector<float>(4'096, 0.0f));
        speech->firstChunk.awaitParked();
        ProcessingPipelineInspector inspector(subject);
        auto held = inspector.hold();
        speech->firstChunk.release();
        OneBusyProcessor::settle();
        // Queued behind the worker, a second holder takes the lock as the worker lets it go after
        // the chunk and keeps it until the worker waits to look for more; the appending thread
        // queues behind the worker.
        std::thread appending;
        std::thread holding([&] {
            auto second = inspector.hold();
            OneBusyProcessor::settle();
            appending = std::thread([&] {
                subject.append(std::vector<float>(5'096, 0.0f));
                subject.finish();
            });
            OneBusyProcessor::settle();
        });
        OneBusyProcessor::settle();
        held.unlock();
        holding.join();
        appending.join();
        // The window cut at the pause decodes on into the quiet after it, to the recording's end.
        EXPECT_EQ(audioRanges(*speech), (Ranges{{0, 9'192}, {0, 9'192}}));
    }
}

}  // namespace
}  // namespace parlanto::core
