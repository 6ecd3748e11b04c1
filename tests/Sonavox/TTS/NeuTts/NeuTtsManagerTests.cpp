/*
 * Runs the NeuTTS manager from text to audio against a small coded repository placed in a
 * sandboxed cache, so that the samples can be turned back into the codes that produced them. The
 * tests check that models load on first use and stay loaded, also after a failed synthesis, and
 * that two syntheses running at once do not disturb each other. Log messages grouped by category
 * show whether a load took place.
 */
#include "Sonavox/TTS/NeuTts/NeuTtsManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Sonavox/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/CodedNeuTts.hpp"
#include "tests/support/SandboxedHome.hpp"

namespace sonavox {
namespace {

namespace coded = testsupport::codedneutts;
using Codes = std::vector<std::int64_t>;

// Answers the given times one after the other, then the last one.
class ScriptedClock : public platform::concurrency::UptimeClock {
public:
    explicit ScriptedClock(std::vector<double> times) : times_(std::move(times)) {}
    // The index is clamped, so readings past the end repeat the last time. The list must hold at
    // least one time, because size() - 1 would wrap around on an empty one.
    double now() const override { return times_[std::min(next_++, times_.size() - 1)]; }

private:
    std::vector<double> times_;
    mutable std::atomic<std::size_t> next_{0};
};

class NeuTtsManagerTest : public testing::Test {
protected:
    // The coded repository in the default cache: "emily says Hi" is a prompt of 19 ids; emily's
    // voice stops after 192 tokens, paul's after 60.
    NeuTtsManagerTest() {
        // The repository must be in place before a manager loads. The codes expected below start
        // at the prompt's length: for emily 3 markers, 13 bytes and 3 reference codes make 19, for
        // paul 12 bytes make 18.
        coded::writeRepository(home_.cacheHome() / "sonavox/Models/neutts-2e",
                               {{"emily", coded::speakerReference({1, 2, 192}, "emily says")}, {"paul", coded::speakerReference({1, 2, 60}, "paul says")}});
    }

    static Codes consecutive(std::int64_t from, std::int64_t count) {
        Codes codes;
        for (std::int64_t i = 0; i < count; ++i) codes.push_back(from + i);
        return codes;
    }

    testsupport::SandboxedHome home_;
    testsupport::CategoryLog log_;
};

TEST_F(NeuTtsManagerTest, SynthesizeLoadsFirstAndLogsItsStagesFromTheClock) {
    // Prefill 410.5 ms, decode 193 tokens in 4.1881 s, codec 95.5 ms.
    const ScriptedClock clock({100.0, 100.4105, 101.0, 105.18811, 110.0, 110.0955});
    NeuTtsManager manager(clock);
    const auto audio = manager.synthesize("Hi", "emily", "neutral", 1.0F, 1, 3);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(coded::codesOf(audio.samples), consecutive(19, 192));
    EXPECT_EQ(log_.messages("NeuTtsModels"),
              std::vector<std::string>{"NeuTTS-2E assets found in cache at " + (home_.cacheHome() / "sonavox/Models/neutts-2e").string()});
    // The six clock readings form three start and end pairs. Decoding took 105.18811 - 101.0 =
    // 4.18811 s, which over 193 tokens is about 21.7 ms each; 192 codes in 3.84 s are 20 ms of
    // audio per code.
    EXPECT_EQ(log_.messages("NeuTtsManager"),
              (std::vector<std::string>{"NeuTTS-2E models ready",
                                        "Synthesized 3.84s (192 codes): prefill 410ms, decode 21.7ms/token, codec 95ms"}));

    // Loaded once: a second initialize neither loads nor logs.
    log_.clear();
    manager.initialize();
    EXPECT_TRUE(log_.messages("NeuTtsModels").empty());
    EXPECT_TRUE(log_.messages("NeuTtsManager").empty());
}

TEST_F(NeuTtsManagerTest, AFailedSynthesisKeepsTheModels) {
    NeuTtsManager manager;
    manager.initialize();
    try {
        // Speaker names are case-sensitive: "Emily" is unknown although "emily" exists.
        manager.synthesize("Hi", "Emily", "neutral", 1.0F, 1, 3);
        FAIL();
    } catch (const NeuTtsPrompt::PromptError& error) {
        EXPECT_EQ(error.errorCase(), NeuTtsPrompt::PromptError::Case::unknownSpeaker);
    }
    // Drops the messages of the first load, so that a reload during the next synthesis would show
    // up.
    log_.clear();
    EXPECT_EQ(coded::codesOf(manager.synthesize("Hi", "paul", "neutral", 1.0F, 1, 3).samples), consecutive(18, 60));
    EXPECT_TRUE(log_.messages("NeuTtsModels").empty());
}

TEST_F(NeuTtsManagerTest, ConcurrentSynthesesShareOnlyTheModels) {
    NeuTtsManager manager;
    manager.initialize();
    // Serves as the baseline: the same arguments must give identical samples when another
    // synthesis runs alongside.
    const auto alone = manager.synthesize("Hi", "emily", "neutral", 1000.0F, 50, 8).samples;
    std::vector<float> first, second;
    {
        // Each thread writes its own vector, and the jthreads join at the end of the block, so
        // both results are complete before they are compared.
        std::jthread one([&] { first = manager.synthesize("Hi", "emily", "neutral", 1000.0F, 50, 8).samples; });
        std::jthread two([&] { second = manager.synthesize("Hi", "paul", "neutral", 1.0F, 1, 3).samples; });
    }
    EXPECT_EQ(first, alone);
    EXPECT_EQ(coded::codesOf(second), consecutive(18, 60));
}

}  // namespace
}  // namespace sonavox
