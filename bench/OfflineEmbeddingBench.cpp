// The embedding extraction loop over one hour of three coded speakers (1,800 segmentation windows
// of 10 s every 2 s) through the coded FBANK, embedding and PLDA models, timed apart from the
// models' own computation. Goal: under 0.3 ms per window outside the predictions, on one core.
// FBANK runs in batches of the configured 32 windows (56 batches of 32 and one of 8).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "Sonavox/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "Sonavox/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "Sonavox/Shared/ArrayAudioSampleSource.hpp"
#include "bench/CodedOfflineHour.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void embedOneHour(benchmark::State& state) {
    const MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    testsupport::writeCodedOfflineDiarizer(folder.path());
    const auto config = sonavox::OfflineDiarizerConfig::default_();
    const sonavox::ArrayAudioSampleSource audio(codedOfflineHour());
    const auto segmentationModel = platform::coreml::MLModel::load(folder.path() / "Segmentation.mlmodelc");
    std::vector<sonavox::SegmentationChunk> chunks;
    sonavox::OfflineSegmentationProcessor().process(audio, *segmentationModel, config, [&](const auto& chunk) {
        chunks.push_back(chunk);
        return sonavox::SegmentationChunkContinuation::proceed;
    });
    const sonavox::OfflineEmbeddingExtractor extractor(
        testsupport::timedModel(folder.path() / "FBank.mlmodelc"), testsupport::timedModel(folder.path() / "Embedding.mlmodelc"),
        sonavox::PLDATransform(testsupport::timedModel(folder.path() / "PldaRho.mlmodelc"), testsupport::codedPldaPsi()),
        config);

    double own = 0;
    std::size_t embeddings = 0;
    std::vector<sonavox::TimedEmbedding> results;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        std::size_t next = 0;
        const auto start = Clock::now();
        results = extractor.extractEmbeddings(audio, [&]() -> std::optional<sonavox::SegmentationChunk> {
            if (next == chunks.size()) return std::nullopt;
            return chunks[next++];
        });
        embeddings = results.size();
        const std::chrono::duration<double> wall = Clock::now() - start;
        own += wall.count() - static_cast<double>(testsupport::modelNanoseconds) / 1e9;
    }
    // The turns never overlap, so each mask holds one speaker: the coded embedding counts its frames
    // (at least the 20 % of a window that a mask needs) and no other speaker's. Every window holds a
    // whole turn, and at most the three speakers.
    const bool oneSpeakerEach = std::ranges::all_of(results, [](const sonavox::TimedEmbedding& result) {
        const auto& values = result.embedding256;
        return std::ranges::count_if(values, [](float value) { return value != 0; }) == 1 &&
               std::ranges::any_of(values.begin(), values.begin() + 3, [](float value) { return value >= 0.2f * 589; });
    });
    if (!oneSpeakerEach || embeddings < chunks.size() || embeddings > 3 * chunks.size()) {
        state.SkipWithError("a mask with another speaker's frames, or windows without their speakers");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["own_ms_per_window"] = own / iterations / static_cast<double>(chunks.size()) * 1e3;
    state.counters["windows"] = static_cast<double>(chunks.size());
    state.counters["embeddings"] = static_cast<double>(embeddings);
    state.counters["predictions"] = static_cast<double>(testsupport::predictionCount);
}
BENCHMARK(embedOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
