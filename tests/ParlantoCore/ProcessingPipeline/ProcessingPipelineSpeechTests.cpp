#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::UUID;
using testsupport::CodedSpeech;

void appendInChunks(ProcessingPipeline& pipeline, std::span<const float> audio) {
    for (std::size_t offset = 0; offset < audio.size(); offset += 1'600) {
        pipeline.append(audio.subspan(offset, std::min<std::size_t>(1'600, audio.size() - offset)));
    }
}

// Phrases of one to four words, a word in every second frame, with pauses of 0.24 s to 0.4 s,
// too short for the detector to end speech, then 1.6 s of silence. The coded recogniser reads a
// window exactly only when it starts close to a frame (80 ms, 1,280 samples): the windows here are
// cut by length, at multiples of the frame-aligned core after the overlap.
CodedSpeech phrases(int frames) {
    CodedSpeech speech;
    speech.quiet(5);
    for (int id = 100, phrase = 0; speech.frameCount() + 30 <= frames; ++phrase) {
        for (int word = 0; word <= phrase % 4; ++word) speech.token(id++).quiet(1);
        speech.quiet(2 + phrase % 3);
    }
    return speech.quiet(frames - speech.frameCount());
}

TEST(ProcessingPipelineSpeech, TenSecondsComeBackFormatted) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 7'680,
                                nullptr, 720'000, 240'000);
    pipeline.start(UUID(), TextStyle::cleaned, {});
    const auto speech = phrases(125);
    appendInChunks(pipeline, speech.samples());
    const auto result = pipeline.finish();
    const auto planted = testsupport::codedParakeet().text(speech.ids());
    EXPECT_EQ(result.original, planted);
    EXPECT_EQ(lexicalSequence(result.text), lexicalSequence(planted));
    EXPECT_EQ(result.text.front(), 'W');
    EXPECT_DOUBLE_EQ(result.duration, 10.0);
}

TEST(ProcessingPipelineSpeech, ThreeMinutesInMicrophoneChunksComeBackOnceEach) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    std::mutex mutex;
    std::vector<SampleRange> commits;
    ProcessingPipeline pipeline(
        runtime, std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 7'680,
        [&](SampleRange commit, const TranscriptSegment&) {
            std::lock_guard lock(mutex);
            commits.push_back(commit);
        },
        720'000, 240'000);
    pipeline.start(UUID(), TextStyle::cleaned, {});

    const auto speech = phrases(2'250);
    const auto audio = speech.samples();
    appendInChunks(pipeline, audio);
    pipeline.waitForIdle();
    ASSERT_FALSE(pipeline.hasFailure());

    // Every word centred before the end of the last commit range, each once and in order; the rest
    // waits for the end of the dictation.
    std::size_t committed = 0;
    for (const auto& commit : commits) committed = std::max(committed, commit.upperBound);
    std::vector<int> expected;
    for (const auto& token : speech.planted()) {
        if (static_cast<std::size_t>(1'280 * token.frame + 640) < committed) expected.push_back(token.id);
    }
    std::string written;
    for (const auto& text : pipeline.raw()) written += (written.empty() || text.empty() ? "" : " ") + text;
    EXPECT_EQ(written, testsupport::codedParakeet().text(expected));
    EXPECT_GT(committed, audio.size() - 240'000);

    // The end of the dictation transcribes the rest and decodes the whole recording again.
    const auto result = pipeline.finish();
    const auto planted = testsupport::codedParakeet().text(speech.ids());
    EXPECT_EQ(result.original, planted);
    EXPECT_EQ(lexicalSequence(result.text), lexicalSequence(planted));
    EXPECT_TRUE(result.isComplete);
}

// The end of a dictation decodes the whole recording again: its last window ends at the speech
// end, where only the final flush reads the last word. Every word comes back once, at lengths
// where the last window lies differently against the speech end, through one pass and in blocks.
TEST(ProcessingPipelineSpeech, EveryLengthEndsWithItsLastWordOnce) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    for (const int seconds : {5, 20, 45, 61, 120}) {
        SCOPED_TRACE(testing::Message() << seconds << " s");
        ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 7'680,
                                    nullptr, 720'000, 240'000);
        pipeline.start(UUID(), TextStyle::cleaned, {});
        const auto speech = phrases(seconds * 25 / 2);
        appendInChunks(pipeline, speech.samples());
        EXPECT_EQ(pipeline.finish().original, testsupport::codedParakeet().text(speech.ids()));
    }
    for (const int seconds : {300, 600, 1'200}) {
        SCOPED_TRACE(testing::Message() << seconds << " s, whole decode");
        const auto speech = phrases(seconds * 25 / 2);
        EXPECT_EQ(runtime->reconcile(speech.samples(), UUID(), {}).text, testsupport::codedParakeet().text(speech.ids()));
    }
}

}  // namespace
}  // namespace parlanto::core
