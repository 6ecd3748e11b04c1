/*
 * Drives the streaming end-of-utterance engine with synthetic speech whose token and marker frames
 * are known beforehand, then compares text, timestamps, callbacks and window counts with values
 * worked out by hand. A model set is written to a temporary folder and loaded, audio is appended,
 * processBufferedAudio decodes the windows that are complete, and finish also takes the remainder.
 * One frame of coded speech is 80 ms, or 1280 samples, the unit behind most numbers here. Audio
 * stays buffered between calls, so the order of append, process and finish decides which windows
 * have run at a given check.
 */
#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/Shared/CaseIterable.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/RnntDecoderError.hpp"
#include "platform/AVFAudio/AVAudioPCMBuffer.hpp"
#include "tests/Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManagerTesting.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedEou.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using testsupport::CodedEou;
using testsupport::CodedSpeech;
using Size = StreamingChunkSize;

// One channel at 16,000 samples per second, so 1280 samples are 80 ms and 20,480 are 1280 ms in
// the tests below.
std::shared_ptr<platform::avfaudio::AVAudioPCMBuffer> mono(std::span<const float> samples) {
    return testsupport::floatPCMBuffer(samples, 1, 16000, false);
}

// An engine over a coded set written for `size`.
class EouEngine {
public:
    // The default set is a 160 ms one. When its chunk size differs from `size`, a plain set of the
    // right size is written instead, so a customised set must be built for the same size or its
    // settings are dropped.
    explicit EouEngine(Size size, CodedEou set = CodedEou(Size::ms160), std::int64_t debounce = 1280)
        : engine(std::nullopt, size, debounce) {
        (set.chunkSize() == size ? set : CodedEou(size)).write(folder.path());
        // The set has to be on disk before this call, which is why writing and loading both happen
        // in the body, after the members exist.
        engine.loadModels(folder.path());
    }

    // Declared before the engine, so it is created first and destroyed last: the model files
    // outlive the engine that loaded them.
    testsupport::TemporaryDirectory folder;
    StreamingEouAsrManager engine;
};

TEST(StreamingEouAsrManager, WindowLoopsAdvanceByTheShiftAndKeepTheRest) {
    EouEngine small(Size::ms160);
    // Windows of 2560 samples start at 0, 1280 and 2560, the last one ending exactly at 5120.
    // Three shifts use up 3840 samples and leave 1280.
    EXPECT_EQ(small.engine.process(*mono(std::vector<float>(5120, 0.0f))), "");
    EXPECT_EQ(small.engine.processedChunks(), 3);
    EXPECT_EQ(small.engine.finish(), "");
    // The 1280 samples left were one more window at the finish.
    EXPECT_EQ(small.engine.processedChunks(), 4);

    EouEngine large(Size::ms1280, CodedEou(Size::ms1280));
    // 20,480 samples are exactly 1280 ms, one full window, and finish adds no second one for them.
    large.engine.appendAudio(*mono(std::vector<float>(20480, 0.0f)));
    large.engine.processBufferedAudio();
    EXPECT_EQ(large.engine.processedChunks(), 1);
    EXPECT_EQ(large.engine.finish(), "");
    EXPECT_EQ(large.engine.processedChunks(), 1);
    EXPECT_EQ(large.engine.displayName(), "Parakeet EOU 120M (1280ms)");
    // The label is not simply the enumerator's number: ms320 is shown as 630ms.
    EXPECT_EQ(StreamingEouAsrManager(std::nullopt, Size::ms320).displayName(), "Parakeet EOU 120M (630ms)");
}

TEST(StreamingEouAsrManager, TokensComeBackWithTheirTimesAtEveryChunkSize) {
    CodedSpeech speech;
    // The tokens land in frames 8, 9 and 11. The second 6 follows a quiet frame and must be kept
    // as a token of its own, not merged with the first.
    speech.quiet(8).ordinalTokens({5, 6}).quiet(1).ordinalToken(6).quiet(20);
    for (const auto size : allCases<Size>()) {
        SCOPED_TRACE(durationMs(size));
        EouEngine eou(size, CodedEou(size));
        const auto samples = speech.samples();
        eou.engine.appendAudio(*mono(samples));
        eou.engine.processBufferedAudio();
        EXPECT_EQ(eou.engine.getPartialTranscript(), "w5 w6 w6");
        // Times are frame × 80 ms from the start of the stream: 8, 9 and 11 give 640, 720 and 880,
        // whatever the window size.
        EXPECT_EQ(eou.engine.getTokenTimestampsMs(), (std::vector<std::int64_t>{640, 720, 880}));
        EXPECT_EQ(eou.engine.getRawTokenStrings(), (std::vector<std::string>{"\u2581w5", "\u2581w6", "\u2581w6"}));
        EXPECT_EQ(eou.engine.finish(), "w5 w6 w6");
        // finish hands back the text and also clears the token times, so callers must read them
        // before it.
        EXPECT_TRUE(eou.engine.getTokenTimestampsMs().empty());
    }
    // Two chunks of 4 frames precede this one, so the local frames 0 and 3 become 8 and 11, and
    // 640 and 880 ms.
    EXPECT_EQ(StreamingEouAsrManager::computeTokenTimestampsMs(2 * 4, {0, 3}, 80), (std::vector<std::int64_t>{640, 880}));
}

TEST(StreamingEouAsrManager, FinishDecodesAllPendingAudio) {
    CodedSpeech speech;
    speech.quiet(2);
    for (int i = 0; i < 12; ++i) speech.ordinalToken(100 + i).quiet(1);
    speech.quiet(3);
    EouEngine eou(Size::ms320, CodedEou(Size::ms320));
    // No processBufferedAudio call comes first: finish itself has to run all the windows of these
    // 29 frames, not just pad and decode a last one.
    eou.engine.appendAudio(*mono(speech.samples()));
    std::string expected;
    for (int i = 0; i < 12; ++i) expected += (i ? " w" : "w") + std::to_string(100 + i);
    EXPECT_EQ(eou.engine.finish(), expected);
    // The first finish ended the utterance, so neither old text nor old audio may show up again.
    EXPECT_EQ(eou.engine.finish(), "");
}

TEST(StreamingEouAsrManager, AnEndOfUtteranceIsConfirmedAfterTheDebounceOnce) {
    // 160 ms windows advance 80 ms: window k ends at (k + 1) × 1280 samples.
    CodedSpeech speech;
    // Frames 2 and 3 hold the tokens, frame 9 the marker. The 30 quiet frames leave room for the
    // 16 frames that the 1280 ms debounce takes.
    speech.quiet(2).ordinalTokens({7, 8}).quiet(5).marker(CodedEou::eouId).quiet(30);
    std::vector<std::string> partials, confirmations;
    EouEngine eou(Size::ms160);
    eou.engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    eou.engine.setEouCallback([&](const std::string& text) { confirmations.push_back(text); });
    const auto samples = speech.samples();
    // The marker is in window 9: the pending end starts at 12,800 samples; 1280 ms later, at
    // 33,280 samples (window 25), it is confirmed.
    eou.engine.appendAudio(*mono(std::span(samples).first(26 * 1280)));
    eou.engine.processBufferedAudio();
    // 26 × 1280 samples complete only windows 0 to 24, since a window is 2560 samples long. The
    // next 1280 samples complete window 25, where the debounce runs out.
    EXPECT_FALSE(eou.engine.eouDetected());
    eou.engine.appendAudio(*mono(std::span(samples).subspan(26 * 1280, 1280)));
    eou.engine.processBufferedAudio();
    EXPECT_TRUE(eou.engine.eouDetected());
    // The timestamp is that of the confirmation, 33,280 / 16 = 2080 ms, not that of the marker.
    EXPECT_EQ(eou.engine.getEouTimestampsMs(), std::vector<std::int64_t>{2080});
    // Partials carry the whole text so far and come with new tokens; the quiet windows and the
    // marker add none.
    EXPECT_EQ(partials, (std::vector<std::string>{"w7", "w7 w8"}));
    EXPECT_EQ(confirmations, std::vector<std::string>{"w7 w8"});
    // Once per reset.
    eou.engine.appendAudio(*mono(samples));
    // The same audio brings a second marker and enough silence after it, yet the list of
    // confirmations must not grow.
    eou.engine.processBufferedAudio();
    EXPECT_EQ(eou.engine.getEouTimestampsMs().size(), 1u);
}

TEST(StreamingEouAsrManager, TokensCancelAPendingEndAndDebounceZeroConfirmsAtOnce) {
    CodedSpeech cancelled;
    // The marker is in frame 8 and token 9 in frame 14, 480 ms later and well inside the debounce.
    // The 20 quiet frames at the end are long enough to confirm the first marker if the token had
    // not cancelled it.
    cancelled.quiet(2).ordinalToken(7).quiet(5).marker(CodedEou::eouId).quiet(5).ordinalToken(9).quiet(20);
    EouEngine eou(Size::ms160);
    eou.engine.appendAudio(*mono(cancelled.samples()));
    eou.engine.processBufferedAudio();
    EXPECT_FALSE(eou.engine.eouDetected());

    CodedSpeech immediate;
    immediate.quiet(2).ordinalToken(7).quiet(5).marker(CodedEou::eouId).quiet(4);
    EouEngine zero(Size::ms160, CodedEou(Size::ms160), 0);
    zero.engine.appendAudio(*mono(immediate.samples()));
    zero.engine.processBufferedAudio();
    // The marker's window 8 ends at 9 × 1280 samples, which is 720 ms. With no debounce that is
    // also the confirmation time.
    EXPECT_EQ(zero.engine.getEouTimestampsMs(), std::vector<std::int64_t>{720});

    // An end-of-utterance token in a window that also emitted tokens starts nothing.
    CodedSpeech together;
    // Frames 1 and 2 hold the token and the marker, so one 1280 ms window sees both. The debounce
    // of 0 rules out waiting as the reason for the empty list.
    together.quiet(1).ordinalToken(7).marker(CodedEou::eouId).quiet(40);
    EouEngine large(Size::ms1280, CodedEou(Size::ms1280), 0);
    large.engine.appendAudio(*mono(together.samples()));
    large.engine.processBufferedAudio();
    EXPECT_TRUE(large.engine.getEouTimestampsMs().empty());
}

// An engine whose decoder fails on its `failing`-th prediction only.
class FailingOnceEngine : public StreamingEouAsrManager {
public:
    FailingOnceEngine(int failing) : StreamingEouAsrManager(std::nullopt, Size::ms320), failing_(failing) {}

protected:
    std::shared_ptr<const platform::coreml::MLModel> loadModel(
        const std::filesystem::path& file, const platform::coreml::MLModelConfiguration& configuration) const override {
        // The real model is loaded first and only the joint is wrapped, so the call count is not
        // disturbed by encoder or decoder predictions.
        auto model = StreamingEouAsrManager::loadModel(file, configuration);
        if (file.filename() != "joint_decision.mlmodelc") return model;
        // The interception captures `this`, so the engine must stay at its address for as long as
        // the wrapped model is used.
        return testsupport::interceptedModel(model, [this](const testsupport::Features& inputs,
                                                           const testsupport::Prediction& predict) {
            // Equality, not a threshold, lets call 11 and later ones through, so a retry can
            // succeed. The throw comes before the real prediction runs.
            if (++calls_ == failing_) throw std::runtime_error("joint fails once");
            return predict(inputs);
        });
    }

private:
    int failing_;
    // Mutable because loadModel is const, and its lambda therefore counts through a pointer to
    // const.
    mutable std::atomic<int> calls_ = 0;
};

TEST(StreamingEouAsrManager, AWindowFailingAfterItsEncoderIsRetriedExactly) {
    CodedSpeech speech;
    speech.quiet(1);
    for (int i = 0; i < 10; ++i) speech.ordinalToken(20 + i);
    speech.quiet(12);
    testsupport::TemporaryDirectory folder;
    CodedEou(Size::ms320).write(folder.path());
    // The joint fails in the middle of the second window, after a token of that window (calls:
    // frame 0 one, frames 1-3 two each, frame 4 two, then frame 5).
    FailingOnceEngine engine(10);
    engine.loadModels(folder.path());
    engine.appendAudio(*mono(speech.samples()));
    EXPECT_ANY_THROW(engine.processBufferedAudio());
    // Calls 8 and 9 had already decoded w23 in frame 4. It must be missing here: a failed window
    // leaves no tokens behind, or the retry would emit them twice.
    const auto before = engine.getPartialTranscript();
    // Nothing is appended again. The failed window's audio is still buffered, and decoding resumes
    // with that window.
    engine.processBufferedAudio();
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += (i ? " w" : "w") + std::to_string(20 + i);
    EXPECT_EQ(engine.finish(), expected);
    EXPECT_EQ(before, "w20 w21 w22");
}

TEST(StreamingEouAsrManager, FusedModelOnlyWithTheSwitchExactlyOne) {
    CodedSpeech speech;
    speech.quiet(2).ordinalTokens({3, 4}).quiet(20);
    testsupport::TemporaryDirectory withFused, withoutFused;
    CodedEou(Size::ms320).withFusedModel().write(withFused.path());
    CodedEou(Size::ms320).write(withoutFused.path());
    for (const auto& [value, folder, warning] :
         {std::tuple{"1", withFused.path(), false}, {"1", withoutFused.path(), true}, {"true", withFused.path(), false}}) {
        testsupport::ScopedEnvironment environment;
        // Set before the engine is constructed and loaded, so the switch is in place wherever it
        // is read.
        environment.set("SONIQ_EOU_FUSED", value);
        const asrmanagertesting::CapturedLog log;
        StreamingEouAsrManager engine(std::nullopt, Size::ms320);
        engine.loadModels(folder);
        engine.appendAudio(*mono(speech.samples()));
        // All three rounds give the same text, so the log is what tells which decoding path ran.
        EXPECT_EQ(engine.finish(), "w3 w4");
        const auto warnings = log.messages("StreamingEOU", platform::log::OSLogType::error);
        EXPECT_EQ(warnings.size(), warning ? 1u : 0u);
        if (warning) {
            EXPECT_EQ(warnings[0], "SONIQ_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                                       folder.string() + "; using reference decoder+joint path");
        }
        const auto infos = log.messages("StreamingEOU", platform::log::OSLogType::info);
        const bool fusedUsed = std::find(infos.begin(), infos.end(),
                                         "SONIQ_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)") != infos.end();
        // `value` is a C string, so it is converted first; a bare == would compare pointers.
        // "true" does not count as on, even with the fused model present.
        EXPECT_EQ(fusedUsed, std::string(value) == "1" && !warning);
    }
}

TEST(StreamingEouAsrManager, UnloadedFinishAndInjectedSilenceAndDebugFeatures) {
    StreamingEouAsrManager unloaded;
    // With no audio pending, finish needs no models. Any pending samples, here 10 ms of silence,
    // turn the same call into an error.
    EXPECT_EQ(unloaded.finish(), "");
    unloaded.injectSilence(0.01);
    try {
        unloaded.finish();
        ADD_FAILURE() << "decoded without models";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
    }
    // A negative, NaN or infinite duration has no sample count, so it is refused before being
    // buffered.
    for (const double bad : {-0.5, std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_THROW(unloaded.injectSilence(bad), std::invalid_argument);

    testsupport::TemporaryDirectory folder;
    CodedEou(Size::ms160).write(folder.path());
    StreamingEouAsrManager debugging(std::nullopt, Size::ms160, 1280, true);
    debugging.loadModels(folder.path());
    // 0.5 s are 8000 samples: windows start at 0, 1280, 2560, 3840 and 5120, five in all.
    debugging.injectSilence(0.5);
    debugging.processBufferedAudio();
    const auto windows = debugging.processedChunks();
    // The dump replaces the file in one step, never rewriting it in place: a reader of the old
    // file (here another name of it) still sees it whole.
    std::ofstream(folder / "features.json") << "earlier dump";
    // The link must be made between writing the old file and saving the new one. Rewriting in
    // place would change the content under both names.
    std::filesystem::create_hard_link(folder / "features.json", folder / "reader.json");
    debugging.saveDebugFeatures(folder / "features.json");
    std::ifstream reader(folder / "reader.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "earlier dump");
    const auto document = nlohmann::json::parse(std::ifstream(folder / "features.json"));
    // A window contributes 128 × 17 values, so five windows give 10,880.
    EXPECT_EQ(document["count"], windows * 128 * 17);
    EXPECT_EQ(document["mel_features"].size(), document["count"].get<std::size_t>());
}

class StreamingEouHubTest : public ModelHubTest {};

TEST_F(StreamingEouHubTest, LoadsTheVariantIntoTheDefaultFolderFromTheHub) {
    // The hub has to offer the set before loadModels is called without a folder, as that call
    // downloads it.
    CodedEou(Size::ms320).serve(hub_, folder_ / "staging");
    StreamingEouAsrManager engine(std::nullopt, Size::ms320);
    engine.loadModels();
    // The folder name does come twice in the path, followed by the variant's own folder.
    const auto expected = home_.dataHome() / "Sonavox" / "Models" / "parakeet-eou-streaming" / "parakeet-eou-streaming" / "320ms";
    EXPECT_TRUE(std::filesystem::exists(expected / "streaming_encoder.mlmodelc"));
    CodedSpeech speech;
    speech.quiet(2).ordinalToken(42).quiet(20);
    engine.appendAudio(*mono(speech.samples()));
    EXPECT_EQ(engine.finish(), "w42");
}

}  // namespace
}  // namespace sonavox
