// The multilingual engine's conversions at their real sizes: seeding 30 layers of decode state from
// the prefill's caches (2 x 62.9 M values), reading one such cache into floats, and loading a
// 50 MB F16 tables file.
// Goals on one core: 500 M values per second for each conversion (seeding under 0.3 s), the tables
// file read and widened at 500 MB/s or more.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Sonavox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonavox/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/CoreML/MLState.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace c = sonavox::ChatterboxConstants;
namespace st = testsupport::safetensors;

// Times three data conversions and checks each result against values planted beforehand. Two of
// them start from the same kind of array, a five-dimensional cache with sparse known values: one
// spreads a pair of such caches over per-layer state tensors, the other flattens a single cache
// into floats. The third reads a tables file written to a temporary folder. Inputs are built
// before the timed loops, so only the conversions and a few cheap checks are measured. The
// constant is one layer's share of a cache, which turns a flat index into a layer and an offset.
constexpr std::int64_t layerElements = c::kvHeads * c::maxContext * c::headDim;

// Plants a value at every 997th element and leaves the rest untouched, which the checks expect to
// read as 0. Since 997 and 1,000 share no factor, the planted values run through all of 0/7 to
// 999/7 (about 142.7), well within half precision's range. Index 997, for example, gets 997 / 7,
// about 142.43.
std::shared_ptr<MLMultiArray> cache(MLMultiArrayDataType type) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{c::layerCount, 1, c::kvHeads, c::maxContext, c::headDim}, type);
    for (std::int64_t i = 0; i < array->count(); i += 997) array->set(i, static_cast<double>(i % 1000) / 7.0);
    return array;
}

void seedState(benchmark::State& state) {
    MachineLoad load(state);
    // The argument picks the caches' type alone. The state tensors below are always float16, so 16
    // measures a conversion between equal types and 32 one that narrows.
    const auto type = state.range(0) == 16 ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
    const auto kvK = cache(type);
    const auto kvV = cache(type);
    std::map<std::string, std::shared_ptr<MLMultiArray>> tensors;
    for (std::int64_t l = 0; l < c::layerCount; ++l) {
        for (const char* prefix : {"kv_k_", "kv_v_"})
            tensors[prefix + std::to_string(l)] = std::make_shared<MLMultiArray>(
                std::vector<std::int64_t>{1, c::kvHeads, c::maxContext, c::headDim}, MLMultiArrayDataType::float16);
    }
    platform::coreml::MLState decodeState(tensors);
    for (auto _ : state) sonavox::ChatterboxMLSupport::seedState(decodeState, *kvK, *kvV, c::layerCount, layerElements);
    // Every planted value lands in its layer's tensor to half precision, its neighbour stays 0.
    for (std::int64_t i = 0; i < kvK->count(); i += 997) {
        // The quotient is the layer and the remainder the place inside it: index layerElements + 5
        // belongs to layer 1 at offset 5.
        const auto seeded = decodeState.tensor("kv_v_" + std::to_string(i / layerElements));
        const double expected = kvV->get(i);
        // Rounding to a half is off by at most 1 part in 2,048, which the tolerance of 1 in 1,000
        // admits; a planted 0 must come back as exactly 0. The neighbour is skipped at a layer's
        // last element, where reading it would run past the tensor.
        if (std::abs(seeded->get(i % layerElements) - expected) > expected * 1e-3 ||
            (i % layerElements + 1 < layerElements && seeded->get(i % layerElements + 1) != 0)) {
            state.SkipWithError("a cache value was not seeded");
            break;
        }
    }
    state.counters["values_per_s"] = benchmark::Counter(static_cast<double>(2 * kvK->count()), benchmark::Counter::kIsIterationInvariantRate);
}

void floatBuffer(benchmark::State& state) {
    MachineLoad load(state);
    const auto kv = cache(MLMultiArrayDataType::float16);
    for (auto _ : state) {
        const auto values = sonavox::ChatterboxMLSupport::floatBuffer(*kv);
        benchmark::DoNotOptimize(values);
        // Exact comparison works here because every half has an exact float and double form.
        if (std::ssize(values) != kv->count() || values[997] != kv->get(997) || values.back() != kv->get(kv->count() - 1)) {
            state.SkipWithError("floats differ from the cache");
            break;
        }
    }
    state.counters["values_per_s"] = benchmark::Counter(static_cast<double>(kv->count()), benchmark::Counter::kIsIterationInvariantRate);
}

void loadTables(benchmark::State& state) {
    MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    const auto table = [](const char* name, std::int64_t rows) {
        return st::Tensor{name, "F16", {rows, c::hiddenSize}, std::string(static_cast<std::size_t>(rows * c::hiddenSize * 2), '\x3c')};
    };
    const std::string file = st::file({table("text_emb", 2454), table("speech_emb", 21000), table("text_pos_emb", 256),
                                       table("speech_pos_emb", 1024)});
    st::writeFile(folder / "tables.safetensors", file);
    for (auto _ : state) {
        const auto tables = sonavox::ChatterboxTables::load(folder / "tables.safetensors");
        benchmark::DoNotOptimize(tables);
        // Every half is 0x3C3C, 1 + 60 / 1024.
        if (tables.speechEmb.rows != 21000 || tables.speechPos.values.back() != 1.05859375f) {
            state.SkipWithError("tables read wrong");
            break;
        }
    }
    // The rate counts the whole file, header included, once per finished iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

}  // namespace

BENCHMARK(seedState)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(floatBuffer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(loadTables)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
