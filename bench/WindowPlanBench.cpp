// The audio the recogniser decodes per second of speech while a dictation is spoken, as the
// pipeline plans its windows, beside the same figure for the plan before any window was moved or
// stretched ("asCut": each window decodes its audio as segmentation cuts it, the reference of the
// ratio) and for two later plans: "movedBack" started
// every window before the last frames of the window before and decoded a 15 s stretch first where
// that made it longer than 15 s; "cutWordsOnly" did so only before a word the window before heard
// up to 0.8 s before its end. Each run first checks that the pipeline wrote every spoken word once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"

namespace {

using namespace parlanto::core;
using platform::foundation::UUID;

constexpr std::size_t core = 224'000;
constexpr std::size_t overlap = 8'000;
constexpr std::size_t modelWindow = 240'000;
constexpr std::size_t chunk = 4'096;

// Words of 0.2 s to 0.9 s with gaps up to 0.2 s; with `pauses`, 0.8 s of quiet every 3 s to 8 s.
std::vector<TranscriptWord> spoken(double seconds, bool pauses, unsigned seed) {
    std::mt19937 random(seed);
    const auto between = [&](double low, double high) { return low + (high - low) * (random() % 1'000) / 1'000.0; };
    std::vector<TranscriptWord> words;
    double time = 0.3;
    double nextPause = between(3, 8);
    while (time < seconds - 1.5) {
        const double length = between(0.2, 0.9);
        words.push_back({"wort" + std::to_string(words.size()), time, time + length});
        time += length + between(0.04, 0.2);
        if (pauses && time > nextPause) {
            time += 0.8;
            nextPause = time + between(3, 8);
        }
    }
    return words;
}

// Hears every spoken word that lies whole in the decoded audio, and the part of one an edge cuts;
// ends speech in the chunk where 0.5 s of quiet have passed.
class HeardSpeech : public SpeechTranscribing, public SpeechActivityDetecting {
public:
    explicit HeardSpeech(std::vector<TranscriptWord> words) : words_(std::move(words)) {}

    void prepare(std::stop_token) override {}

    TranscriptSegment transcribe(std::span<const float> samples, const UUID& sessionID, int index, double offset,
                                 std::stop_token) override {
        decoded_ += samples.size();
        TranscriptSegment segment{.sessionID = sessionID, .index = index};
        segment.words = heard(offset, offset + static_cast<double>(samples.size()) / 16'000);
        for (const auto& word : segment.words) segment.text += (segment.text.empty() ? "" : " ") + word.text;
        return segment;
    }

    SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token) override {
        SpeechActivityResult result{.state = state};
        result.state.modelState.processedSamples += static_cast<std::int64_t>(samples.size());
        result.speechEnded = speechEnds(static_cast<std::size_t>(result.state.modelState.processedSamples));
        return result;
    }

    std::vector<TranscriptWord> heard(double from, double to) const {
        std::vector<TranscriptWord> heard;
        for (const auto& word : words_) {
            if (word.end <= from || word.start >= to) continue;
            auto piece = word;
            const auto half = word.text.size() / 2;
            if (word.start < from) piece = {word.text.substr(half), from, word.end};
            if (word.end > to) piece = {word.text.substr(0, half), piece.start, to};
            heard.push_back(piece);
        }
        return heard;
    }

    bool speechEnds(std::size_t chunkEnd) const {
        const double end = static_cast<double>(chunkEnd) / 16'000;
        const double start = end - static_cast<double>(chunk) / 16'000;
        const auto quietSince = [&](double time) {
            double last = 0;
            for (const auto& word : words_) {
                if (word.start >= time) return time - last >= 0.5 ? last : -1.0;
                last = std::max(last, word.end);
            }
            return time - last >= 0.5 ? last : -1.0;
        };
        const double since = quietSince(end);
        return since >= 0 && since + 0.5 > start;
    }

    std::size_t decoded() const { return decoded_; }
    const std::vector<TranscriptWord>& words() const { return words_; }

private:
    std::vector<TranscriptWord> words_;
    std::atomic<std::size_t> decoded_{0};
};

std::string text(const std::vector<TranscriptWord>& words) {
    std::string joined;
    for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word.text;
    return joined;
}

// The windows as segmentation cuts them: by length after 14.5 s, and at every end of speech.
std::vector<std::pair<SampleRange, SampleRange>> cutWindows(const HeardSpeech& speech, std::size_t total) {
    std::vector<std::pair<SampleRange, SampleRange>> windows;  // commit, audio
    std::size_t committed = 0;
    const auto cut = [&](std::size_t commitEnd, std::size_t decodeEnd, bool withOverlap) {
        const std::size_t from = withOverlap ? (committed > overlap ? committed - overlap : 0) : committed;
        windows.push_back({{committed, commitEnd}, {from, decodeEnd}});
        committed = commitEnd;
    };
    std::size_t scanned = 0;
    for (; scanned + chunk <= total; scanned += chunk) {
        const std::size_t end = scanned + chunk;
        if (end - committed >= core + overlap) cut(committed + core, committed + core + overlap, true);
        if (speech.speechEnds(end) && committed < end) cut(end, end, committed > 0);
    }
    while (total - committed > core + overlap) cut(committed + core, committed + core + overlap, true);
    if (committed < total) cut(total, total, committed > 0);
    return windows;
}

// An earlier plan's decoded samples: each window starts before the words the window before heard up
// to `margin` s before its end (0.48 s for a window cut at a pause in `movedBack`), 0.8 s before
// the first of them, or, in `movedBack`, 0.88 s before the last frames of its audio after its last
// word; never before that window's audio. A 15 s stretch is decoded first where the window would
// grow past 15 s.
std::size_t earlierPlanDecoded(const HeardSpeech& speech, std::size_t total, bool movedBack) {
    std::size_t decoded = 0;
    std::optional<SampleRange> previous;
    bool previousByLength = false;
    for (auto [commit, audio] : cutWindows(speech, total)) {
        std::size_t from = audio.lowerBound;
        if (previous) {
            const double end = previous->upperBound / 16'000.0;
            const double margin = movedBack && !previousByLength ? 0.48 : 0.8;
            const auto words = speech.heard(previous->lowerBound / 16'000.0, end);
            std::optional<double> start;
            for (const auto& word : words) {
                if (word.end >= end - margin) {
                    start = word.start - 0.8;
                    break;
                }
            }
            if (!start && movedBack) {
                double dropped = end - 0.4;
                for (const auto& word : words) dropped = std::max(dropped, word.end);
                start = dropped - 0.48;
            }
            if (start) {
                const auto at = static_cast<std::size_t>(std::max(0.0, std::round(*start * 16'000)));
                from = std::min(from, std::max(previous->lowerBound, at));
            }
        }
        if (audio.upperBound - from > modelWindow) {
            decoded += modelWindow;
        } else {
            audio.lowerBound = from;
        }
        decoded += audio.upperBound - audio.lowerBound;
        previous = audio;
        previousByLength = audio.upperBound > commit.upperBound;
    }
    return decoded;
}

// The samples the windows decode as segmentation cuts them.
std::size_t asCutDecoded(const HeardSpeech& speech, std::size_t total) {
    std::size_t decoded = 0;
    for (const auto& [commit, audio] : cutWindows(speech, total)) decoded += audio.upperBound - audio.lowerBound;
    return decoded;
}

void decodedPerSecond(benchmark::State& state, double seconds, bool pauses) {
    const auto words = spoken(seconds, pauses, 183);
    const auto total = static_cast<std::size_t>(seconds * 16'000);
    const std::vector<float> piece(1'600, 0.0f);
    double now = 0;
    for (auto _ : state) {
        const auto speech = std::make_shared<HeardSpeech>(words);
        ProcessingPipeline pipeline(speech, std::make_shared<pipelinefakes::UnchangedFormatter>(), core, overlap, nullptr, 720'000, modelWindow);
        pipeline.start(UUID(), TextStyle::original, {});
        // As the microphone delivers it: each 0.1 s is handled before the next arrives.
        for (std::size_t received = 0; received < total; received += piece.size()) {
            pipeline.append(piece);
            pipeline.waitForIdle();
        }
        const auto result = pipeline.finish();
        if (result.original != text(words)) {
            state.SkipWithError("the windows did not write every spoken word once");
            return;
        }
        now = static_cast<double>(speech->decoded()) / static_cast<double>(total);
    }
    HeardSpeech reference(words);
    const double asCut = static_cast<double>(asCutDecoded(reference, total)) / static_cast<double>(total);
    const double movedBack = static_cast<double>(earlierPlanDecoded(reference, total, true)) / static_cast<double>(total);
    const double cutWordsOnly = static_cast<double>(earlierPlanDecoded(reference, total, false)) / static_cast<double>(total);
    state.counters["decodedPerSecond"] = now;
    state.counters["asCutPerSecond"] = asCut;
    state.counters["movedBackPerSecond"] = movedBack;
    state.counters["cutWordsOnlyPerSecond"] = cutWordsOnly;
    state.counters["ratioToAsCut"] = now / asCut;
}

void BM_DecodedPerSecondOfContinuousSpeech(benchmark::State& state) {
    decodedPerSecond(state, static_cast<double>(state.range(0)), false);
}
BENCHMARK(BM_DecodedPerSecondOfContinuousSpeech)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DecodedPerSecondOfSpeechWithPauses(benchmark::State& state) { decodedPerSecond(state, 120, true); }
BENCHMARK(BM_DecodedPerSecondOfSpeechWithPauses)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
