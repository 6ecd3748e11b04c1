// One full Formpick question outside the model: a 224-byte context and 32 options of 96 bytes
// encoded into ids, then a model's 32 logits and probabilities checked and turned into the live
// softmax. Goal: under 20 µs per question on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Sonavox/Decision/Formpick/FormpickInput.hpp"
#include "Sonavox/Decision/Formpick/FormpickOutput.hpp"

namespace {

void BM_FormpickEncodeAndValidate(benchmark::State& state) {
    const std::string context(224, 'c');
    std::vector<std::string> options;
    for (int i = 0; i < 32; ++i) options.push_back(std::string(95, 'o') + static_cast<char>('A' + i));
    std::vector<float> logits(32);
    std::vector<float> probabilities(32);
    double sum = 0;
    for (int i = 0; i < 32; ++i) sum += std::exp(logits[i] = static_cast<float>(i % 7) * 0.5f);
    for (int i = 0; i < 32; ++i) probabilities[i] = static_cast<float>(std::exp(logits[i]) / sum);

    for (auto _ : state) {
        const sonavox::FormpickInput input(context, options);
        benchmark::DoNotOptimize(input.optionIds.data());
        const sonavox::FormpickOutput output(logits, probabilities, 32);
        benchmark::DoNotOptimize(output.selectedIndex);
        // The last option ends in its letter; logits peak first at option 6.
        if (input.optionIds[31 * 96 + 95] != 'A' + 31 + 1 || output.selectedIndex != 6) {
            state.SkipWithError("wrong ids or selection");
            break;
        }
    }
}
BENCHMARK(BM_FormpickEncodeAndValidate)->Unit(benchmark::kMicrosecond);

}  // namespace
