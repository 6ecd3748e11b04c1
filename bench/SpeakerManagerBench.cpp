// assignSpeaker against a database of 1,000 speakers: segments of known voices (matched, their
// speaker updated) and segments too short to open a speaker (the whole search, nothing stored).
// Goal: under 0.5 ms per assignment on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Sonavox/Diarizer/Clustering/SpeakerManager.hpp"
#include "bench/MachineLoad.hpp"

namespace {

constexpr int speakers = 1000;
constexpr std::size_t size = sonavox::SpeakerManager::embeddingSize;

// Takes the generator by reference, so a second call continues the sequence and yields new voices
// instead of repeating the first ones.
std::vector<std::vector<float>> randomVoices(int count, std::mt19937& random) {
    std::normal_distribution<float> value;
    std::vector<std::vector<float>> voices(count, std::vector<float>(size));
    for (auto& voice : voices) {
        for (auto& v : voice) v = value(random);
    }
    return voices;
}

// Random 256-value voices are nearly orthogonal: each stays its own speaker.
sonavox::SpeakerManager databaseOf(const std::vector<std::vector<float>>& voices) {
    sonavox::SpeakerManager manager(0.65f, 0.45f, 1.0f, 2.0f);
    // The 2.0f length is enough for an unmatched voice to open a speaker, which is how the
    // database fills up.
    for (const auto& voice : voices) manager.assignSpeaker(voice, 2.0f);
    return manager;
}

// Times the matching path. A match updates the speaker, so the database changes between iterations
// while its size must not.
void assignKnownVoice(benchmark::State& state) {
    const MachineLoad load(state);
    std::mt19937 random(84);
    const auto voices = randomVoices(speakers, random);
    auto manager = databaseOf(voices);
    // Noise of deviation 0.2 on values of deviation 1 keeps a segment's cosine similarity to its
    // voice near 1 / sqrt(1.04), about 0.98, while unrelated voices stay near 0.
    std::normal_distribution<float> noise(0, 0.2f);
    std::uniform_int_distribution<int> who(0, speakers - 1);
    std::vector<std::vector<float>> segments;
    // Segments are made ahead so that drawing noise is not timed. The benchmark reuses them in a
    // ring: call 256 takes segment 0 again.
    for (int i = 0; i < 256; ++i) {
        auto segment = voices[who(random)];
        for (auto& v : segment) v += noise(random);
        segments.push_back(std::move(segment));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto speaker = manager.assignSpeaker(segments[next++ % segments.size()], 1.5f);
        benchmark::DoNotOptimize(speaker);
        if (!speaker) {
            state.SkipWithError("a known voice matched no one");
            break;
        }
    }
    // A newly opened speaker is also a non-null result, so the check in the loop would miss it;
    // the count shows it.
    if (manager.speakerCount() != speakers) state.SkipWithError("a known voice opened a speaker");
    state.counters["speakers"] = static_cast<double>(manager.speakerCount());
}
BENCHMARK(assignKnownVoice)->Unit(benchmark::kMicrosecond);

// Times a search that ends without a match. Nothing is stored, so every iteration faces the same
// 1,000 speakers.
void assignUnknownShortSegment(benchmark::State& state) {
    const MachineLoad load(state);
    std::mt19937 random(85);
    auto manager = databaseOf(randomVoices(speakers, random));
    // Drawn from the generator after the database voices, so these are different voices.
    const auto strangers = randomVoices(64, random);
    std::size_t next = 0;
    for (auto _ : state) {
        auto speaker = manager.assignSpeaker(strangers[next++ % strangers.size()], 0.5f);
        benchmark::DoNotOptimize(speaker);
        if (speaker) {
            state.SkipWithError("a short unknown segment got a speaker");
            break;
        }
    }
    state.counters["speakers"] = static_cast<double>(manager.speakerCount());
}
BENCHMARK(assignUnknownShortSegment)->Unit(benchmark::kMicrosecond);

}  // namespace
