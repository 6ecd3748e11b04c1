// SSML processing of 1,000 paragraphs with ten elements each (phoneme, sub and say-as of every
// kind), and 10,000 mixed say-as readings. Goal: each under 50 ms on one core, with the patterns
// and the spell-out formatter made once.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "Sonavox/TTS/SSML/SSMLProcessor.hpp"
#include "Sonavox/TTS/SSML/SayAsInterpreter.hpp"
#include "bench/MachineLoad.hpp"

namespace {

using sonavox::SayAsInterpreter::interpret;

// Builds the paragraphs from their index, so the readings vary while every value stays in range:
// days run from 1 to 28, minutes from 10 to 59 and years from 1910 to 1999. Index 0 gives
// 12/1/2023, 3:10 and 1910.
std::vector<std::string> paragraphs() {
    std::vector<std::string> list;
    for (int index = 0; index < 1000; ++index) {
        // Inserted without padding, so index 7 gives 555-7 and 1,7.
        const auto n = std::to_string(index);
        list.push_back("<speak>On <say-as interpret-as='date'>12/" + std::to_string(index % 28 + 1) +
                       "/2023</say-as> the <sub alias='World Health Organization'>WHO</sub> said "
                       "<phoneme ph='t ə m eɪ t oʊ'>tomato</phoneme> " + n + " times. Call <say-as "
                       "interpret-as='telephone'>555-" + n + "</say-as> at <say-as interpret-as='time'>3:" +
                       std::to_string(10 + index % 50) + "</say-as>, ask for the <say-as interpret-as='ordinal'>" + n +
                       "</say-as> of <say-as interpret-as='cardinal'>1," + n + "</say-as> and <phoneme "
                       "ph='dʒ ɒ n'>John</phoneme>'s <say-as interpret-as='fraction'>1 1/2</say-as> share from "
                       "<say-as interpret-as='year'>19" + std::to_string(10 + index % 90) + "</say-as>.</speak>");
    }
    return list;
}

// Checks every paragraph once before timing. This keeps the checks out of the measured loop and
// lets anything set up on first use be ready before it.
void processParagraphs(benchmark::State& state) {
    MachineLoad load(state);
    const auto texts = paragraphs();
    for (const auto& text : texts) {
        // The search for "<" starts at 1 to pass the opening tag, so the next one must begin the 8
        // characters of "</speak>" at the end. The two overrides come from the two phoneme
        // elements.
        const auto result = sonavox::SSMLProcessor::process(text);
        // Only the unknown <speak> element stays.
        if (!result.text.starts_with("<speak>On December ") || result.text.find('<', 1) != result.text.size() - 8 ||
            result.text.find("World Health Organization") == std::string::npos || result.phoneticOverrides.size() != 2) {
            state.SkipWithError(("markup left or a reading missing: " + result.text).c_str());
            return;
        }
    }
    for (auto _ : state) {
        // One iteration processes 1,000 paragraphs, which is 10,000 elements inside the speak
        // tags.
        for (const auto& text : texts) benchmark::DoNotOptimize(sonavox::SSMLProcessor::process(text));
    }
}

// Checks each sample reading once, then times the same calls without comparing strings.
void mixedSayAs(benchmark::State& state) {
    MachineLoad load(state);
    const std::vector<std::pair<std::string, std::string>> calls{
        {"1,234", "cardinal"}, {"21st", "ordinal"}, {"1984", "year"},       {"12-34", "digits"},
        {"12/25/2023", "date"}, {"10:30", "time"},  {"5'30\"", "time"},     {"(555) 123-4567", "telephone"},
        {"2+3/4", "fraction"}, {"AB1", "characters"}};
    // Paired with calls by position, so an entry added to one list needs its partner at the same
    // place in the other. The check loop runs to the size of calls and would read past a shorter
    // list.
    const std::vector<std::string> readings{"one thousand two hundred thirty-four", "twenty-first", "nineteen eighty-four",
                                            "one two three four", "December twenty-fifth twenty twenty-three", "ten thirty",
                                            "five minutes thirty seconds", "five five five one two three four five six seven",
                                            "two and three quarters", "A B 1"};
    for (std::size_t index = 0; index < calls.size(); ++index) {
        if (interpret(calls[index].first, calls[index].second) != readings[index]) {
            state.SkipWithError(("wrong reading of " + calls[index].first).c_str());
            return;
        }
    }
    for (auto _ : state) {
        // With 10 sample calls, each is interpreted 1,000 times per iteration.
        for (int index = 0; index < 10000; ++index) {
            const auto& [content, kind] = calls[static_cast<std::size_t>(index) % calls.size()];
            benchmark::DoNotOptimize(interpret(content, kind));
        }
    }
}

}  // namespace

// CPU time is taken for the whole process, so work on other threads would count too, while wall
// time decides how many iterations run.
BENCHMARK(processParagraphs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(mixedSayAs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
