// The offline clustering stage on a synthetic hour: 1,800 windows of 10 s every 2 s, 589 frames
// each, up to 3 local speakers, 4 true speakers taking turns of 7 s that overlap by 0.5 s. Every
// local speaker active for 2 s or more has an embedding (its speaker's direction plus noise) and
// rho features. `cluster` as a whole, then its parts alone: the agglomerative warm start, VBx, the
// centroid assignment (one-to-one within windows) and the reconstruction. Goal: `cluster` under
// 5 s on one core (run with OPENBLAS_NUM_THREADS=1 under taskset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/ConstrainedClusterAssignment.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"
#include "Sonavox/Diarizer/Offline/Utils/OfflineReconstruction.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using sonavox::OfflineClusteringStage::Rows;

// The grid runs past the hour: the last window starts at 1799 x 2 = 3598 s and ends at 3608 s. A
// frame lasts 10 / 589 s, about 17 ms.
constexpr std::int64_t windows = 1800;
constexpr std::int64_t frames = 589;
constexpr double windowSeconds = 10;
constexpr double stepSeconds = 2;
constexpr double turnSeconds = 7;
constexpr double overlapSeconds = 0.5;

// Divides time into 7 s turns and gives turn n to speaker n % 4. At t = 6.6 the turn is 0, so
// speaker 0 speaks, and speaker 1 does too because 6.6 >= 7 - 0.5. The modulo also wraps the
// overlap: at 27.6 s speakers 3 and 0 both speak. The cast truncates, so t must not be negative.
bool speaking(int speaker, double t) {
    const auto turn = static_cast<std::int64_t>(t / turnSeconds);
    if (turn % 4 == speaker) return true;
    // The next speaker starts half a second before the turn ends.
    return (turn + 1) % 4 == speaker && t >= static_cast<double>(turn + 1) * turnSeconds - overlapSeconds;
}

// Fixed seed and a single generator make the data repeatable with a given standard library. Every
// draw comes from that one sequence, so adding, removing or reordering draws changes all the data
// that follows.
sonavox::PreparedDiarization syntheticHour() {
    std::mt19937 random(95);
    std::normal_distribution<double> normal;
    Rows directions(4, std::vector<double>(256));
    for (auto& direction : directions) {
        for (double& value : direction) value = normal(random);
    }
    sonavox::PreparedDiarization prepared;
    auto& segmentation = prepared.segmentation;
    segmentation.numChunks = windows;
    segmentation.numFrames = frames;
    segmentation.numSpeakers = 3;
    segmentation.frameDuration = windowSeconds / frames;
    for (std::int64_t k = 0; k < windows; ++k) {
        const double offset = static_cast<double>(k) * stepSeconds;
        segmentation.chunkOffsets.push_back(offset);
        std::vector<int> slots;  // speaker of each local slot, by first appearance
        // This reference points into speakerWeights, and the next window's emplace_back may move
        // the elements, so it must not be kept beyond this iteration.
        auto& rows = segmentation.speakerWeights.emplace_back(frames, std::vector<float>(3, 0.0f));
        std::vector<std::int64_t> active(3, 0);
        for (std::int64_t f = 0; f < frames; ++f) {
            const double t = offset + static_cast<double>(f) * segmentation.frameDuration;
            for (int speaker = 0; speaker < 4; ++speaker) {
                if (!speaking(speaker, t)) continue;
                // Slots are numbered by first appearance within the window, so the same speaker
                // can have different slots in different windows. The window at 6 s maps slots 0,
                // 1, 2 to speakers 0, 1, 2, while the one at 8 s maps slots 0, 1 to speakers 1, 2
                // and leaves the third column zero.
                auto slot = std::find(slots.begin(), slots.end(), speaker) - slots.begin();
                if (slot == static_cast<std::ptrdiff_t>(slots.size())) {
                    // Keeps the slot index within the three columns. With 7 s turns a 10 s window
                    // meets at most three speakers, but longer windows or shorter turns could
                    // bring a fourth, which is then dropped.
                    if (slots.size() == 3) continue;
                    slots.push_back(speaker);
                }
                rows[static_cast<std::size_t>(f)][static_cast<std::size_t>(slot)] = 1.0f;
                ++active[static_cast<std::size_t>(slot)];
            }
        }
        for (std::size_t slot = 0; slot < slots.size(); ++slot) {
            // Two seconds are 117.8 frames, so a slot needs 118. In the window at 6 s, speaker 0
            // has only 1 s left and gets no embedding, though its frames stay in the segmentation
            // weights.
            if (static_cast<double>(active[slot]) * segmentation.frameDuration < 2.0) continue;
            sonavox::TimedEmbedding timed;
            timed.chunkIndex = k;
            timed.speakerIndex = static_cast<std::int64_t>(slot);
            timed.startTime = offset;
            timed.endTime = offset + windowSeconds;
            const auto& direction = directions[static_cast<std::size_t>(slots[slot])];
            for (std::size_t d = 0; d < 256; ++d) {
                // Noise of half the direction's spread puts two embeddings of one speaker at a
                // cosine similarity near 1 / 1.25 = 0.8, while different speakers stay near 0.
                timed.embedding256.push_back(static_cast<float>(direction[d] + 0.5 * normal(random)));
            }
            // Uses the first 128 values of the same direction, so the rho features and the
            // embeddings group the same way.
            for (std::size_t d = 0; d < 128; ++d) timed.rho128.push_back(3 * direction[d] + 0.5 * normal(random));
            prepared.timedEmbeddings.push_back(std::move(timed));
        }
    }
    return prepared;
}

// Built on the first call and then shared by every benchmark. Callers fetch it before their timed
// loop, which keeps the generation out of the measurements.
const sonavox::PreparedDiarization& hour() {
    static const auto prepared = syntheticHour();
    return prepared;
}

// Takes a copy because it sorts. Sorting must come first, since unique only drops adjacent
// repeats: {2, 0, 2, 1} becomes {0, 1, 2, 2} and gives 3.
std::size_t distinct(std::vector<std::int64_t> labels) {
    std::ranges::sort(labels);
    return static_cast<std::size_t>(std::ranges::distance(labels.begin(), std::ranges::unique(labels).begin()));
}

// Only psi is filled in, with one value for each of the 128 rho dimensions.
sonavox::OfflineDiarizerModels models() {
    sonavox::OfflineDiarizerModels set;
    set.pldaPsi.assign(128, 1.0);
    return set;
}

// Rows keep the order of timedEmbeddings, so row i of either kind belongs to the same embedding.
// Labels computed from one kind can therefore be used with the other.
Rows features(bool rho) {
    Rows rows;
    for (const auto& timed : hour().timedEmbeddings) {
        if (rho) {
            rows.push_back(timed.rho128);
        } else {
            // The iterator pair widens the float embedding to the double rows that the clustering
            // takes.
            rows.emplace_back(timed.embedding256.begin(), timed.embedding256.end());
        }
    }
    return rows;
}

void wholeStage(benchmark::State& state) {
    const auto& prepared = hour();
    const MachineLoad load(state);
    const auto set = models();
    const sonavox::AppLogger logger("OfflineDiarizer");
    std::size_t segments = 0;
    std::size_t speakers = 0;
    for (auto _ : state) {
        const auto result = sonavox::OfflineClusteringStage::cluster(prepared, sonavox::OfflineDiarizerConfig::default_(),
                                                                     set, logger);
        segments = result.segments.size();
        speakers = result.speakerDatabase->size();
    }
    // Checked after the loop, on the last iteration's result, so the check costs no measured time.
    if (speakers != 4 || segments == 0) state.SkipWithError("the hour's four speakers were not found");
    state.counters["embeddings"] = static_cast<double>(prepared.timedEmbeddings.size());
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(wholeStage)->Unit(benchmark::kMillisecond);

void agglomerativeWarmStart(benchmark::State& state) {
    const auto rows = features(false);
    const MachineLoad load(state);
    std::vector<std::int64_t> labels;
    for (auto _ : state) benchmark::DoNotOptimize(labels = sonavox::AHCClustering().cluster(rows, 0.6));
    if (labels.size() != rows.size() || distinct(labels) != 4) state.SkipWithError("not four clusters");
}
BENCHMARK(agglomerativeWarmStart)->Unit(benchmark::kMillisecond);

// The warm start runs once, before timing, and its labels come from the embeddings while the
// refinement reads rho; the two match by index. The transform gets no model because rho is already
// computed.
void vbxRefinement(benchmark::State& state) {
    const auto labels = sonavox::AHCClustering().cluster(features(false), 0.6);
    const auto rho = features(true);
    const sonavox::VBxClustering vbx(sonavox::OfflineDiarizerConfig::default_(),
                                     sonavox::PLDATransform(nullptr, models().pldaPsi));
    const MachineLoad load(state);
    sonavox::VBxOutput output;
    for (auto _ : state) benchmark::DoNotOptimize(output = vbx.refine(rho, labels));
    // Counts weights above the epsilon instead of taking the length of pi, so a cluster whose
    // weight has faded to that level is not counted.
    if (std::ranges::count_if(output.pi, [](double weight) { return weight > sonavox::VBxOutput::activeClusterEpsilon; }) != 4) {
        state.SkipWithError("not four active clusters");
    }
}
BENCHMARK(vbxRefinement)->Unit(benchmark::kMillisecond);

void centroidAssignment(benchmark::State& state) {
    const auto rows = features(false);
    const auto labels = sonavox::AHCClustering().cluster(rows, 0.6);
    const auto centroids = sonavox::OfflineClusteringStage::computeCentroidsFromClusters(rows, labels);
    std::vector<int> chunks;
    // Parallel to rows: chunks[i] is the window of row i, which the assignment needs to keep a
    // window's embeddings apart.
    for (const auto& timed : hour().timedEmbeddings) chunks.push_back(static_cast<int>(timed.chunkIndex));
    const MachineLoad load(state);
    std::vector<int> assigned;
    for (auto _ : state) {
        const auto scores = sonavox::OfflineClusteringStage::centroidScores(rows, centroids);
        benchmark::DoNotOptimize(assigned = sonavox::ConstrainedClusterAssignment::assign(scores, chunks));
    }
    // At most three embeddings a window for four clusters: every one is placed, each window's apart.
    std::set<std::pair<int, int>> placed;
    for (std::size_t i = 0; i < assigned.size(); ++i) {
        // A negative value marks an embedding without a cluster. Otherwise emplace fails when the
        // pair exists already: two embeddings of window 3 both in cluster 1 would insert (3, 1)
        // twice.
        if (assigned[i] < 0 || !placed.emplace(chunks[i], assigned[i]).second) {
            state.SkipWithError("an embedding was left out or shares its window's cluster");
            break;
        }
    }
    state.counters["centroids"] = static_cast<double>(centroids.size());
}
BENCHMARK(centroidAssignment)->Unit(benchmark::kMillisecond);

void reconstruction(benchmark::State& state) {
    const auto& prepared = hour();
    const auto rows = features(false);
    const auto labels = sonavox::AHCClustering().cluster(rows, 0.6);
    const auto centroids = sonavox::OfflineClusteringStage::computeCentroidsFromClusters(rows, labels);
    // The table is prepared once outside the loop, so only buildSegments is timed.
    const auto table = sonavox::OfflineClusteringStage::buildChunkAssignments(
        prepared.segmentation, prepared.timedEmbeddings, sonavox::OfflineClusteringStage::assignEmbeddings(rows, centroids),
        static_cast<std::int64_t>(centroids.size()));
    const sonavox::OfflineReconstruction builder(sonavox::OfflineDiarizerConfig::default_());
    const MachineLoad load(state);
    std::size_t segments = 0;
    std::set<std::string> speakers;
    for (auto _ : state) {
        const auto built = builder.buildSegments(prepared.segmentation, table, centroids);
        segments = built.size();
        // Collecting the speaker ids serves the check alone, so the clock stops for it. Clearing
        // the set first makes the final check cover the last iteration only.
        state.PauseTiming();
        speakers.clear();
        for (const auto& segment : built) speakers.insert(segment.speakerId());
        state.ResumeTiming();
    }
    if (speakers.size() != 4) state.SkipWithError("the segments do not hold four speakers");
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(reconstruction)->Unit(benchmark::kMillisecond);

}  // namespace
