#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/ProcessingPipelineInspector.hpp"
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
    ASSERT_FALSE(ProcessingPipelineInspector(pipeline).hasFailure());

    // Every word centred before the end of the last commit range, each once and in order; the rest
    // waits for the end of the dictation.
    std::size_t committed = 0;
    for (const auto& commit : commits) committed = std::max(committed, commit.upperBound);
    std::vector<int> expected;
    for (const auto& token : speech.planted()) {
        if (static_cast<std::size_t>(1'280 * token.frame + 640) < committed) expected.push_back(token.id);
    }
    std::string written;
    for (const auto& text : ProcessingPipelineInspector(pipeline).raw()) written += (written.empty() || text.empty() ? "" : " ") + text;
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

// Speech with pauses at which the detector cuts windows, and commas and full stops (ids 2 and 4)
// next to them: a mark that the window before the seam did not hear, or heard alone after it, is
// written once, onto its word. Each layout lost a mark at a seam (the last one the final full stop).
TEST(ProcessingPipelineSpeech, PunctuationAtPausesIsWrittenOnceOntoItsWord) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    // Ids spoken as sustained chords, "qN" N quiet frames; then the samples of silence before it all.
    const std::vector<std::pair<std::string, std::size_t>> layouts{
        {"1 2 q5 3 40 41 q10 4 42 2 43 44 4 q8", 734},
        {"1 2 3 40 q5 41 4 q2 42 2 43 44 q9 4 q6", 769},
        {"1 q10 2 3 q1 40 q6 41 4 q1 42 q9 2 q7 43 q9 44 4 q13", 97},
        {"1 q3 2 q7 3 q6 40 41 4 42 2 q5 43 q7 44 4 q8", 298},
    };
    for (const auto& [layout, silence] : layouts) {
        SCOPED_TRACE(layout);
        CodedSpeech speech;
        speech.quiet(6);
        std::istringstream items(layout);
        for (std::string item; items >> item;) {
            if (item.starts_with('q')) {
                speech.quiet(std::stoi(item.substr(1)));
            } else {
                speech.sustained(std::stoi(item));
            }
        }
        auto samples = speech.samples();
        samples.insert(samples.begin(), silence, 0.0f);
        ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 8'000,
                                    nullptr, 720'000, 240'000);
        pipeline.start(UUID(), TextStyle::original, {});
        appendInChunks(pipeline, samples);
        EXPECT_EQ(pipeline.finish().original, "Hallo, Welt w40 w41. w42, w43 w44.");
    }
}

}  // namespace
}  // namespace parlanto::core
