/*
 * Runs the voice activity detector on audio cut into chunks of 4,096 samples and checks when it
 * reports that speech has ended. A runtime has to be prepared before it detects, and the state
 * returned for one chunk has to go into the call for the next. The first test covers refusals with
 * silence; the second plants synthesized speech between pauses and compares the reported positions
 * with the known ends.
 */
#include "ParlantoCore/VadRuntime/VadRuntime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/VAD/SileroVadConverter.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::core {
namespace {

namespace fs = std::filesystem;

// The real Silero detector converted to the compiled model the runtime loads, once per process.
fs::path sileroModel(const fs::path& detector) {
    // The folder is declared before the model because the conversion needs its path, and it stays
    // until the process ends so that the returned path remains usable. Only the first call's
    // detector is converted; later arguments have no effect.
    static const testsupport::TemporaryDirectory folder;
    static const auto model = sonavox::SileroVadConverter::convertUnifiedModel(detector, folder.path());
    return model;
}

std::vector<float> germanSpeech(const std::string& text, const fs::path& folder) {
    const auto file = folder / "utterance.wav";
    const auto command = "espeak-ng -v de -w '" + file.string() + "' \"" + text + "\"";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng failed: " + command);
    return sonavox::AudioConverter().resampleAudioFile(file);
}

// Only VoiceError is caught, so another exception type leaves the helper and fails the test.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const VoiceError& error) {
        return error.what();
    }
    return "";
}

TEST(VadRuntime, RefusesToDetectUnpreparedOrWithAPartialChunk) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const testsupport::TemporaryDirectory folder;
    VadRuntime runtime(folder.path() / "missing.mlmodelc", 0.5);
    const std::vector<float> chunk(4'096);
    EXPECT_EQ(failure([&] { runtime.detect(chunk, {}, {}); }), "Sprachaktivitätserkennung ist nicht vorbereitet");
    EXPECT_ANY_THROW(runtime.prepare({}));
    EXPECT_EQ(failure([&] { runtime.detect(chunk, {}, {}); }), "Sprachaktivitätserkennung ist nicht vorbereitet");

    // The model is copied to the very path the runtime was built with, so the same object can
    // recover from its failed prepare.
    fs::copy(sileroModel(detector), folder.path() / "missing.mlmodelc", fs::copy_options::recursive);
    runtime.prepare({});
    runtime.prepare({});
    for (const std::size_t length : {4'095u, 4'097u}) {
        const std::vector<float> partial(length);
        EXPECT_EQ(failure([&] { runtime.detect(partial, {}, {}); }),
                  "Sprachaktivität benötigt einen vollständigen Audioabschnitt");
    }
    const auto result = runtime.detect(chunk, {}, {});
    EXPECT_FALSE(result.speechEnded);
    EXPECT_EQ(result.state.modelState.processedSamples, 4'096);
}

TEST(VadRuntime, ReportsTheEndsOfRealSpeechAtPlantedPauses) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const testsupport::TemporaryDirectory folder;
    VadRuntime runtime(sileroModel(detector), 0.5);
    runtime.prepare({});
    const auto speech = germanSpeech("Guten Morgen, ich diktiere einen kurzen Satz.", folder.path());
    std::vector<float> audio(8'192, 0.0f);
    std::vector<std::size_t> speechEnds;
    for (int part = 0; part < 2; ++part) {
        audio.insert(audio.end(), speech.begin(), speech.end());
        // The end is noted after the speech and before the pause, so it is the exact sample where
        // silence begins.
        speechEnds.push_back(audio.size());
        audio.insert(audio.end(), 40'000, 0.0f);
    }
    std::vector<std::size_t> reported;
    SpeechActivityState state;
    // Only whole chunks are passed on; a shorter remainder at the end of the last pause is
    // dropped.
    for (std::size_t offset = 0; offset + 4'096 <= audio.size(); offset += 4'096) {
        const auto result = runtime.detect(std::span(audio).subspan(offset, 4'096), state, {});
        if (result.speechEnded) reported.push_back(offset + 4'096);
        state = result.state;
    }
    ASSERT_EQ(reported.size(), 2u);
    for (std::size_t index = 0; index < 2; ++index) {
        EXPECT_GE(reported[index], speechEnds[index]);
        // The 8,000 samples are the 0.5 seconds of required silence at 16,000 a second. Three
        // chunks of slack bring the limit to 20,288, well inside the 40,000 samples of pause.
        EXPECT_LE(reported[index], speechEnds[index] + 8'000 + 3 * 4'096);
    }
}

}  // namespace
}  // namespace parlanto::core
