/*
 * Checks speech recognition from single token pieces up to whole recordings, using synthetic audio
 * whose planted tokens a matching coded model turns back into known words. The tests build a
 * configuration, prepare the runtime and then call transcribe for one window or reconcile for a
 * full recording. Times are counted in frames of 0.08 seconds, and a window's offset is added to
 * its word times. Error cases compare the exact German message or the exception type.
 */
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"

#include <gtest/gtest.h>

#include "ParlantoCore/Contracts/SpeechInputError.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "Sonavox/ASR/Parakeet/TokenTiming.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::core {
namespace {

using testsupport::CodedParakeet;
using testsupport::CodedSpeech;

// The model is shared through this reference, so a test that needs a variant copies it first and
// changes the copy.
const CodedParakeet& fixture() { return testsupport::codedParakeet(); }

// Gives back the message of a standard exception for comparison. If the body throws nothing, no
// message comes back, so a test that expects one fails at its comparison.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(SpeechRuntimeWords, PiecesJoinIntoWordsWithSessionTimes) {
    const std::vector<sonavox::TokenTiming> timings{
        {.token = "\u2581Hal", .startTime = 0.0, .endTime = 0.1}, {.token = "lo", .startTime = 0.1, .endTime = 0.2},
        {.token = "<blank>", .startTime = 0.2, .endTime = 0.2},   {.token = ",", .startTime = 0.2, .endTime = 0.25},
        {.token = "\u2581", .startTime = 0.3, .endTime = 0.3},    {.token = "<pad>", .startTime = 0.3, .endTime = 0.3},
        {.token = " Welt", .startTime = 0.4, .endTime = 0.6},     {.token = "", .startTime = 0.6, .endTime = 0.7},
        {.token = "!", .startTime = 0.7, .endTime = 0.65},
    };
    const auto words = SpeechRuntime::words(timings, 10);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], (TranscriptWord{"Hallo,", 10.0, 10.25}));
    // The last piece runs from 0.7 to 0.65, so its end lies before its start. With the offset of
    // 10 the word still ends at 10.7, not at 10.65.
    EXPECT_EQ(words[1], (TranscriptWord{"Welt!", 10.4, 10.7}));
    EXPECT_TRUE(SpeechRuntime::words({}, 3).empty());
    // A window that starts inside a word hears its first pieces without a word start.
    const auto rest = SpeechRuntime::words({{.token = "»", .startTime = 0.0, .endTime = 0.1},
                                            {.token = "\u2581Welt", .startTime = 0.2, .endTime = 0.4}}, 0);
    // The fourth field marks a word whose beginning was not heard in this window. It is set for
    // the first word only, as the second one has a start marker.
    EXPECT_EQ(rest, (std::vector<TranscriptWord>{{"»", 0.0, 0.1, true}, {"Welt", 0.2, 0.4}}));
}

TEST(SpeechRuntime, ConfigurationPreconditions) {
    EXPECT_THROW(SpeechRuntimeConfiguration("a", "b", sonavox::ParakeetEncoderPrecision::int8, 1.5, false, 2),
                 std::invalid_argument);
    // The two cases vary different arguments: 1.5 goes with 2 above, and 5 goes with 0.5 here. The
    // values 0.5 and 2 are also what the path-only constructor gives for silence duration and
    // workers.
    EXPECT_THROW(SpeechRuntimeConfiguration("a", "b", sonavox::ParakeetEncoderPrecision::int8, 0.5, false, 5),
                 std::invalid_argument);
    const SpeechRuntime application("/models/parakeet");
    EXPECT_EQ(application.configuration().sdkWorkers, 2);
    EXPECT_EQ(application.configuration().activitySilenceDuration, 0.5);
    EXPECT_EQ(application.configuration().activityModelDirectory.filename(), "silero-vad-unified-256ms-v6.2.1.mlmodelc");
}

TEST(SpeechRuntime, PreparesOnceAfterAFailedAttemptAndChecksWindowSizes) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const testsupport::TemporaryDirectory empty;
    auto settings = testsupport::codedRuntimeConfiguration(detector);
    const auto installed = settings.modelDirectory;
    // The model folder does not exist yet, which makes the first prepare fail. The runtime keeps
    // this path, so copying the files there later lets the same object succeed on its second
    // attempt.
    settings.modelDirectory = empty.path() / "parakeet";
    SpeechRuntime runtime(settings);
    const platform::foundation::UUID session;
    EXPECT_EQ(failure([&] { runtime.transcribe(std::vector<float>(4'800), session, 0, 0, {}); }),
              "Spracherkennung ist nicht vorbereitet");
    EXPECT_ANY_THROW(runtime.prepare({}));
    // The comparison is between vectors, so the order of the names counts as well as the set.
    EXPECT_EQ(SpeechRuntime::missingModelFiles(settings.modelDirectory),
              (std::vector<std::string>{"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc",
                                        "Preprocessor.mlmodelc", "parakeet_vocab.json"}));
    std::filesystem::copy(installed, settings.modelDirectory, std::filesystem::copy_options::recursive);
    EXPECT_TRUE(SpeechRuntime::missingModelFiles(settings.modelDirectory).empty());
    runtime.prepare({});
    // A repeated prepare on a ready runtime must return without throwing.
    runtime.prepare({});

    // No samples at all is a valid window and gives an empty result with its index and session
    // kept, whereas a short window of 1 to 4,799 samples is not treated the same way: 4,799
    // throws.
    const auto empty0 = runtime.transcribe({}, session, 7, 3, {});
    EXPECT_EQ(empty0.index, 7);
    EXPECT_EQ(empty0.sessionID, session);
    EXPECT_TRUE(empty0.text.empty() && empty0.words.empty());
    EXPECT_THROW(runtime.transcribe(std::vector<float>(4'799), session, 0, 0, {}), SpeechInputError);
    EXPECT_TRUE(runtime.transcribe(std::vector<float>(4'800), session, 0, 0, {}).text.empty());
    // At 16,000 samples a second, 20 minutes are 19,200,000 samples, so this input is one sample
    // over the limit.
    EXPECT_EQ(failure([&] { runtime.transcribe(std::vector<float>(19'200'001), session, 0, 0, {}); }),
              "Das Diktat überschreitet 20 Minuten");
    const auto chunk = runtime.detectActivity(std::vector<float>(4'096), {}, {});
    EXPECT_FALSE(chunk.speechEnded);
}

TEST(SpeechRuntime, WindowsComeBackWithThePlantedWordsInSessionTime) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    SpeechRuntime runtime(testsupport::codedRuntimeConfiguration(detector));
    runtime.prepare({});
    const auto audio = CodedSpeech().quiet(2).token(1).token(2).quiet(2).token(3).quiet(30).samples();
    const platform::foundation::UUID session;
    const auto plain = runtime.transcribe(audio, session, 0, 0, {});
    // The same audio is transcribed at offset 0 and offset 10, so the shift can be checked against
    // the plain run without knowing the exact time of the first word.
    const auto shifted = runtime.transcribe(audio, session, 4, 10, {});
    EXPECT_EQ(shifted.text, "Hallo, Welt");
    EXPECT_EQ(shifted.index, 4);
    ASSERT_EQ(shifted.words.size(), 2u);
    ASSERT_EQ(plain.words.size(), 2u);
    EXPECT_EQ(shifted.words[0].text, "Hallo,");
    EXPECT_EQ(shifted.words[1].text, "Welt");
    for (std::size_t index = 0; index < 2; ++index) {
        EXPECT_NEAR(shifted.words[index].start, plain.words[index].start + 10, 1e-9);
        EXPECT_NEAR(shifted.words[index].end, plain.words[index].end + 10, 1e-9);
    }
    // The comma's piece joins the word before it; the next word starts four frames after the first.
    EXPECT_NEAR(plain.words[0].end - plain.words[0].start, 0.16, 1e-6);
    EXPECT_NEAR(plain.words[1].start - plain.words[0].start, 0.32, 1e-6);
}

// A recogniser that gives a window's last word again at the frame after it, as real ones do: the
// final flush, which reads the window's last frames again, gives the word once, however many quiet
// frames end the window.
TEST(SpeechRuntime, AWindowsLastWordEchoedAtTheNextFrameComesBackOnce) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const testsupport::TemporaryDirectory folder;
    // Taking the fixture by value keeps the repeating behaviour out of the shared model that the
    // other tests use. The copy is written to its own folder, which has to outlive the runtime.
    auto echoing = fixture();
    echoing.repeatingLastToken();
    auto settings = testsupport::codedRuntimeConfiguration(detector);
    settings.modelDirectory = echoing.write(folder.path() / "parakeet");
    SpeechRuntime runtime(settings);
    runtime.prepare({});
    for (const int quiet : {0, 1, 2, 3}) {
        SCOPED_TRACE(quiet);
        const auto audio = CodedSpeech().quiet(3).sustained(40).sustained(41).sustained(4).quiet(quiet).samples();
        EXPECT_EQ(runtime.transcribe(audio, platform::foundation::UUID(), 0, 0, {}).text, "w40 w41.");
        const auto single = CodedSpeech().quiet(3).token(40).token(41, 2).quiet(quiet).samples();
        EXPECT_EQ(runtime.transcribe(single, platform::foundation::UUID(), 0, 0, {}).text, "w40 w41");
    }
}

// One word every two seconds (25 frames) for `frames` frames; the last 10 s are quiet.
CodedSpeech sparseSpeech(int frames, std::vector<int>& ids) {
    // Appends the planted ids to the caller's vector without clearing it, so each recording needs
    // an empty one. With 7,500 frames, words start at 5, 30 and so on up to 7,330, which gives 294
    // ids from 100 to 393.
    CodedSpeech speech;
    speech.quiet(5);
    for (int id = 100; speech.frameCount() + 150 <= frames; ++id) {
        speech.token(id).quiet(24);
        ids.push_back(id);
    }
    speech.quiet(frames - speech.frameCount());
    return speech;
}

TEST(SpeechRuntime, ReconcilesTenMinutesInOnePassAndLongerRecordingsInBlocks) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    SpeechRuntime runtime(testsupport::codedRuntimeConfiguration(detector));
    runtime.prepare({});
    const platform::foundation::UUID session;
    // At 0.08 seconds a frame, 7,500 frames are exactly 10 minutes and 9,000 are 12 minutes, one
    // recording on each side of the change to blocks. Both must give every planted word once.
    for (const int frames : {7'500, 9'000}) {
        std::vector<int> ids;
        const auto audio = sparseSpeech(frames, ids).samples();
        const auto reconciled = runtime.reconcile(audio, session, {});
        EXPECT_EQ(reconciled.text, fixture().text(ids)) << frames;
        EXPECT_EQ(reconciled.words.size(), ids.size()) << frames;
        EXPECT_EQ(reconciled.sessionID, session);
    }
    auto settings = testsupport::codedRuntimeConfiguration(detector);
    for (const int blockSeconds : {29, 121}) {
        settings.reconciliationBlockSeconds = blockSeconds;
        // This runtime is never prepared, and the error is still the one about the block size, so
        // the settings are checked before readiness.
        SpeechRuntime invalid(settings);
        EXPECT_EQ(failure([&] { invalid.reconcile(std::vector<float>(16'000), session, {}); }),
                  "Ungültige Abgleichsblockgröße");
    }
    // With a block of 30 seconds the complaint is about the context of 11 seconds instead.
    settings.reconciliationBlockSeconds = 30;
    settings.reconciliationContextSeconds = 11;
    SpeechRuntime badContext(settings);
    EXPECT_EQ(failure([&] { badContext.reconcile(std::vector<float>(16'000), session, {}); }),
              "Ungültiger Abgleichskontext");
}

}  // namespace
}  // namespace parlanto::core
