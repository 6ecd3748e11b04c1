#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Parlanto/Shell/AudioCaptureService.hpp"
#include "Parlanto/Shell/LocalFormatterService.hpp"
#include "Parlanto/Shell/ProcessingPipelineService.hpp"
#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"
#include "ParlantoCore/Delivery/FocusSnapshot.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/ParlantoCore/Delivery/DesktopFixture.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/PlayedAudioInput.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::app {
namespace {

constexpr pid_t editor = 4242;

struct SnapshotTarget : FocusTarget {
    explicit SnapshotTarget(core::FocusSnapshot focused) : snapshot(std::move(focused)) {}
    std::optional<std::string> bundleID() const override { return snapshot.bundleID; }
    std::optional<std::string> appName() const override { return std::nullopt; }
    core::TextTarget textTarget() const override { return snapshot.textTarget; }
    core::FocusSnapshot snapshot;
};

// The core's delivery into the in-memory desktop, on its hand-moved clock.
struct InMemoryDelivery : TextDelivery {
    core::DesktopFixture& desktop;

    explicit InMemoryDelivery(core::DesktopFixture& fixture) : desktop(fixture) {}

    std::shared_ptr<const FocusTarget> captureFocus() override {
        auto snapshot = core::FocusSnapshot::capture(desktop.access);
        return snapshot ? std::make_shared<SnapshotTarget>(std::move(*snapshot)) : nullptr;
    }
    core::DeliveryOutcome deliver(const std::string& text, std::shared_ptr<const FocusTarget> target,
                                  std::stop_token stop, std::function<std::string()> forTerminal) override {
        std::optional<core::FocusSnapshot> snapshot;
        if (const auto* focused = dynamic_cast<const SnapshotTarget*>(target.get())) snapshot = focused->snapshot;
        return core::DeliveryCoordinator(desktop.access, desktop.board, desktop.time, desktop.time)
            .deliver(text, snapshot, stop, forTerminal);
    }
    void watchAfterDelivery(const core::DeliveryOutcome&, std::function<void(core::DeliveryOutcome)>) override {}
};

// Runs the loop's work and moves its clock until `done` holds, at most a bounded number of rounds.
template <typename Condition>
bool driveUntil(ManualMainLoop& loop, Condition done) {
    for (int round = 0; round < 2'000; ++round) {
        loop.settle();
        if (done()) return true;
        loop.advance(0.01);
    }
    return done();
}

// The model on the fakes' services with the real capture of `microphone`'s audio, the coded speech
// runtime and pipeline, the core's delivery into an in-memory desktop with an editor in front, and
// the system's uptime; launched and ready, every dictation in the style "original". The local
// formatter is the fakes' unless one is given.
struct RealSession {
    RealSession(std::vector<float> spoken, const std::filesystem::path& detector,
                std::shared_ptr<LocalFormatting> localFormatter = nullptr)
        : engine(new testsupport::PlayedAudioInput(std::move(spoken), 16'000, 1)),
          capture(std::unique_ptr<platform::avfaudio::AudioInputEngine>(engine)),
          runtime(std::make_shared<core::SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector))),
          formatter(localFormatter ? std::move(localFormatter) : fakes.formatter) {
        fakes.downloader.isInstalled = true;
        fakes.system.microphone = MicrophoneAuthorization::authorized;
        field = desktop.desktop.addApplication(editor, "org.gnome.TextEditor");
        model.pill = &pill;
        model.recoveryWindow = &recovery;
        fakes.attachHistory(model);
        model.launch();
        ready = driveUntil(fakes.loop, [&] { return model.state.get() == PillState::ready; });
        model.document.modify([](auto& document) { document.settings.defaultStyle = core::TextStyle::original; });
    }

    AppServices services() {
        const auto faked = fakes.services();
        return AppServices{
            .loop = faked.loop,
            .hotkey = faked.hotkey,
            .store = faked.store,
            .downloader = faked.downloader,
            .speech = runtime,
            .formatter = formatter,
            .system = faked.system,
            .loginItem = faked.loginItem,
            .panels = faked.panels,
            .support = faked.support,
            .capture = capture,
            .delivery = delivery,
            .uptime = platform::concurrency::UptimeClock::system(),
            .makePipeline = [runtime = runtime](std::shared_ptr<core::TextFormatting> formatter,
                                                const DictationPipeline::Parameters& parameters)
                -> std::shared_ptr<DictationPipeline> {
                return std::make_shared<ProcessingPipelineService>(runtime, std::move(formatter), parameters);
            },
            .makeCloudFormatter = faked.makeCloudFormatter,
            .cloudKey = faked.cloudKey,
            .clipboard = faked.clipboard,
            .wispr = faked.wispr};
    }

    FakeServices fakes;
    testsupport::PlayedAudioInput* engine;
    AudioCaptureService capture;
    core::DesktopFixture desktop;
    InMemoryDelivery delivery{desktop};
    std::shared_ptr<core::SpeechRuntime> runtime;
    std::shared_ptr<LocalFormatting> formatter;
    AppModel model{services()};
    FakePill pill;
    FakeRecovery recovery;
    int field = 0;
    bool ready = false;
};

TEST(RecordingSessionEndToEnd, ShortcutDictationReachesTheFieldAndTheHistory) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    // "Hallo, Welt" and two more words, spoken after a pause and followed by about a second of silence.
    testsupport::CodedSpeech speech;
    speech.quiet(5).tokens({1, 2, 3}).quiet(1).token(40).quiet(1).token(41).quiet(12);
    const auto planted = testsupport::codedParakeet().text(speech.ids());
    RealSession session(speech.samples(), detector);
    auto& model = session.model;
    auto& fakes = session.fakes;
    auto& microphone = *session.engine;
    ASSERT_TRUE(session.ready);

    fakes.hotkey.onGesture(DictationGesture::start);
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return microphone.tapInstalled(); })) << model.status.get();
    // The pieces reach the pipeline while the shortcut is held, as they do when someone speaks.
    microphone.waitUntilPlayed();
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return model.captureReady.get(); })) << model.status.get();
    fakes.hotkey.onGesture(DictationGesture::stop);
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return !fakes.recorded().empty(); })) << model.status.get();

    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(session.desktop.desktop.field(session.field).text, planted);
    const auto entries = fakes.recorded();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, planted);
    EXPECT_EQ(entries[0].original, planted);
    EXPECT_EQ(entries[0].appBundleID, "org.gnome.TextEditor");
    EXPECT_EQ(entries[0].delivery, core::DeliveryStatus::confirmed);
    EXPECT_NEAR(entries[0].duration, speech.frameCount() * 0.08, 0.1);
    EXPECT_EQ(model.state.get(), PillState::success);
    EXPECT_EQ(model.status.get(), "Eingefügt");
}

// Someone presses the shortcut in a busy editor and speaks at once: its accessibility answer takes
// 1.5 s, and none of the words said meanwhile is lost.
TEST(RecordingSessionEndToEnd, SpeechFromThePressIsKeptWhileTheFocusedApplicationIsSlowToAnswer) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    using namespace std::chrono_literals;
    // Words every other frame for two seconds, the first one 0.16 s after the press.
    testsupport::CodedSpeech speech;
    speech.quiet(2);
    for (const int id : {1, 2, 3, 40, 41, 42, 43, 44, 45, 46, 47, 4}) speech.token(id).quiet(1);
    speech.quiet(12);
    const auto planted = testsupport::codedParakeet().text(speech.ids());
    RealSession session(speech.samples(), detector);
    auto& model = session.model;
    auto& fakes = session.fakes;
    auto& microphone = *session.engine;
    ASSERT_TRUE(session.ready);
    auto& uptime = platform::concurrency::UptimeClock::system();
    std::atomic<bool> busy = true;
    session.desktop.desktop.answers = [&] {
        if (busy.exchange(false)) std::this_thread::sleep_for(1500ms);
        return true;
    };

    const double pressedAt = uptime.now();
    microphone.speakFrom(pressedAt);
    fakes.hotkey.onGesture(DictationGesture::start);
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return microphone.tapInstalled(); })) << model.status.get();
    microphone.waitUntilPlayed();
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return model.captureReady.get(); })) << model.status.get();
    fakes.hotkey.onGesture(DictationGesture::stop);
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return !fakes.recorded().empty(); })) << model.status.get();

    EXPECT_FALSE(busy) << "the focus was read";
    EXPECT_EQ(session.desktop.desktop.field(session.field).text, planted);
    const auto entries = fakes.recorded();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, planted);
    EXPECT_EQ(entries[0].appBundleID, "org.gnome.TextEditor");
    EXPECT_EQ(entries[0].delivery, core::DeliveryStatus::confirmed);
    // The figure covers whatever stood between the press and the running microphone.
    ASSERT_TRUE(microphone.startedAt());
    ASSERT_TRUE(model.captureStartupMilliseconds.get());
    EXPECT_GE(*model.captureStartupMilliseconds.get(), (*microphone.startedAt() - pressedAt) * 1000);
}

// The formatter's model loads, but a busy machine keeps its warm-up from ending in its minute: the
// application is ready all the same, and a dictation in a formatted style goes in as spoken at once,
// without waiting for the formatter.
TEST(RecordingSessionEndToEnd, WithoutAWarmFormatterADictationGoesInAsSpoken) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    testsupport::CodedSpeech speech;
    speech.quiet(5).tokens({1, 2, 3}).quiet(1).token(40).quiet(1).token(41).quiet(12);
    const auto planted = testsupport::codedParakeet().text(speech.ids());
    // Every check of the warm-up's time finds a quarter of an hour gone.
    struct Busy : platform::concurrency::UptimeClock {
        double now() const override { return 900 * reads++; }
        mutable std::atomic<int> reads = 0;
    } busy;
    auto formatter = std::make_shared<LocalFormatterService>(
        std::filesystem::path(TINY_QWEN_MODEL_DIR) / "tiny-qwen-long.gguf",
        core::LocalFormatter::Options{.clock = &busy, .activeProcessorCount = 3});
    RealSession session(speech.samples(), detector, formatter);
    auto& model = session.model;
    auto& fakes = session.fakes;
    ASSERT_TRUE(session.ready) << model.status.get();
    EXPECT_TRUE(fakes.hotkey.enabled);
    model.document.modify([](auto& document) { document.settings.defaultStyle = core::TextStyle::cleaned; });
    const int warmUps = busy.reads;

    fakes.hotkey.onGesture(DictationGesture::start);
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return session.engine->tapInstalled(); })) << model.status.get();
    session.engine->waitUntilPlayed();
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return model.captureReady.get(); })) << model.status.get();
    fakes.hotkey.onGesture(DictationGesture::stop);
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return !fakes.recorded().empty(); })) << model.status.get();

    EXPECT_EQ(session.desktop.desktop.field(session.field).text, planted);
    EXPECT_EQ(model.state.get(), PillState::success);
    EXPECT_EQ(model.status.get(), "Original eingefügt");
    EXPECT_EQ(busy.reads, warmUps) << "the dictation waited for the formatter";
}

}  // namespace
}  // namespace parlanto::app
