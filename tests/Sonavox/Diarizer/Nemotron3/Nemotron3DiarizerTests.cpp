/*
 * Runs the Nemotron 3 diarizer on coded models and synthetic speakers, whose true turns are known.
 * One path streams audio through appendAudio, processBufferedAudio and finishStream; the other
 * hands a whole recording to processComplete, and both must give identical probabilities. Further
 * tests cover the end of a stream, recovery after a failing prediction, skipping by a speech mask
 * and the turning of probabilities into segments. A finished stream takes no more audio until
 * reset() is called, so tests that reuse a diarizer for streaming reset it first.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include <gtest/gtest.h>

#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "tests/support/CodedNemotron3.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using testsupport::CodedSpeakers;
constexpr std::int64_t N = Nemotron3Config::numSpeakers;

// Both models are loaded on the first call, whichever is asked for, and then shared by the tests
// of this process. The reference returned stays valid because the array is static.
const std::shared_ptr<const platform::coreml::MLModel>& codedModel(bool split) {
    // Declared before the models, so it is also destroyed after them.
    static testsupport::TemporaryDirectory folder;
    static const auto monolithic = testsupport::codedNemotron3Model(Nemotron3Config::fast()).load(folder.path());
    static const auto packed =
        testsupport::codedNemotron3Model(*Nemotron3Config::preset("fast32-split")).load(folder.path());
    static const std::shared_ptr<const platform::coreml::MLModel> models[] = {monolithic, packed};
    return models[split ? 1 : 0];
}

// Builds a fresh diarizer around the shared model, or around the one passed in, such as a wrapper
// that makes predictions fail. A model passed in has to match the configuration that split
// selects.
Nemotron3Diarizer diarizer(bool split = false, std::shared_ptr<const platform::coreml::MLModel> model = nullptr) {
    const auto config = split ? *Nemotron3Config::preset("fast32-split") : Nemotron3Config::fast();
    std::optional<std::vector<float>> projection;
    // The projection goes only with the split configuration; for the other it stays empty.
    if (split) projection = testsupport::codedNemotron3Projection();
    return Nemotron3Diarizer(config, Nemotron3Models(config, model ? std::move(model) : codedModel(split),
                                                     testsupport::codedNemotron3Silence(), projection, 0));
}

// Four, then up to eight coded speakers taking turns of 1.4 s, every fourth turn overlapping the next.
CodedSpeakers conversation(double seconds) {
    CodedSpeakers speakers;
    int turn = 0;
    // Turns start 1.6 s apart and last 1.4 s, which leaves 0.2 s of silence between them. The
    // bound keeps the last turn inside the recording.
    for (double at = 0.25; at + 1.5 < seconds; at += 1.6, ++turn) {
        const int speaker = turn % (at < seconds / 2 ? 4 : 8);
        speakers.turn(speaker, at, at + 1.4);
        // The second voice covers the last 0.5 s of the turn. Turn 3 starts at 5.05 s with speaker
        // 3, and speaker (3 + 5) % 8 = 0 joins from 5.95 to 6.45 s. An offset of 5 modulo 8 never
        // picks the same speaker twice.
        if (turn % 4 == 3) speakers.turn((speaker + 5) % 8, at + 0.9, at + 1.4);
    }
    return speakers.length(seconds);
}

// Processes after each piece as a live caller would, and joins the results in order. It finishes
// the stream, so the diarizer must be new or reset on entry. piece must not be zero, or the loop
// would never advance.
std::vector<float> streamed(Nemotron3Diarizer& diarizer, std::span<const float> audio, std::size_t piece) {
    std::vector<float> probabilities;
    const auto take = [&](const std::vector<Nemotron3ChunkResult>& results) {
        for (const auto& result : results) {
            EXPECT_EQ(result.probabilities.size(), static_cast<std::size_t>(result.frameCount * N));
            probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
        }
    };
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        diarizer.appendAudio(audio.subspan(at, std::min(piece, audio.size() - at)));
        take(diarizer.processBufferedAudio());
    }
    take(diarizer.finishStream());
    return probabilities;
}

// The prefix "other: " marks exceptions that are not a Nemotron3Error, so one string comparison
// checks both type and text.
std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const Nemotron3Error& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

TEST(Nemotron3Diarizer, StreamsUntilFinishedOnce) {
    auto stream = diarizer();
    // Finishing an empty stream gives nothing but still closes it, as the refused append below
    // shows.
    EXPECT_TRUE(stream.finishStream().empty());
    EXPECT_TRUE(stream.finishStream().empty());
    EXPECT_EQ(errorText([&] { stream.appendAudio(std::vector<float>(160)); }),
              "Invalid Nemotron 3 diarization state: Audio appended after finishStream(); call reset() to start a new "
              "stream");

    stream.reset();
    const auto audio = CodedSpeakers().turn(2, 0.2, 0.8).length(1.0).samples();
    stream.appendAudio(audio);
    EXPECT_TRUE(stream.processBufferedAudio().empty());  // 99 frames: the first chunk needs 104
    // Two chunks cover the 101 frames, since cores start every 72 frames: one at 0 and one at 72.
    // The flush gives the frames that lacked their right context.
    const auto flushed = stream.finishStream();
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(stream.streamedFrameCount(), 101);  // cut to the stream's mel frames
    EXPECT_EQ(flushed[0].frameCount + flushed[1].frameCount, 101);
    EXPECT_TRUE(stream.finishStream().empty());
    EXPECT_TRUE(stream.processBufferedAudio().empty());
    EXPECT_EQ(stream.streamedFrameCount(), 101);
}

TEST(Nemotron3Diarizer, AFailingChunkLeavesTheStreamAsItWas) {
    int predictions = 0, failAt = 3, failures = 2;  // the first failure is retried without buffers
    auto failing = testsupport::interceptedModel(codedModel(false), [&](const auto& inputs, const auto& predict) {
        // Failed attempts count as predictions too. With failAt at 3 and two failures to spend,
        // attempts 3 and 4 throw, which defeats the first try and its retry; after that the model
        // works again.
        if (++predictions >= failAt && failures > 0) {
            --failures;
            throw std::runtime_error("model failed");
        }
        return predict(inputs);
    });
    auto stream = diarizer(false, failing);
    auto uninterrupted = diarizer();
    const auto audio = conversation(8).samples();
    // The undisturbed run takes the audio in one piece and serves as the reference for the joined
    // results below.
    const auto expected = streamed(uninterrupted, audio, audio.size());

    // Four chunks are complete; the third fails, and with the rest the call's results go.
    stream.appendAudio(std::span(audio).first(16000 * 3));
    EXPECT_EQ(errorText([&] { stream.processBufferedAudio(); }), "other: model failed");
    // The count goes back to where it stood before the call, although two chunks had already
    // succeeded. Their results never reached the caller, so the next call must produce them again.
    EXPECT_EQ(stream.streamedFrameCount(), 0);
    std::vector<float> probabilities;
    for (const auto& result : stream.processBufferedAudio()) {
        probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
    }
    stream.appendAudio(std::span(audio).subspan(16000 * 3));
    failAt = predictions + 2;  // now the flush's second chunk fails
    // A single throw reaches the caller this time, as the retry belongs to the first failure.
    failures = 1;
    EXPECT_EQ(errorText([&] { stream.finishStream(); }), "other: model failed");
    for (const auto& result : stream.finishStream()) {
        probabilities.insert(probabilities.end(), result.probabilities.begin(), result.probabilities.end());
    }
    // Equality over the whole recording shows that no chunk was lost, repeated or computed from a
    // disturbed state.
    EXPECT_EQ(probabilities, expected);
}

TEST(Nemotron3Diarizer, WholeRecordingsSkipChunksTheMaskCallsSilent) {
    auto whole = diarizer();
    const auto empty = whole.processComplete({});
    EXPECT_TRUE(empty.probabilities.empty());
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_EQ(whole.lastProfile().chunkCount, 0);
    EXPECT_EQ(whole.lastProfile().skippedChunks, 0);

    const auto audio = conversation(3).samples();  // 301 mel frames: cores 0, 72, 144, 216, 288
    const auto all = whole.processComplete(audio);
    EXPECT_EQ(all.frameCount, 301);
    EXPECT_EQ(whole.lastProfile().chunkCount, 5);
    EXPECT_GT(std::count_if(all.probabilities.begin(), all.probabilities.end(), [](float p) { return p > 0.5f; }), 0);

    // Skipped chunks still take up their frames in the result, filled with zeros, so the frame
    // count does not depend on the mask.
    const auto silent = whole.processComplete(audio, std::vector<bool>(301, false));
    EXPECT_EQ(silent.frameCount, 301);
    EXPECT_TRUE(std::all_of(silent.probabilities.begin(), silent.probabilities.end(), [](float p) { return p == 0; }));
    EXPECT_EQ(whole.lastProfile().chunkCount, 0);
    EXPECT_EQ(whole.lastProfile().skippedChunks, 5);

    // Speech at frame 80 only: in the first chunk's right context (72-103) and the second's core.
    std::vector<bool> mask(81, false);
    mask[80] = true;  // frames past the mask's end are silent
    const auto second = whole.processComplete(audio, mask);
    // A chunk is judged by its core alone: frame 80 lies in the core from 72 to 143, so that chunk
    // runs, while the first is skipped although it sees the frame as context. The three later
    // cores lie past the mask's end.
    EXPECT_EQ(whole.lastProfile().chunkCount, 1);
    EXPECT_EQ(whole.lastProfile().skippedChunks, 4);
    ASSERT_EQ(second.frameCount, 301);
    EXPECT_TRUE(std::all_of(second.probabilities.begin(), second.probabilities.begin() + 72 * N,
                            [](float p) { return p == 0; }));
    // Frame 72 is the first of the chunk that ran, so the zeros must stop exactly here.
    EXPECT_NE(second.probabilities[72 * N], 0.0f);
    EXPECT_GT(whole.lastProfile().totalSeconds, 0);
}

TEST(Nemotron3Diarizer, SegmentsAreRunsAboveTheThreshold) {
    // Two speakers, 5 frames: speaker 0 at exactly 0.5 throughout; speaker 1 from frame 0 to 2,
    // then a single frame at 4.
    const std::vector<float> probabilities = {0.5f, 0.9f, 0.5f, 0.9f, 0.5f, 0.2f, 0.5f, 0.2f, 0.5f, 0.7f};
    // Values lie frame by frame, with speaker 1 of frame f at index f * 2 + 1. The comparison is
    // strict, so speaker 0 at exactly 0.5 yields nothing. Ends are exclusive, and a run still open
    // at the last frame closes at 5 * 0.01.
    EXPECT_EQ(Nemotron3Diarizer::segments(probabilities, 5, 2, 0.5f, 0.01f, 0.0f),
              (std::vector<Nemotron3Segment>{{1, 0.0f, 2 * 0.01f}, {1, 4 * 0.01f, 5 * 0.01f}}));
    // A minimum of 0.015 s drops the run of one frame, 0.01 s, and keeps the one of two, 0.02 s.
    EXPECT_EQ(Nemotron3Diarizer::segments(probabilities, 5, 2, 0.5f, 0.01f, 0.015f),
              (std::vector<Nemotron3Segment>{{1, 0.0f, 2 * 0.01f}}));
    // Equal starts stay in speaker order.
    EXPECT_EQ(Nemotron3Diarizer::segments(probabilities, 5, 2, 0.4f, 0.01f, 0.0f),
              (std::vector<Nemotron3Segment>{{0, 0.0f, 5 * 0.01f}, {1, 0.0f, 2 * 0.01f}, {1, 4 * 0.01f, 5 * 0.01f}}));
    EXPECT_TRUE(Nemotron3Diarizer::segments(probabilities, 0, 2, 0.5f).empty());
    // With no speakers there is nothing to read, so an empty array is accepted even for 5 frames.
    EXPECT_TRUE(Nemotron3Diarizer::segments({}, 5, 0, 0.5f).empty());
}

// Turns frame probabilities into named segments for scoring; the speaker index becomes the name,
// so it can be compared with the reference speakers.
std::vector<DERSpeakerSegment> hypothesis(const std::vector<float>& probabilities) {
    std::vector<DERSpeakerSegment> segments;
    const auto frames = static_cast<std::int64_t>(probabilities.size()) / N;
    for (const auto& segment : Nemotron3Diarizer::segments(probabilities, frames, N, 0.5f)) {
        segments.push_back({std::to_string(segment.speakerIndex), segment.startSeconds, segment.endSeconds});
    }
    return segments;
}

TEST(Nemotron3Diarizer, DiarizesACodedConversationAlikeOnBothGraphsStreamedAndWhole) {
    const auto speakers = conversation(40);
    const auto audio = speakers.samples();
    auto monolithic = diarizer();
    const auto whole = monolithic.processComplete(audio);
    const auto score = DiarizationDER::compute(speakers.reference(), hypothesis(whole.probabilities), 0.01, 0.02);
    EXPECT_EQ(score.der, 0) << "confusion " << score.confusion << ", miss " << score.miss << ", false alarm "
                            << score.falseAlarm;
    // The scorer may match speakers in any order, so an error rate of 0 does not prove the order.
    // The identity mapping does: output k is coded speaker k, for all eight.
    std::map<std::string, std::string> identity;
    for (int k = 0; k < 8; ++k) identity[std::to_string(k)] = std::to_string(k);
    EXPECT_EQ(score.mapping, identity);

    monolithic.reset();
    // The pieces are far shorter than a chunk, so chunk borders fall inside and across pieces.
    // Exact equality means that neither the piece size nor the path taken affects the result.
    EXPECT_EQ(streamed(monolithic, audio, 1600), whole.probabilities);
    auto split = diarizer(true);
    EXPECT_EQ(split.processComplete(audio).probabilities, whole.probabilities);
    split.reset();
    EXPECT_EQ(streamed(split, audio, 1600), whole.probabilities);
}

}  // namespace
}  // namespace sonavox
