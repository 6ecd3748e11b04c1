// The diarization error rate of one hour on a 10 ms grid (360,001 frames), 4 reference against
// 4 hypothesis speakers in turns of 1 to 8 s with some overlap; the hypothesis moves every boundary
// by up to 0.3 s, labels the speakers differently and confuses every tenth turn. Goal: under 50 ms
// per scoring on one core.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using sonavox::DERSpeakerSegment;

struct Conversation {
    std::vector<DERSpeakerSegment> ref;
    std::vector<DERSpeakerSegment> hyp;
};

Conversation hour() {
    std::mt19937 random(81);
    std::uniform_real_distribution<double> length(1, 8), shift(-0.3, 0.3), gap(-0.5, 1.0);
    std::uniform_int_distribution<int> speaker(0, 3);
    Conversation conversation;
    double time = 0;
    for (int turn = 0; time < 3600; ++turn) {
        const int who = speaker(random);
        const double end = std::min(3600.0, time + length(random));
        conversation.ref.push_back({"ref" + std::to_string(who), time, end});
        const int said = turn % 10 == 9 ? (who + 1) % 4 : who;
        conversation.hyp.push_back({"hyp" + std::to_string(3 - said), std::max(0.0, time + shift(random)), end + shift(random)});
        time = std::max(0.0, end + gap(random));
    }
    return conversation;
}

void scoreOneHour(benchmark::State& state) {
    const MachineLoad load(state);
    const auto conversation = hour();
    // The hypothesis names reference speaker n "hyp(3 - n)"; a tenth of the turns confused, the
    // boundaries within the collar or a little beyond.
    const std::map<std::string, std::string> mapping{{"hyp0", "ref3"}, {"hyp1", "ref2"}, {"hyp2", "ref1"}, {"hyp3", "ref0"}};
    double der = 0;
    for (auto _ : state) {
        const auto result = sonavox::DiarizationDER::compute(conversation.ref, conversation.hyp, 0.01, 0.25);
        // Kept as a whole: GCC 12 hands back a wrong double through DoNotOptimize's "+m,r".
        benchmark::DoNotOptimize(result);
        der = result.der;
        if (result.mapping != mapping || der < 0.05 || der > 0.25) {
            state.SkipWithError("wrong speaker mapping or error rate");
            break;
        }
    }
    state.counters["der"] = der;
    state.counters["turns"] = static_cast<double>(conversation.ref.size());
}
BENCHMARK(scoreOneHour)->Unit(benchmark::kMillisecond);

}  // namespace
