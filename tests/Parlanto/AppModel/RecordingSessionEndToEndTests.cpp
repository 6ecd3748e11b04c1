#include <gtest/gtest.h>

#include "Parlanto/Shell/AudioCaptureService.hpp"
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
    bool isTerminal() const override { return snapshot.terminal; }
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
                                  std::stop_token stop) override {
        std::optional<core::FocusSnapshot> snapshot;
        if (const auto* focused = dynamic_cast<const SnapshotTarget*>(target.get())) snapshot = focused->snapshot;
        return core::DeliveryCoordinator(desktop.access, desktop.board, desktop.time, desktop.time)
            .deliver(text, snapshot, stop);
    }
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

TEST(RecordingSessionEndToEnd, ShortcutDictationReachesTheFieldAndTheHistory) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    // "Hallo, Welt" and two more words, spoken after a pause and followed by about a second of silence.
    testsupport::CodedSpeech speech;
    speech.quiet(5).tokens({1, 2, 3}).quiet(1).token(40).quiet(1).token(41).quiet(12);
    const auto planted = testsupport::codedParakeet().text(speech.ids());

    FakeServices fakes;
    fakes.downloader.isInstalled = true;
    fakes.system.microphone = MicrophoneAuthorization::authorized;
    auto engine = std::make_unique<testsupport::PlayedAudioInput>(speech.samples(), 16'000, 1);
    auto& microphone = *engine;
    AudioCaptureService capture(std::move(engine));
    core::DesktopFixture desktop;
    const int field = desktop.desktop.addApplication(editor, "org.gnome.TextEditor");
    InMemoryDelivery delivery(desktop);
    const auto runtime = std::make_shared<core::SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));

    // The fakes' services with the real capture, speech, pipeline and delivery in their place.
    const auto faked = fakes.services();
    AppModel model(AppServices{
        .loop = faked.loop,
        .hotkey = faked.hotkey,
        .store = faked.store,
        .downloader = faked.downloader,
        .speech = runtime,
        .formatter = faked.formatter,
        .system = faked.system,
        .loginItem = faked.loginItem,
        .panels = faked.panels,
        .support = faked.support,
        .capture = capture,
        .delivery = delivery,
        .uptime = faked.uptime,
        .makePipeline = [runtime](std::shared_ptr<core::TextFormatting> formatter,
                                  const DictationPipeline::Parameters& parameters) -> std::shared_ptr<DictationPipeline> {
            return std::make_shared<ProcessingPipelineService>(runtime, std::move(formatter), parameters);
        },
        .makeCloudFormatter = faked.makeCloudFormatter,
        .cloudKey = faked.cloudKey,
        .clipboard = faked.clipboard,
        .wispr = faked.wispr});
    FakePill pill;
    FakeRecovery recovery;
    model.pill = &pill;
    model.recoveryWindow = &recovery;
    fakes.attachHistory(model);
    model.launch();
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return model.state.get() == PillState::ready; }));
    model.document.modify([](auto& document) { document.settings.defaultStyle = core::TextStyle::original; });

    fakes.hotkey.onGesture(DictationGesture::start);
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return microphone.tapInstalled(); })) << model.status.get();
    // The pieces reach the pipeline while the shortcut is held, as they do when someone speaks.
    microphone.waitUntilPlayed();
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return model.captureReady.get(); })) << model.status.get();
    fakes.hotkey.onGesture(DictationGesture::stop);
    ASSERT_TRUE(driveUntil(fakes.loop, [&] { return !fakes.recorded().empty(); })) << model.status.get();

    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(desktop.desktop.field(field).text, planted);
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

}  // namespace
}  // namespace parlanto::app
