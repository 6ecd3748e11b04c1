// The end of a dictation: the time from `finish()` to the result for coded dictations of 10 s to
// 20 minutes on the speech runtime (coded Parakeet models, the real Silero model
// from the shared test data), split into model time (recogniser, voice activity, formatter) and the
// pipeline's own time. The dictation is appended in 100 ms chunks and transcription has caught up
// when `finish` is called, as it has when the recogniser keeps pace with the speaker. The
// formatter capitalises without a model, so its share is the pipeline's calls into it. A text other
// than the planted words ends the program with a failure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/TestData.hpp"

namespace {

using namespace parlanto::core;
using platform::foundation::UUID;
using Clock = std::chrono::steady_clock;

class ModelTime {
public:
    template <typename Call>
    auto measure(Call call) {
        const auto begin = Clock::now();
        struct Add {
            ModelTime& time;
            Clock::time_point begin;
            ~Add() { time.nanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begin).count(); }
        } add{*this, begin};
        return call();
    }
    void reset() { nanoseconds_ = 0; }
    double seconds() const { return static_cast<double>(nanoseconds_.load()) / 1e9; }

private:
    std::atomic<long long> nanoseconds_{0};
};

class TimedSpeech : public SpeechTranscribing, public SpeechActivityDetecting, public SpeechSessionReconciling {
public:
    TimedSpeech(std::shared_ptr<SpeechRuntime> runtime, ModelTime& time) : runtime_(std::move(runtime)), time_(time) {}
    void prepare(std::stop_token stop) override { runtime_->prepare(stop); }
    TranscriptSegment transcribe(std::span<const float> samples, const UUID& sessionID, int index, double offset,
                                 std::stop_token stop) override {
        return time_.measure([&] { return runtime_->transcribe(samples, sessionID, index, offset, stop); });
    }
    SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token stop) override {
        return time_.measure([&] { return runtime_->detectActivity(samples, state, stop); });
    }
    TranscriptSegment reconcile(std::span<const float> samples, const UUID& sessionID, std::stop_token stop) override {
        ++reconciled;
        return time_.measure([&] { return runtime_->reconcile(samples, sessionID, stop); });
    }

    std::atomic<int> reconciled{0};

private:
    std::shared_ptr<SpeechRuntime> runtime_;
    ModelTime& time_;
};

class TimedFormatter : public TextFormatting {
public:
    TimedFormatter(std::shared_ptr<TextFormatting> formatter, ModelTime& time) : formatter_(std::move(formatter)), time_(time) {}
    void prepare(std::stop_token stop) override { formatter_->prepare(stop); }
    std::string format(const std::string& text, TextStyle style, const std::string& context,
                       const std::vector<std::string>& vocabulary, std::stop_token stop) override {
        return time_.measure([&] { return formatter_->format(text, style, context, vocabulary, stop); });
    }

private:
    std::shared_ptr<TextFormatting> formatter_;
    ModelTime& time_;
};

// Phrases of one to four words with short pauses, as in the pipeline's speech tests.
testsupport::CodedSpeech codedDictation(int frames) {
    testsupport::CodedSpeech speech;
    speech.quiet(5);
    for (int id = 100, phrase = 0; speech.frameCount() + 30 <= frames; ++phrase) {
        for (int word = 0; word <= phrase % 4; ++word) speech.token(id++ % 8'000 + 100).quiet(1);
        speech.quiet(2 + phrase % 3);
    }
    return speech.quiet(frames - speech.frameCount());
}

void BM_FinishADictation(benchmark::State& state) {
    const auto data = testsupport::sharedDataFolder();
    if (!data || !std::filesystem::exists(*data / "silero_vad.jit")) {
        state.SkipWithError("shared test data with silero_vad.jit not found (set PARLANTO_TEST_DATA)");
        return;
    }
    static const auto runtime =
        std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(*data / "silero_vad.jit"));
    runtime->prepare({});
    ModelTime modelTime;
    const auto speech = std::make_shared<TimedSpeech>(runtime, modelTime);
    const auto formatter =
        std::make_shared<TimedFormatter>(std::make_shared<pipelinefakes::CapitalisingFormatter>(), modelTime);
    const auto dictation = codedDictation(static_cast<int>(state.range(0) * 25 / 2));
    const auto audio = dictation.samples();
    const auto planted = testsupport::codedParakeet().text(dictation.ids());
    double total = 0;
    double model = 0;
    double words = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // An overlap of six whole frames: the coded recogniser reads windows that start on a frame.
        ProcessingPipeline pipeline(speech, formatter, 224'000, 7'680, nullptr, 720'000, 240'000);
        pipeline.start(UUID(), state.range(1) ? TextStyle::original : TextStyle::cleaned, {});
        for (std::size_t offset = 0; offset < audio.size(); offset += 1'600) {
            pipeline.append(std::span(audio).subspan(offset, std::min<std::size_t>(1'600, audio.size() - offset)));
        }
        pipeline.waitForIdle();
        modelTime.reset();
        speech->reconciled = 0;
        state.ResumeTiming();
        const auto begin = Clock::now();
        const auto result = pipeline.finish();
        total = std::chrono::duration<double>(Clock::now() - begin).count();
        model = modelTime.seconds();
        words = static_cast<double>(result.original.empty() ? 0 : std::count(result.original.begin(), result.original.end(), ' ') + 1);
        if (result.original != planted) {
            std::fprintf(stderr, "%lld s: the planted words did not come back in order\n  planted: %s\n  result:  %s\n",
                         static_cast<long long>(state.range(0)), planted.c_str(), result.original.c_str());
            std::exit(EXIT_FAILURE);
        }
    }
    state.counters["wholeDecodes"] = speech->reconciled.load();
    state.counters["words"] = words;
    state.counters["finishMilliseconds"] = 1e3 * total;
    state.counters["modelMilliseconds"] = 1e3 * model;
    state.counters["ownMilliseconds"] = 1e3 * (total - model);
    state.counters["ownPercent"] = total > 0 ? 100 * (total - model) / total : 0;
}
// Recording length in seconds, and 1 for style `original`. Appended faster than real time, the
// cleaned dictations end with a checkpoint of every sample, which `finish` takes over; style
// `original` has no checkpoints, so `finish` decodes the whole recording again.
BENCHMARK(BM_FinishADictation)
    ->Args({10, 0})
    ->Args({20, 0})
    ->Args({180, 0})
    ->Args({600, 0})
    ->Args({1'200, 0})
    ->Args({180, 1})
    ->Args({1'200, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
