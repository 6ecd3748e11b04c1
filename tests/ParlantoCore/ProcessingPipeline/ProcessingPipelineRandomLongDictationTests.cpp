#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::UUID;
using testsupport::CodedSpeech;

// A random dictation of 16 s to 120 s in the coded set, written as its ids and frames ("id:frames",
// "qN" for N quiet frames): sentences of words, compounds of two to four pieces (ids 60 to 64 and
// the linking 84 continue a word), a word said twice in another case ("Sie sie", "Ja, ja", "Sehr,
// sehr", ids 73 to 78) or the same ("w45 w45"), commas (2) and sentence marks (4, 79) inside and at
// the end. Continuous speech (every chord followed by its one quiet frame only), speech with short
// gaps and pauses, or speech with a pause of 1.6 s to 2.4 s every 3 s to 8 s; begins after 0.48 s
// to 1 s and ends in 0.24 s to 1.5 s of quiet, each `margin` frames more.
struct RandomDictation {
    CodedSpeech speech;
    std::string layout;
};

RandomDictation randomDictation(std::mt19937& random, int margin) {
    const auto below = [&](unsigned bound) { return static_cast<int>(random() % bound); };
    const std::array words{1, 3, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};
    const std::array pieces{60, 61, 62, 63, 64, 84};
    const std::vector<std::vector<int>> pairs{{73, 74}, {74, 73}, {75, 2, 76}, {76, 76}, {77, 2, 78}, {45, 45}, {78, 77}};
    const int frames = 200 + below(1'300);
    const int kind = below(3);
    const bool continuous = kind == 0;
    const bool longPauses = kind == 2;
    const int endQuiet = 3 + below(17) + margin;
    int nextLongPause = longPauses ? 38 + below(63) : 0;
    RandomDictation dictation;
    std::ostringstream layout;
    const auto say = [&](int id) {
        const int length = 2 + below(continuous ? 2 : 3);
        dictation.speech.sustained(id, length);
        layout << id << ':' << length << ' ';
    };
    const auto pause = [&](int quiet) {
        if (quiet <= 0) return;
        dictation.speech.quiet(quiet);
        layout << 'q' << quiet << ' ';
    };
    pause(6 + below(8) + margin);
    while (dictation.speech.frameCount() + 60 + endQuiet < frames) {
        const int length = 2 + below(9);
        for (int word = 0; word < length; ++word) {
            const int kind = below(10);
            if (kind == 0) {
                for (const int id : pairs[static_cast<std::size_t>(below(static_cast<unsigned>(pairs.size())))]) say(id);
            } else {
                say(words[static_cast<std::size_t>(below(words.size()))]);
                if (kind < 3) {
                    int last = 0;
                    for (int piece = 1 + below(3); piece > 0; --piece) {
                        int next = pieces[static_cast<std::size_t>(below(pieces.size()))];
                        if (next == last) next = pieces[(static_cast<std::size_t>(next == 84 ? 0 : next - 59)) % pieces.size()];
                        say(next);
                        last = next;
                    }
                }
            }
            if (word + 1 < length && below(8) == 0) say(2);
            if (!continuous) pause(below(4) == 0 ? below(3) : 0);
        }
        say(below(4) == 0 ? 79 : 4);
        if (longPauses && dictation.speech.frameCount() >= nextLongPause) {
            pause(20 + below(11));
            nextLongPause = dictation.speech.frameCount() + 38 + below(63);
        } else if (!continuous) {
            pause(4 + below(9));
        }
    }
    pause(endQuiet);
    dictation.layout = layout.str();
    return dictation;
}

// The pasted text with its paragraphs run together.
std::string oneLine(std::string text) {
    for (std::size_t at; (at = text.find("\n\n")) != std::string::npos;) text.replace(at, 2, " ");
    return text;
}

// Dictates the random dictations of `count` seeds from `first` through runtimes whose chunks hear
// the audio as `hearing` makes them, every word and mark expected back once in the history and pasted.
void dictateRandomly(const std::function<void(testsupport::CodedParakeet&, unsigned)>& hearing, unsigned first, unsigned count,
                     int margin = 0) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const testsupport::TemporaryDirectory folder;
    std::vector<std::shared_ptr<SpeechRuntime>> runtimes;
    for (const unsigned seed : {173u, 4'021u}) {
        auto parakeet = testsupport::codedParakeet();
        hearing(parakeet, seed);
        auto settings = testsupport::codedRuntimeConfiguration(detector);
        settings.modelDirectory = parakeet.write(folder.path() / ("parakeet" + std::to_string(seed)));
        runtimes.push_back(std::make_shared<SpeechRuntime>(settings));
    }
    std::atomic<unsigned> next = first;
    const auto dictate = [&] {
        for (unsigned seed = next++; seed < first + count; seed = next++) {
            std::mt19937 random(seed);
            const auto dictation = randomDictation(random, margin);
            auto samples = dictation.speech.samples();
            samples.insert(samples.begin(), random() % 4'096, 0.0f);
            ProcessingPipeline pipeline(runtimes[seed % runtimes.size()], std::make_shared<pipelinefakes::UnchangedFormatter>(),
                                        224'000, 8'000, nullptr, 720'000, 240'000);
            pipeline.start(UUID(), TextStyle::cleaned, {});
            for (std::size_t offset = 0; offset < samples.size(); offset += 16'000) {
                pipeline.append(std::span<const float>(samples).subspan(offset, std::min<std::size_t>(16'000, samples.size() - offset)));
            }
            const auto result = pipeline.finish();
            const auto spoken = testsupport::codedParakeet().text(dictation.speech.ids());
            EXPECT_EQ(result.original, spoken) << "seed " << seed << ", " << result.duration << " s: " << dictation.layout;
            EXPECT_EQ(oneLine(result.text), spoken) << "pasted, seed " << seed;
        }
    };
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 2; ++thread) threads.emplace_back(dictate);
}

// The seeds of each sweep in parts of their own, which ctest runs as tests of their own, side by
// side: each part stays within a test's time on a busy two-core machine.
constexpr unsigned seedsPerPart = 30;
constexpr unsigned parts = 10;

class ProcessingPipelineRandomLongDictation : public testing::TestWithParam<unsigned> {
protected:
    // The first seed of this part of the sweep from `first`.
    static unsigned firstSeed(unsigned first) { return first + GetParam() * seedsPerPart; }
};

// Above 15 s the text a dictation delivers is the recogniser's decode of the whole recording in
// chunks, with what it lost of the windows' text. Through a recogniser whose chunks hear the audio
// differently (a frame early or late, a piece at a chunk's edge dropped or cut, the last word
// echoed), every word and mark comes back once, in the history and pasted, wherever the chunks meet.
TEST_P(ProcessingPipelineRandomLongDictation, ThroughDisagreeingChunksKeepEveryWordAndMark) {
    dictateRandomly([](testsupport::CodedParakeet& parakeet, unsigned seed) { parakeet.disagreeing(seed).repeatingLastToken(); },
                    firstSeed(1), seedsPerPart);
}

// Wider still: a compound cut at another letter, a mark or a word of one piece missed or a piece of
// a compound heard as a word of its own within a second of either end of a chunk's or a window's
// audio, and chunks and windows that hear no word. The first and last second of the recording are
// quiet, as a real recogniser hears them alike in every decode.
TEST_P(ProcessingPipelineRandomLongDictation, ThroughWidelyDisagreeingChunksKeepEveryWordAndMark) {
    dictateRandomly(
        [](testsupport::CodedParakeet& parakeet, unsigned seed) { parakeet.disagreeingWidely(seed).repeatingLastToken(); },
        firstSeed(30'001), seedsPerPart, 13);
}

// Dictations whose whole decode's chunks met inside a compound or right at a cut word: the right
// chunk heard a compound's second piece as a word of its own ("w47schiffsarbeits" came back as
// "schiffsarbeits"), and the left chunk's edge cut the word it ended with ("w43" came back as "w4").
TEST(ProcessingPipelineLongDictationSeams, ACompoundAndAWordCutWhereTheDecodesChunksMeetComeBackWhole) {
    const auto widely = [](testsupport::CodedParakeet& parakeet, unsigned seed) { parakeet.disagreeingWidely(seed).repeatingLastToken(); };
    for (const unsigned seed : {62'513u, 60'199u}) dictateRandomly(widely, seed, 1, 13);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProcessingPipelineRandomLongDictation, testing::Range(0u, parts),
                         [](const testing::TestParamInfo<unsigned>& part) { return "Part" + std::to_string(part.param); });

}  // namespace
}  // namespace parlanto::core
