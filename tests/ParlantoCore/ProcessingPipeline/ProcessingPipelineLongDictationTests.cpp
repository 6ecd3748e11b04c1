#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <vector>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::UUID;
using testsupport::CodedSpeech;

// Sentences that say a word twice in another case (ids 73 to 78: "Sie sie", "Ja, ja, ja", "Sehr,
// sehr"; 2 a comma, 4 a full stop, 79 a question mark; the others "w" and their id), each word a
// chord over two frames and a quiet one, taken in turn with pauses of 0.32 s to 0.8 s between them
// until `frames` frames less 1 s, which stays quiet.
CodedSpeech sentencesWithPairs(int frames, std::size_t first) {
    const std::vector<std::vector<int>> sentences{
        {40, 73, 74, 41, 79},      // w40 Sie sie w41?
        {42, 73, 74, 43, 44, 79},  // w42 Sie sie w43 w44?
        {75, 2, 76, 2, 76, 4},     // Ja, ja, ja.
        {77, 2, 78, 45, 4},        // Sehr, sehr w45.
    };
    CodedSpeech speech;
    speech.quiet(5);
    for (auto index = first;; ++index) {
        const auto& sentence = sentences[index % sentences.size()];
        if (speech.frameCount() + 3 * static_cast<int>(sentence.size()) + 12.5 > frames) break;
        for (const int id : sentence) speech.sustained(id);
        speech.quiet(4 + 3 * static_cast<int>(index % 3));
    }
    return speech.quiet(frames - speech.frameCount());
}

// Above 15 s a dictation's text comes from a decode of the whole recording in chunks, whose joins
// fall on different words as the recording starts later: every word said twice comes back twice, as
// history text and pasted.
TEST(ProcessingPipelineLongDictation, WordsSaidTwiceInAnotherCaseComeBackTwice) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    for (const int frames : {200, 400}) {
        for (const std::size_t first : {0, 2, 3}) {
            const auto speech = sentencesWithPairs(frames, first);
            const auto spoken = testsupport::codedParakeet().text(speech.ids());
            for (const std::size_t silence : {0, 3'000, 9'500}) {
                SCOPED_TRACE(testing::Message() << frames * 0.08 << " s from sentence " << first << " after " << silence
                                                << " samples of silence");
                auto samples = speech.samples();
                samples.insert(samples.begin(), silence, 0.0f);
                ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::UnchangedFormatter>(), 224'000, 8'000, nullptr,
                                            720'000, 240'000);
                pipeline.start(UUID(), TextStyle::cleaned, {});
                for (std::size_t offset = 0; offset < samples.size(); offset += 1'600) {
                    pipeline.append(std::span<const float>(samples).subspan(offset, std::min<std::size_t>(1'600, samples.size() - offset)));
                }
                const auto result = pipeline.finish();
                EXPECT_GT(result.duration, 15.0);
                EXPECT_EQ(result.original, spoken) << "history text";
                EXPECT_EQ(result.text, spoken) << "pasted";
            }
        }
    }
}

// A minute of sentences of two to five words ("w" and their id, each a chord over two or three
// frames and a quiet one) and a full stop, each holding the long compound
// "w43bescheinigungschiffbescheinigung" (ids 43, 62, 63, 62), with a pause of 1.6 s to 2.4 s every
// 3 s to 8 s and one to three quiet frames between the other sentences: compounds fall across the
// joins of the whole decode's chunks, which hear the audio alike. Each is written whole.
TEST(ProcessingPipelineLongDictation, ALongCompoundAcrossAChunkJoinIsWrittenWhole) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        const auto below = [&](unsigned bound) { return static_cast<int>(random() % bound); };
        CodedSpeech speech;
        std::ostringstream layout;
        const auto say = [&](int id) {
            const int frames = 2 + below(2);
            speech.sustained(id, frames);
            layout << id << ':' << frames << ' ';
        };
        const auto pause = [&](int frames) {
            speech.quiet(frames);
            layout << 'q' << frames << ' ';
        };
        pause(6 + below(8));
        int nextPause = 38 + below(63);
        while (speech.frameCount() < 690) {
            const int words = 2 + below(4);
            const int compoundAt = below(static_cast<unsigned>(words));
            for (int word = 0; word < words; ++word) {
                if (word == compoundAt) {
                    for (const int id : {43, 62, 63, 62}) say(id);
                } else {
                    say(std::array{40, 41, 42, 44, 45, 46, 47, 48, 49}[static_cast<std::size_t>(below(9))]);
                }
            }
            say(4);
            if (speech.frameCount() >= nextPause) {
                pause(20 + below(11));
                nextPause = speech.frameCount() + 38 + below(63);
            } else {
                pause(1 + below(3));
            }
        }
        pause(15);
        const auto spoken = testsupport::codedParakeet().text(speech.ids());
        const auto samples = speech.samples();
        ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::UnchangedFormatter>(), 224'000, 8'000, nullptr, 720'000,
                                    240'000);
        pipeline.start(UUID(), TextStyle::cleaned, {});
        for (std::size_t offset = 0; offset < samples.size(); offset += 16'000) {
            pipeline.append(std::span<const float>(samples).subspan(offset, std::min<std::size_t>(16'000, samples.size() - offset)));
        }
        const auto result = pipeline.finish();
        EXPECT_EQ(result.original, spoken) << "seed " << seed << ": " << layout.str();
        EXPECT_EQ(result.text, spoken) << "pasted, seed " << seed;
    }
}

}  // namespace
}  // namespace parlanto::core
