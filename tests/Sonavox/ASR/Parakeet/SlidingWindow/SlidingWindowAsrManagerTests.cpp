/*
 * Runs the streaming manager end to end on coded speech, whose planted tokens make the right
 * transcript and token times known in advance. A test loads the shared models, starts a stream,
 * pushes short buffers, and calls finish to flush what is left and get the text. Updates arrive
 * through a separate sequence that is ended by cancel or by asking for a new one. The remaining
 * tests cover refused starts, failing windows, reset, and the static helpers for frame offsets and
 * text joining.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/InterceptedModel.hpp"

namespace sonavox {
namespace {

using testsupport::CodedParakeet;
using testsupport::CodedSpeech;
using Updates = std::vector<SlidingWindowTranscriptionUpdate>;

// The coded Parakeet set, loaded once for the suite.
const AsrModels& codedModels() {
    static const AsrModels models = asrmanagertesting::loadCoded(CodedParakeet());
    return models;
}

// Speech of about `seconds` with a token every 5 frames, plus one at each given frame.
CodedSpeech plantedSpeech(int seconds) {
    // There are 12.5 frames of 80 ms in a second, hence seconds * 25 / 2: 5 s gives 62 frames. The
    // loop stops early enough to leave at least 5 frames for the closing quiet, so its length
    // cannot become negative. For 62 frames it plants 11 tokens, ids 10 to 20, reaches frame 57
    // and adds 5 quiet frames.
    CodedSpeech speech;
    speech.quiet(2);
    int id = 10;
    while (speech.frameCount() + 9 < seconds * 25 / 2) speech.token(id++).quiet(4);
    speech.quiet(seconds * 25 / 2 - speech.frameCount());
    return speech;
}

// Streams the speech as 100 ms stereo buffers at 48 kHz, then finishes; returns the text and
// every update.
std::pair<std::string, Updates> transcribe(SlidingWindowAsrManager& manager, const CodedSpeech& speech) {
    // Taken before the first buffer, so that updates of early windows have a sequence to go to.
    auto updates = manager.transcriptionUpdates();
    const auto mono = speech.samples(48000);
    for (std::size_t start = 0; start < mono.size(); start += 4800) {
        const std::vector<float> part(mono.begin() + start, mono.begin() + std::min(mono.size(), start + 4800));
        // Both channels carry the same samples, so mixing them down should give the mono speech
        // back; the manager still has to resample from 48 kHz.
        manager.streamAudio(testsupport::floatPCMBuffer(testsupport::interleave({part, part}), 2, 48000));
    }
    const auto text = manager.finish();
    // Ends the update sequence. The loop below first drains the queued updates and then gets an
    // empty optional, which is what stops it.
    manager.cancel();
    Updates received;
    while (auto update = updates.next()) received.push_back(std::move(*update));
    return {text, received};
}

// The coded speech is read in whole 80 ms frames, so windows must start on them: a chunk of
// 137 frames (10.96 s) with 2 s contexts. The default chunk of 11 s starts its second window half
// a frame off.
SlidingWindowAsrConfig wholeFrames() { return SlidingWindowAsrConfig::custom(10.96, 0.85); }

// A manager that is already streaming. The order is fixed: startStreaming throws when no models
// have been loaded.
std::unique_ptr<SlidingWindowAsrManager> started(SlidingWindowAsrConfig config = wholeFrames()) {
    auto manager = std::make_unique<SlidingWindowAsrManager>(std::move(config));
    manager->loadModels(codedModels());
    manager->startStreaming(AudioSource::system);
    return manager;
}

TEST(SlidingWindowAsrManager, StreamsGiveThePlantedTextOnceInTheirWindows) {
    const CodedParakeet parakeet;
    // Windows: 5 s one last; 12 s 0-10.96 and 0-12; 30 s three; 36 s four.
    for (const auto& [seconds, windows] : {std::pair{5, 1}, {12, 2}, {30, 3}, {36, 4}}) {
        SCOPED_TRACE(seconds);
        const auto speech = plantedSpeech(seconds);
        auto manager = started();
        const auto [text, updates] = transcribe(*manager, speech);
        // Neighbouring windows overlap by their contexts, so equality with the planted text also
        // shows that a token heard in two windows is written once.
        EXPECT_EQ(text, parakeet.text(speech.ids()));
        EXPECT_EQ(updates.size(), static_cast<std::size_t>(windows));
        EXPECT_EQ(manager->processedChunks(), windows);
        // Every planted token is reported at its time on the stream's time line (the recogniser
        // dates a token one frame before the frame it was emitted on).
        std::set<std::pair<std::int64_t, double>> reported;
        // Collected as a set because overlapping windows may report the same token at the same
        // time. The times are compared as exact doubles: a token planted at frame 12 must appear
        // at 11 x 0.08 = 0.88 s.
        for (const auto& update : updates) {
            for (const auto& timing : update.tokenTimings) reported.emplace(timing.tokenId, timing.startTime);
        }
        for (const auto& token : speech.planted()) {
            EXPECT_TRUE(reported.contains({token.id, static_cast<double>(token.frame - 1) * 0.08}))
                << token.id << " at frame " << token.frame;
        }
        EXPECT_EQ(manager->source(), AudioSource::system);
    }
}

// A window runs once its chunk and right context have arrived: 11 + 2 = 13 s, then 22 + 2 = 24 s,
// then 33 + 2 = 35 s. The later ones start 2 s before their chunk, at 9 s and 20 s. The speech is
// silence, since only the number of windows is checked.
TEST(SlidingWindowAsrManager, DefaultWindowsRunAtThirteenSecondsAndEveryElevenAfter) {
    // 12.96 s: no window before the end; 13 s: one, then the last; 24 s: 0-13, 9-24 and the last;
    // 35 s: 0-13, 9-24, 20-35 and the last. The buffer never holds more than L + 2K + R and a batch.
    for (const auto& [frames, windows] : {std::pair{162, 2}, {163, 2}, {300, 3}, {438, 4}}) {
        SCOPED_TRACE(frames);
        CodedSpeech speech;
        speech.quiet(frames);
        auto manager = started(SlidingWindowAsrConfig::default_());
        auto updates = manager->transcriptionUpdates();
        const auto mono = speech.samples(16000);
        for (std::size_t start = 0; start < mono.size(); start += 1600) {
            manager->streamAudio(testsupport::floatPCMBuffer(
                std::span(mono).subspan(start, std::min<std::size_t>(1600, mono.size() - start)), 1, 16000, false));
            // 2 s, twice 11 s and 2 s again, plus one batch of 100 ms, come to 417600 samples.
            // Checked after each buffer, so that a failure to drop consumed audio shows while
            // streaming and not just at the end.
            EXPECT_LE(manager->bufferedSamples(), 32000 + 2 * 176000 + 32000 + 1600);
        }
        manager->finish();
        EXPECT_EQ(manager->processedChunks(), windows);
    }
}

TEST(SlidingWindowAsrManager, AnEmptyStreamGivesNoWindowAndNoText) {
    auto manager = started();
    const auto [text, updates] = transcribe(*manager, CodedSpeech());
    EXPECT_EQ(text, "");
    EXPECT_TRUE(updates.empty());
}

TEST(SlidingWindowAsrManager, StartingIsRefusedWithoutModelsWithABadConfigurationAndWhileRunning) {
    SlidingWindowAsrManager unloaded;
    try {
        unloaded.startStreaming();
        // Without this line a start that wrongly succeeds would leave the try block quietly and
        // the test would pass.
        ADD_FAILURE() << "started without models";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
    auto config = SlidingWindowAsrConfig::default_();
    config.chunkSeconds = 12;
    // The 16 s window is accepted by the constructor and by loadModels; the configuration is
    // refused when the stream starts.
    SlidingWindowAsrManager tooLong(config);
    tooLong.loadModels(codedModels());
    EXPECT_THROW(tooLong.startStreaming(), SlidingWindowAsrError);

    auto manager = started();
    try {
        manager->startStreaming(AudioSource::microphone);
        ADD_FAILURE() << "a second stream started";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::streamAlreadyExists);
    }
    // The refused start must not have changed the source of the running stream.
    EXPECT_EQ(manager->source(), AudioSource::system);
}

TEST(SlidingWindowAsrManager, ReadingUpdatesAgainEndsTheEarlierSequence) {
    auto manager = started();
    // The first sequence is ended by the second request, so next returns at once with nothing
    // instead of waiting for an update. The second one stays open until cancel.
    auto first = manager->transcriptionUpdates();
    auto second = manager->transcriptionUpdates();
    EXPECT_EQ(first.next(), std::nullopt);
    manager->cancel();
    EXPECT_EQ(second.next(), std::nullopt);
}

TEST(SlidingWindowAsrManager, EveryWindowFailedThrowsTheLastErrorSomeFailedWarns) {
    for (const int failing : {2, 1}) {
        SCOPED_TRACE(failing);
        std::atomic<int> calls = 0;
        const auto& models = codedModels();
        auto encoder = testsupport::interceptedModel(
            models.encoder(), [&](const testsupport::Features& inputs, const testsupport::Prediction& predict) {
                // Counts encoder calls across windows and lets the first one or two fail. With 2,
                // both windows of the 12 s stream fail and finish throws; with 1, the second
                // window still decodes.
                if (++calls <= failing) throw std::runtime_error("encoder down");
                return predict(inputs);
            });
        SlidingWindowAsrManager manager(wholeFrames());
        manager.loadModels(asrmanagertesting::withFrontEnd(models, models.preprocessor(), encoder));
        manager.startStreaming();
        const asrmanagertesting::CapturedLog log;
        // 12 s: two windows at the flush.
        const auto speech = plantedSpeech(12);
        if (failing == 2) {
            try {
                transcribe(manager, speech);
                ADD_FAILURE() << "no error";
            } catch (const SlidingWindowAsrError& error) {
                EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
                EXPECT_NE(std::string(error.what()).find("encoder down"), std::string::npos);
            }
            // The count survives the throw, and transcribe did not reach its cancel call in this
            // case.
            EXPECT_EQ(manager.failedWindowCount(), 2);
        } else {
            const auto [text, updates] = transcribe(manager, speech);
            // A failed window gives no update, so one of the two windows is left.
            EXPECT_EQ(updates.size(), 1u);
            const auto warnings = log.messages("SlidingWindowASR", platform::log::OSLogType::error);
            EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                                "1 window(s) failed during streaming; transcript may be missing segments"),
                      warnings.end());
            EXPECT_EQ(manager.failedWindowCount(), 1);
        }
    }
}

TEST(SlidingWindowAsrManager, CancelThenFinishReturnsAndLaterBuffersAreDropped) {
    auto manager = started();
    // finish after cancel has to return instead of waiting for work that will not come, and the
    // 100 ms buffer sent afterwards must not start a window.
    manager->cancel();
    EXPECT_EQ(manager->finish(), "");
    manager->streamAudio(testsupport::floatPCMBuffer(std::vector<float>(1600, 0.1f), 1, 16000));
    EXPECT_EQ(manager->processedChunks(), 0);
}

TEST(SlidingWindowAsrManager, ResetEmptiesTheStreamState) {
    auto manager = started();
    // Reset must leave the stream running: transcribe does not call startStreaming, yet the full
    // text is expected from it.
    manager->reset();
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    const auto speech = plantedSpeech(5);
    const auto [text, updates] = transcribe(*manager, speech);
    EXPECT_EQ(text, CodedParakeet().text(speech.ids()));
}

TEST(SlidingWindowAsrManager, FrameOffsetsVolatileTextAndRenderedWords) {
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 3}, 0), (std::vector<std::int64_t>{0, 3}));
    // A frame is 1280 samples and the offset is truncated to whole frames: 1279 samples add 0, and
    // 144000 / 1280 = 112.5 adds 112, so frame 3 becomes 115.
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 3}, 1279), (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 3}, 144000), (std::vector<std::int64_t>{112, 115}));
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("", ""), "");
    // The joining space is written only when there is volatile text to follow it.
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", ""), "a");
    EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile("a", "b"), "a b");

    const VocabularyRescorer::RescoringResult cafe{"Cafe", 0.1f, "Café", 0.9f, true, "term"};
    const VocabularyRescorer::RescoringResult notApplied{"cafe", 0.1f, "Kaffee", 0.9f, false, "term"};
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("meet at the cafe.", "meet at the Café", {cafe, notApplied}), "Café");
    // A result that was not applied is ignored: the answer is the last word of the second text,
    // not "Kaffee". When either text has no words, as in the two checks below, there is no answer.
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("meet at the cafe.", "meet at the place", {notApplied}), "place");
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("", "words here", {cafe}), std::nullopt);
    EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord("  a  ", "  ", {}), std::nullopt);
}

}  // namespace
}  // namespace sonavox
