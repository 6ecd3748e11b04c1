// One hour of three coded speakers through `OfflineDiarizerManager::process`: segmentation and
// embedding extraction side by side, then clustering and reconstruction, with the coded models
// timed apart from the rest. Goal: under 20 s per hour outside the predictions on one core (run
// under taskset with one core and OPENBLAS_NUM_THREADS=1); the stages' split is the result's own
// timings (segmentation and extraction overlap, so their sum exceeds the wall time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "bench/CodedOfflineHour.hpp"
#include "bench/MachineLoad.hpp"
#include "tests/support/CodedOfflineDiarizer.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TimedModel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void diarizeOneHour(benchmark::State& state) {
    const testsupport::TemporaryDirectory folder;
    testsupport::writeCodedOfflineDiarizer(folder.path());
    sonavox::OfflineDiarizerModels models;
    models.segmentationModel = testsupport::timedModel(folder.path() / "Segmentation.mlmodelc");
    models.fbankModel = testsupport::timedModel(folder.path() / "FBank.mlmodelc");
    models.embeddingModel = testsupport::timedModel(folder.path() / "Embedding.mlmodelc");
    models.pldaRhoModel = testsupport::timedModel(folder.path() / "PldaRho.mlmodelc");
    models.pldaPsi = testsupport::codedPldaPsi();
    const auto samples = codedOfflineHour();
    sonavox::OfflineDiarizerManager manager;
    manager.initialize(models);

    const MachineLoad load(state);
    double own = 0;
    sonavox::DiarizationResult result;
    for (auto _ : state) {
        testsupport::modelNanoseconds = 0;
        testsupport::predictionCount = 0;
        const auto start = Clock::now();
        result = manager.process(samples);
        const std::chrono::duration<double> wall = Clock::now() - start;
        own += wall.count() - static_cast<double>(testsupport::modelNanoseconds) / 1e9;
        // Thirteen turns a minute, three voices.
        if (!result.speakerDatabase || result.speakerDatabase->size() != 3 || result.segments.size() != 13 * 60) {
            state.SkipWithError("wrong speakers or turns");
            return;
        }
    }
    const auto& timings = *result.timings;
    state.counters["own_s_per_hour"] = own / static_cast<double>(state.iterations());
    state.counters["segmentation_s"] = timings.segmentationSeconds();
    state.counters["embedding_s"] = timings.embeddingExtractionSeconds();
    state.counters["clustering_s"] = timings.speakerClusteringSeconds();
    state.counters["post_processing_s"] = timings.postProcessingSeconds();
    state.counters["predictions"] = static_cast<double>(testsupport::predictionCount);
    state.counters["segments"] = static_cast<double>(result.segments.size());
    state.counters["speakers"] = static_cast<double>(result.speakerDatabase->size());
}
BENCHMARK(diarizeOneHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
