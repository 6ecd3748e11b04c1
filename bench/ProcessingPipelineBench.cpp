// The processing pipeline's own cost while a 20-minute dictation is appended in 100 ms chunks, as
// the microphone delivers it: intake, segmentation, seam stitching and the streaming dictionary,
// with a recogniser and a voice activity detector that answer at once. Counters: the pipeline's
// processor time per second of audio (outside the two models) as a share of real time, and the
// mean and longest time a caller spends in `append`.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sstream>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/ProcessingPipelineInspector.hpp"

namespace {

using namespace parlanto::core;
using platform::foundation::UUID;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A word every 0.4 s of the window, an end of speech every 3.072 s; the time spent answering is
// counted so that it can be taken out of the pipeline's share.
class InstantModels : public SpeechTranscribing, public SpeechActivityDetecting {
public:
    void prepare(std::stop_token) override {}
    TranscriptSegment transcribe(std::span<const float> samples, const UUID& sessionID, int index, double offset,
                                 std::stop_token) override {
        const double begin = threadSeconds();
        TranscriptSegment segment{.sessionID = sessionID, .index = index};
        const double end = offset + static_cast<double>(samples.size()) / 16'000;
        for (auto word = static_cast<long>(std::ceil(offset / 0.4)); 0.4 * static_cast<double>(word) + 0.3 <= end; ++word) {
            const auto text = "wort" + std::to_string(word);
            segment.words.push_back({text, 0.4 * static_cast<double>(word), 0.4 * static_cast<double>(word) + 0.3});
            segment.text += (segment.text.empty() ? "" : " ") + text;
        }
        addModelTime(threadSeconds() - begin);
        return segment;
    }
    SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token) override {
        const double begin = threadSeconds();
        SpeechActivityResult result{.state = state};
        result.state.modelState.processedSamples += static_cast<std::int64_t>(samples.size());
        result.speechEnded = result.state.modelState.processedSamples % (12 * 4'096) == 0;
        addModelTime(threadSeconds() - begin);
        return result;
    }

    double modelSeconds() const { return modelNanoseconds_.load() / 1e9; }

private:
    void addModelTime(double seconds) { modelNanoseconds_ += static_cast<long long>(seconds * 1e9); }
    std::atomic<long long> modelNanoseconds_{0};
};

void BM_PipelineOwnCostOverTwentyMinutes(benchmark::State& state) {
    constexpr std::size_t chunk = 1'600;
    constexpr std::size_t total = 19'200'000;
    std::vector<float> audio(chunk);
    for (std::size_t index = 0; index < chunk; ++index) audio[index] = 0.1f * std::sin(0.05f * static_cast<float>(index));
    const std::vector<DictionaryEntry> dictionary{{.id = "1", .phrase = "wort17", .replacement = "Siebzehn"},
                                                  {.id = "2", .phrase = "wort2 wort3"}};
    double ownShare = 0;
    double appendMean = 0;
    double appendLongest = 0;
    for (auto _ : state) {
        const auto models = std::make_shared<InstantModels>();
        ProcessingPipeline pipeline(models, std::make_shared<pipelinefakes::UnchangedFormatter>(), 224'000, 8'000, nullptr, 720'000, 240'000);
        pipeline.start(UUID(), TextStyle::original, dictionary);
        const double processBefore = processSeconds();
        double appendTotal = 0;
        appendLongest = 0;
        for (std::size_t received = 0; received < total; received += chunk) {
            const auto begin = std::chrono::steady_clock::now();
            pipeline.append(audio);
            const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            appendTotal += spent;
            appendLongest = std::max(appendLongest, spent);
        }
        pipeline.waitForIdle();
        const double own = processSeconds() - processBefore - models->modelSeconds();
        ownShare = own / (static_cast<double>(total) / 16'000);
        appendMean = appendTotal / static_cast<double>(total / chunk);
        auto raw = ProcessingPipelineInspector(pipeline).raw();
        benchmark::DoNotOptimize(raw);
        // The seams keep every word once and in order, up to the last end of speech (390 x 3.072 s,
        // after wort2994), but for the words across an end of speech with their middle before it:
        // the window before never hears them whole and the one after leaves them to it. In samples,
        // word w spans 6,400 w to 6,400 w + 4,800 and the ends of speech fall every 49,152.
        const auto heard = [](long w) { return (6'400 * w + 4'799) / 49'152 == (6'400 * w + 2'400) / 49'152; };
        std::ostringstream joined;
        for (const auto& piece : raw) joined << piece << ' ';
        std::istringstream words(joined.str());
        long next = 0;
        bool inOrder = true;
        for (std::string word; inOrder && words >> word; ++next) {
            while (!heard(next)) ++next;
            inOrder = word == "wort" + std::to_string(next);
        }
        if (!inOrder || next != 2995) {
            state.SkipWithError("words lost, repeated or out of order at the seams");
            break;
        }
    }
    state.counters["ownCpuPercentOfRealTime"] = 100 * ownShare;
    state.counters["appendMeanMicroseconds"] = 1e6 * appendMean;
    state.counters["appendLongestMicroseconds"] = 1e6 * appendLongest;
}
BENCHMARK(BM_PipelineOwnCostOverTwentyMinutes)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
