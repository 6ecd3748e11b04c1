// The frame-wise argmax of the non-autoregressive recognisers over [1, 1804, 25000] logits (the
// SenseVoice encoder's largest bucket), in float32 and float16. Goal: float16 within 2x of
// float32 (one bulk widening, then the same search); the times are per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "Sonavox/ASR/Shared/LogitsArgmax.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace {

using platform::coreml::MLMultiArray;
using Type = platform::coreml::MLMultiArrayDataType;

void BM_ArgmaxPerFrame(benchmark::State& state) {
    const auto type = static_cast<Type>(state.range(0));
    MLMultiArray logits({1, 1804, 25000}, type);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> score(-10, 10);
    std::vector<float> values(static_cast<std::size_t>(logits.count()));
    for (auto& value : values) value = score(generator);
    logits.writeFloats(0, values);
    // The first maximum of each frame as stored (float16 rounding makes ties).
    const auto stored = logits.floats();
    std::vector<std::int64_t> expected;
    for (auto frame = stored.begin(); frame != stored.end(); frame += 25000)
        expected.push_back(std::max_element(frame, frame + 25000) - frame);
    for (auto _ : state) {
        auto indices = sonavox::LogitsArgmax::argmaxPerFrame(logits, 1804);
        benchmark::DoNotOptimize(indices);
        if (indices != expected) {
            state.SkipWithError("argmax differs from the frames' first maximum");
            break;
        }
    }
}
BENCHMARK(BM_ArgmaxPerFrame)->Arg(static_cast<int>(Type::float32))->Arg(static_cast<int>(Type::float16))->Unit(benchmark::kMillisecond);

}  // namespace
