// The multilingual Nemotron engine's token choice with a custom vocabulary: `selectToken` over
// 13,088 logits with 100 two-word terms, once with the candidates cached (several steps between
// two emissions) and once right after an emission (the candidates found again from the emitted
// tail). Goal: under 20 us per step on one core. Beside it, `candidates()` found again after an
// emission with 1,000 terms, for reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "bench/MachineLoad.hpp"
#include "platform/CoreML/MLMultiArray.hpp"
#include "tests/support/CodedNemotronMultilingual.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;
using testsupport::CodedNemotronMultilingual;

constexpr int vocabularySize = CodedNemotronMultilingual::blankId;

class ChoosingManager : public StreamingNemotronMultilingualAsrManager {
public:
    using StreamingNemotronMultilingualAsrManager::selectToken;
    using StreamingNemotronMultilingualAsrManager::vocabularyBias;
};

// Term 0 is "w1000 w1000": after "w1000" is emitted, its second word is proposed.
bool proposes(const std::vector<NemotronVocabularyBias::Candidate>& candidates, std::int64_t id) {
    return std::ranges::any_of(candidates, [id](const auto& candidate) { return candidate.tokenId == id; });
}

// Two-word terms over the coded vocabulary, whose pieces are "▁w" + id.
std::vector<CustomVocabularyTerm> terms(int count) {
    std::vector<CustomVocabularyTerm> result;
    for (int i = 0; i < count; ++i) {
        result.emplace_back("w" + std::to_string(1000 + (i * 37) % 9000) + " w" + std::to_string(1000 + (i * 911) % 9000));
    }
    return result;
}

void selectToken(benchmark::State& state, bool afterEmission) {
    const MachineLoad load(state);
    const testsupport::TemporaryDirectory folder;
    CodedNemotronMultilingual(1120).steps({CodedNemotronMultilingual::Step::split}).write(folder.path());
    ChoosingManager manager;
    manager.loadModels(folder.path());
    manager.setCustomVocabulary(terms(100));
    const auto bias = manager.vocabularyBias();
    platform::coreml::MLMultiArray logits({1, 1, 1, vocabularySize + 1}, platform::coreml::MLMultiArrayDataType::float32);
    std::mt19937 random(7);
    std::normal_distribution<float> score(0, 3);
    for (std::int64_t i = 0; i < logits.count(); ++i) logits.set(i, score(random));
    // The emission: the first word of a term, whose second word then continues it.
    const std::int64_t emitted = 1000;
    std::int64_t chosen = 0, last = -1;
    for (auto _ : state) {
        if (afterEmission) bias->observe(emitted);
        last = manager.selectToken(logits);
        chosen += last;
    }
    benchmark::DoNotOptimize(chosen);
    // The first largest score, unless a candidate's score plus its boost is greater.
    std::int64_t expected = 0;
    for (std::int64_t i = 1; i < logits.count(); ++i) {
        if (logits.get(i) > logits.get(expected)) expected = i;
    }
    float best = static_cast<float>(logits.get(expected));
    for (const auto& candidate : bias->candidates()) {
        const float boosted = static_cast<float>(logits.get(candidate.tokenId)) + candidate.boost;
        if (boosted > best) {
            best = boosted;
            expected = candidate.tokenId;
        }
    }
    if (last != expected) state.SkipWithError("not the boosted choice");
    if (afterEmission && !proposes(bias->candidates(), emitted)) state.SkipWithError("the term's second word is not proposed");
    state.counters["candidates"] = static_cast<double>(bias->candidates().size());
}
BENCHMARK_CAPTURE(selectToken, cached, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(selectToken, afterEmission, true)->Unit(benchmark::kMicrosecond);

void candidatesAfterEmission(benchmark::State& state) {
    const MachineLoad load(state);
    std::map<std::int64_t, std::string> pieces;
    for (int id = 0; id < vocabularySize; ++id) pieces.emplace(id, "\u2581w" + std::to_string(id));
    const auto bias = NemotronVocabularyBias::make(terms(static_cast<int>(state.range(0))), pieces, 4.5f);
    std::size_t found = 0;
    for (auto _ : state) {
        bias->observe(1000);
        found += bias->candidates().size();
    }
    benchmark::DoNotOptimize(found);
    if (!proposes(bias->candidates(), 1000)) state.SkipWithError("the term's second word is not proposed");
    state.counters["candidates"] = static_cast<double>(bias->candidates().size());
}
BENCHMARK(candidatesAfterEmission)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
